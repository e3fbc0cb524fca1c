// The two correlation passes behind the deviation maps: for every lag of a
// window at once, the overlap sums of squares and of products of two real
// arrays, through FFTs on a zero-padded grid.
//
// At lag (lx, ly) element (x, y) of the first array is paired with element
// (x - lx, y - ly) of the second wherever both exist; S is the sum over
// those pairs of first^2 + second^2, C the sum of first * second. The
// transforms are circular, so nx must be at least the span of the x lags
// (max(hi, -lo) + 1 for lags lo .. hi holding 0) plus max(wP, wQ), and ny
// likewise; then no lag of the window meets another's wrap-around.
#pragma once

#include "fft/fft.h"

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
    double level = 0;    // taken off every supplied value (see CommonLevel)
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

// The mean of the values of both used blocks, for CorrelationGrid::level.
// Deviations do not change when one constant is taken off both arrays, and
// values near zero keep S - 2C from cancelling away the deviations of data
// with a large common level (16-bit images near their top, large bases).
// The first grid row serves as scratch. *all_finite tells whether every
// value is a finite number.
double CommonLevel(const CorrelationGrid& g, CorrelationSource source, void* source_context,
                   bool* all_finite);
