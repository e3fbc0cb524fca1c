// Radix-2 complex FFT over a shared table of roots of unity.
//
// The table for length N holds the 2N-th roots of unity e^(i*pi*k/N),
// k = 0 .. 2N-1: entry k = (cos(k*pi/N), sin(k*pi/N)) for k < N, and entry
// N + k the negation of entry k. The transforms read entries 0 .. n-1 only;
// callers may index the whole table for phase factors and cotangents.
//
// FFT and FFTColumns work in place, in natural order and unscaled:
// X[k] = sum_j x[j] * e^(sign * 2*pi*i*j*k/n), sign -1 forward, +1 inverse.
// A forward transform followed by an inverse one multiplies by n. They
// evaluate no sine or cosine and use no scratch memory.
#pragma once

#include <cstddef>

struct Cmplx {
    double re, im;
};

// Builds the table for the smallest power of two N >= length (N = 1 for
// length <= 1) and stores it in *table_out; the caller releases it with
// free(). Returns N, or 0 with *table_out null when the memory cannot be had
// or N would not fit in an int (length above 2^30).
int FFTTable(int length, Cmplx** table_out);

// Transforms data[0 .. n-1] in place. n is a power of two and table the one
// FFTTable built for exactly n; any other n leaves the data unchanged.
void FFT(int n, const Cmplx* table, Cmplx* data, int sign);

// (ar + i*ai) * (br + i*bi).
Cmplx CmplxMul(double ar, double ai, double br, double bi);

// Transforms `columns` adjacent columns of a grid in place: column c is
// grid[c + k * row_stride] for k = 0 .. n-1. Each column gets the same result
// FFT would give it, up to rounding. n and table as for FFT; row_stride >=
// columns. The butterflies work on whole row segments, so a call on many
// columns streams memory: with row strides that are large powers of two,
// blocks of 64 columns or more transform fastest per column.
void FFTColumns(int n, const Cmplx* table, Cmplx* grid, size_t row_stride, int columns, int sign);
