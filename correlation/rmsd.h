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
// box, whose spectrum is known in closed form (correlation/passes.h).
#pragma once

// Maps the deviation of P (width0 x height0, rows0[y] its rows) against Q
// (width1 x height1, rows1) for xmin <= sx <= xmax, ymin <= sy <= ymax.
// The caller guarantees xmin <= xmax, ymin <= ymax, -width1 < xmin,
// xmax < width0, -height1 < ymin and ymax < height0. Returns
// (xmax - xmin + 1) * (ymax - ymin + 1) values, sy outside, as a block the
// caller releases with free(); null when the memory cannot be had. No value
// is negative: a mean square that rounding leaves at or below zero gives 0.
// A value is infinite where the squares of finite data overflow, and NaN
// where the data are not finite.
double* RMSD(int width0, int height0, const double* const* rows0, int width1, int height1,
             const double* const* rows1, int xmin, int ymin, int xmax, int ymax);
