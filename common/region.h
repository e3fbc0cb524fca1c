// A rectangle of a detector frame as the frame tools take it on their
// command lines: no numbers (the whole frame), two (rows v1..v2, every
// column) or four (columns h1..h2, rows v1..v2), bounds included.
#pragma once

#include <cstdint>

struct Region {
    uint64_t h1, v1, h2, v2;
    uint64_t width() const { return h2 - h1 + 1; }
    uint64_t height() const { return v2 - v1 + 1; }
};

// The region `count` numbers give (0, 2 or 4 of them, each converted as
// ArgInt converts) on a frame of `columns` x `rows`; "bad image area."
// through Error unless it is non-empty and inside the frame.
Region ParseRegion(char* const* numbers, int count, uint64_t columns, uint64_t rows);
