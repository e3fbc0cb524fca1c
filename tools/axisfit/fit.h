// The reflection fit of axisfit. Half a turn apart, a parallel-beam scan
// sees the sample reflected across its rotation axis: the mirrored
// 180-degree projection is the 0-degree one turned by twice the tilt and
// moved, and the vertical shift moves it up or down on top. The fit finds
// the axis column, the shift and the tilt that make the two views agree
// best over the pixels they share, by Gauss-Newton steps from a start.
#pragma once

#include "projection/pair.h"

// An axis: its column at a reference row, the vertical shift in rows (row
// y at 0 degrees is row y - shift at 180 degrees) and the tilt in radians,
// positive when the axis column grows with the row number.
struct AxisModel {
    double column, shift, tilt;
};

struct AxisFit {
    AxisModel axis;
    double sigma[3];  // 1-sigma of column, shift and tilt; NaN where not fitted or not found
    double traded;    // pixels: how far the column goes along with a 1-sigma change of the tilt
    double deviation; // root-mean-square deviation of the views' 2 x 2 box means at `axis`
    double misfit;    // their mean square difference over the sum of their variances
    bool found;       // the fit converged to a distinct minimum
};

// p -> m p + t, in (column, row) coordinates.
struct Affine {
    double m[2][2], t[2];
    double X(double x, double y) const { return m[0][0] * x + m[0][1] * y + t[0]; }
    double Y(double x, double y) const { return m[1][0] * x + m[1][1] * y + t[1]; }
};

// Both views are warped half-way: a point q of the common frame is seen at
// to0(q) in the 0-degree view and at to180(q) in the mirrored 180-degree
// one, to180 being the motion that takes the one to the other done twice.
struct HalfWarps {
    Affine to0, to180;
};

// The half-way warps of axis `a` (its column taken at row `middle`) on
// views `width` columns wide.
HalfWarps WarpsOf(const AxisModel& a, int width, double middle);

// How badly two views agree over `count` shared points, from the sums of
// each view's values and of their squares and the sum of the squared
// differences: the mean square difference over the sum of the views'
// variances there. Where only air meets air the views agree to the noise,
// and so do they at the axis; but there the difference is as large as the
// views vary, and at the axis far smaller. HUGE_VAL where nothing varies.
double Misfit(double count, const double sums[2], const double squares[2],
              double difference_squares);

inline constexpr const char* kNoFitMemory = "no allocatable memory for axis fit.";

// A value as the fit's views hold it: less a level, over a scale (a power
// of two); each value is divided first, so that no sum of large values
// overflows.
struct Scaling {
    double base, scale; // base: the level over the scale
    double operator()(double value) const { return value / scale - base; }
};

// The pair as the fit reads it: both views over the rows used; both
// smoothed, whose slopes steer the steps without the noise's own slopes;
// and both averaged over 2 x 2 boxes, compared on every other pixel of
// every other row at a quarter of the cost and nearly all the information.
// The derived views hold values scaled so that data of any finite size
// keep their precision in floats.
struct FitViews {
    const ProjectionPair* pair;
    Scaling scaling;
    float* block; // the derived views of the used rows (and room to make them), from AllocateLarge
    const float** rows; // 4 * height rows: smoothed 0, 180, boxed 0, 180; null outside the used
    double* blocks;     // room for the fit's sums over a row of blocks
};

// Smooths the used rows of both views; ends the program when the memory
// cannot be had.
FitViews PrepareFit(const ProjectionPair& pair);
void ReleaseFit(FitViews* views);

// Fits rows y1 .. y2 (within the used ones), the column taken at row
// (y1 + y2) / 2, from `start`; `fit_tilt` false holds the tilt at
// start.tilt, and a single row holds the shift too. A start from afar is
// first brought near on the smoothed views; `start_near` skips that. Both
// settle once a step moves no pixel by more than 1/100 pixel (or by 1/20
// and less than half of each parameter's 1-sigma), on every other pixel of
// every other row; then once more on points half a pixel right and down,
// and the two answers are averaged. When the steps do not settle, or the
// rows do not tell the column from the tilt, the start is returned, not
// found, with NaN for the rest.
AxisFit FitAxis(const FitViews& views, int y1, int y2, AxisModel start, bool fit_tilt,
                bool start_near);

// An answer whose views share less than this part of what they share in the
// centred window rests on too few pixels: noise alone can make a least
// deviation there.
constexpr double kLeastShare = 1.0 / 3;

// The pixels the views share at `a` over rows y1 .. y2, as a share of
// those they share when the same tilt's axis runs through the detector's
// centre column with no vertical shift (the centred window).
double SharedShare(const FitViews& views, int y1, int y2, const AxisModel& a);
