// The report of axisfit on standard output: tab-separated lines, label
// first, numbers with four decimals, "nan" for values that do not exist.
#pragma once

#include "tools/axisfit/fit.h"

// ok: a distinct least deviation inside the window, fitted; edge: on the
// window's edge or beyond it; flat: no distinct minimum; overlap: where the
// views share too little next to the centred window; nofit: the fit did
// not settle.
enum class Status { kOk, kEdge, kFlat, kOverlap, kNoFit };

// One band: its first and last row, axis column at its middle row, shift,
// least deviation (root-mean-square, of the views' 2 x 2 box means) and the
// column's 1-sigma; NaN for all four when the band's fit fails.
struct BandLine {
    int r1, r2;
    double column, shift, deviation, column_sigma;
};

// The axis, shift and tilt lines (tilt in degrees; 0 and nan when held).
void PrintAxis(const AxisFit& fit, Status status, bool tilt_fitted);

void PrintBand(const BandLine& band);
