// The direct shift scan: for each shift, the sum of the squared differences
// of all overlapping pixel pairs, pixel pair by pixel pair.
//
// The sum of one shift runs over the overlap rows in order and within each
// row over its columns in order, rounding after every addition; that order
// fixes its value bit for bit. Shifts are independent of each other, so the
// scan sums many shifts side by side (one vector lane per shift, several
// vectors at once) without changing any of them.
#pragma once

#include <cstdint>

// Two cells of 16-bit samples and the linear rule of each: a pair of samples
// p1 (image 1) and p2 (image 2) differs by d = (p1 * step1 + c0) - p2 * step2,
// with c0 = base1 - base2, each operation rounded to a double.
struct ScanImages {
    int32_t w1, h1, w2, h2;
    const uint16_t* const* cell1;
    const uint16_t* const* cell2;
    double step1, step2, c0;
};

// One row of values of each image, converted once per row pair and shared
// by every shift of a call.
struct ScanRows {
    double* row1; // w1 values p1 * step1 + c0
    double* row2; // w2 values p2 * step2, right to left
};

// Allocates the two rows; false when the memory cannot be had.
[[nodiscard]] bool AllocateScanRows(const ScanImages& images, ScanRows* rows);
void ReleaseScanRows(ScanRows* rows);

// The vectors that sum groups of shifts: the widest this processor has
// (256 bits where it has AVX), or the portable 128-bit ones everywhere.
// Both give the same sums bit for bit; the tests check both.
enum class ScanVectors { kWidest, kPortable };

// Sums of d * d over the overlap of each shift (dx, dy), dx_lo <= dx <= dx_hi,
// into sums[dx - dx_lo]. Every shift must overlap the images.
void SumShifts(const ScanImages& images, const ScanRows& rows, int32_t dy, int32_t dx_lo,
               int32_t dx_hi, double* sums, ScanVectors vectors = ScanVectors::kWidest);
