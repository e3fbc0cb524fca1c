// Where axisfit's fit starts: the tilt, column and shift at which the two
// views agree best, searched on reduced copies of the views before any
// slope is followed. Across a wide detector a tilt of a degree moves the far
// columns by more rows than a short detector has, so a fit from an untilted
// start cannot find it: every tilt up to a little beyond 5 degrees is tried,
// each with every shift of the window (one pass of correlations per tilt on
// views reduced to about 64 columns), and the best is then followed on
// finer reductions until the fit's own steps can take over.
#pragma once

#include "tools/axisfit/fit.h"

// The least point over all tilts, and the least with no tilt: on views
// with little to compare, the reduced views can favour a tilt that the
// views themselves do not, so the fit tries both when they differ.
struct SearchResult {
    AxisModel axis;      // column at the middle row of the used ones
    AxisModel untilted;  // the same, from the untilted shifts alone
    bool two;            // the least point is tilted and an untilted one exists
    bool found;          // some tilt and shift shared enough pixels
};

// Searches the used rows over the window -dx .. dx, -dy .. dy (the
// deviation map's, in pixels), among the shifts that share at least a
// twentieth of what the centred window shares at the same tilt; ends the
// program when the memory cannot be had.
// `fit_tilt` false holds the tilt at 0 (and a single row holds the shift).
SearchResult SearchStart(const FitViews& views, int dx, int dy, bool fit_tilt);
