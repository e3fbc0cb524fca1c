// Root-mean-square deviation of two arrays over a window of shifts, through
// FFT correlations on a zero-padded grid.
//
// At shift (sx, sy), P[y][x] is paired with Q[y - sy][x - sx] wherever both
// exist; the map value is the square root of the mean of the squared
// differences over those pairs. Expanding the square, the sum is
// S - 2C with S the overlap sum of P^2 plus that of Q^2 and C the overlap
// sum of P*Q. The square pass yields S and the cross pass C, both for every
// shift at once; the two real arrays travel together in one complex grid
// (first in the real parts, second in the imaginary parts), and the overlap
// sums of squares come from correlating each squared array with the other's
// box, whose spectrum is known in closed form.
#pragma once

#include <cstddef>

#include "common/fft.h"

// Maps the deviation of P (width0 x height0, rows0[y] its rows) against Q
// (width1 x height1, rows1) for xmin <= sx <= xmax, ymin <= sy <= ymax.
// The caller guarantees xmin <= xmax, ymin <= ymax, -width1 < xmin,
// xmax < width0, -height1 < ymin and ymax < height0. Returns
// (xmax - xmin + 1) * (ymax - ymin + 1) values, sy outside, as a block the
// caller releases with free(); null when the memory cannot be had. No value
// is negative or undefined: a mean square that rounding leaves at or below
// zero gives 0.
double* RMSD(int width0, int height0, const double* const* rows0, int width1, int height1,
             const double* const* rows1, int xmin, int ymin, int xmax, int ymax);

// ---------------------------------------------------------------------------
// The two correlation passes, shared with any caller that arranges its own
// inputs, clipping and readout around them.
//
// At lag (lx, ly) element (x, y) of the first array is paired with element
// (x - lx, y - ly) of the second wherever both exist; S is the sum over
// those pairs of first^2 + second^2, C the sum of first * second. The
// transforms are circular, so nx must be at least the span of the x lags
// (max(hi, -lo) + 1 for lags lo .. hi holding 0) plus max(wP, wQ), and ny
// likewise; then no lag of the window meets another's wrap-around.
//
// Grid layout: ny rows of nx Cmplx in one block, row j at grid + j * nx
// (a constant row stride, so that columns are transformed in blocks of
// adjacent columns). The first array's used block is wP x hP, the second's
// wQ x hQ, both starting at grid index (0, 0); lags are read at index
// (lag mod n), i.e. n + lag for a negative lag.
struct CorrelationGrid {
    int nx, ny;          // transform lengths: powers of two, at least 2
    const Cmplx* xtable; // FFTTable for nx (2 nx entries)
    const Cmplx* ytable; // FFTTable for ny
    Cmplx* grid;         // nx * ny entries
    Cmplx* column1;      // ny entries of scratch (box factors along y)
    Cmplx* column2;      // ny entries of scratch
    int wP, hP, wQ, hQ;  // used blocks, each at least 1 and at most nx, ny
};

// Supplies row `row` of the used block of array `array` (0 the first, 1 the
// second): the value of column x goes to out[2 * x], for x below the used
// width of that array. It is called for row < hP (array 0) and row < hQ
// (array 1). The passes square the values themselves for the square pass.
using CorrelationSource = void (*)(void* context, int array, int row, double* out);

// Receives the values of y lag `lag` once the grid row holding it has been
// transformed back along x: the value of x lag lx is values[2 * (lx mod nx)].
// It is called once per lag from ylo to yhi in increasing order; the values
// stay valid until it returns.
using CorrelationReader = void (*)(void* context, int lag, const double* values);

// Square pass: the value read at lag (lx, ly) is nx * ny * S(lx, ly).
// ylo <= 0 <= yhi is not required, but the lags must be distinct modulo ny
// (yhi - ylo < ny). The grid is overwritten, the scratch columns too.
void SquarePass(const CorrelationGrid& g, CorrelationSource source, void* source_context, int ylo,
                int yhi, CorrelationReader reader, void* reader_context);

// Cross pass: the value read at lag (lx, ly) is nx * ny * C(lx, ly).
void CrossPass(const CorrelationGrid& g, CorrelationSource source, void* source_context, int ylo,
               int yhi, CorrelationReader reader, void* reader_context);
