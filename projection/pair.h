// The 0- and 180-degree projections of a scan, read as axisfind and axisfit
// take them: XP or array files, '-' for standard input, both on one stream
// (the whole stack, then the 180-degree projection). Every fault ends the
// program with the tools' one-line messages.
#pragma once

#include <cstddef>

// One projection held whole: a block of height rows of width doubles, and
// the table of its rows.
struct Projection {
    double* block;
    const double** rows;
};

// The pair: the 180-degree projection mirrored left to right, so that the
// two are compared at shifts; rows y1 .. y2 are the ones used, all finite.
struct ProjectionPair {
    int width, height;
    int y1, y2;
    Projection p0, p180;
};

// Ends with "path : message", composed in a line of 2048 bytes; an overlong
// path is cut so that the message always stays whole.
[[noreturn]] void AbortLine(const char* path, const char* message);

// A ratio must lie strictly between 0 and 1; NaN fails both comparisons.
inline bool IsRatio(double r) {
    return r > 0 && r < 1;
}

// How a file is refused whose header claims more samples than it holds:
// always as short data, or (axisfind's way) as memory that cannot be had
// when the claim is beyond what any block could hold.
enum class ShortFile { kReadError, kNoMemoryBeyondAnyBlock };

// Opens both inputs, reads the 0-degree header, takes the rows from
// `row_args` ({y1, y2} as text, or null for every row), then reads both
// projections and checks the rows used.
ProjectionPair ReadProjectionPair(const char* path0, const char* path180,
                                  const char* const* row_args,
                                  ShortFile short_file = ShortFile::kNoMemoryBeyondAnyBlock);

void FreeProjectionPair(ProjectionPair* pair);

// The window of shifts for ratios rx and ry (strictly between 0 and 1) of
// the width and of the rows used: dx stays below the width, dy below the rows.
void PairWindow(const ProjectionPair& pair, double rx, double ry, int* dx, int* dy);

// The deviation map of the used rows over shifts -dx .. dx, -dy .. dy, sy
// outside (released with free()); ends the program when the memory cannot
// be had or a value is not finite.
double* PairDeviationMap(const ProjectionPair& pair, int dx, int dy);
