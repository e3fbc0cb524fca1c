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
    double deviation; // root-mean-square deviation of the two views at `axis`
    bool found;       // the fit converged to a distinct minimum
};

// The pair as the fit reads it: both views over the rows used; both
// smoothed, whose slopes steer the steps without the noise's own slopes;
// and both averaged over 2 x 2 boxes, compared on every other pixel of
// every other row at a quarter of the cost and nearly all the information.
struct FitViews {
    const ProjectionPair* pair;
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
// settle for steps below 1/100 pixel, or below half their parameter's
// 1-sigma, on every other pixel of every other row. When no distinct
// minimum is found, the start is returned with its deviation.
AxisFit FitAxis(const FitViews& views, int y1, int y2, AxisModel start, bool fit_tilt,
                bool start_near);
