// The report of axisfit on standard output: tab-separated lines, label
// first, numbers with four decimals, "nan" for values that do not exist.
#pragma once

#include "tools/axisfit/fit.h"

// ok: a distinct least deviation inside the window; edge: on the window's
// edge or beyond it; flat: no distinct minimum.
enum class Status { kOk, kEdge, kFlat };

// One band: its first and last row, axis column at its middle row, shift
// and least deviation (root-mean-square, of the views' 2 x 2 box means).
struct BandLine {
    int r1, r2;
    double column, shift, deviation;
};

// The axis, shift and tilt lines (tilt in degrees; 0 and nan when held).
void PrintAxis(const AxisFit& fit, Status status, bool tilt_fitted);

void PrintBand(const BandLine& band);
