// The simulated sample: a few ellipsoids of uniform attenuation that turn
// about a vertical axis. Line integrals through it are computed exactly, so a
// projection has no discretisation error of its own.
#pragma once

#include <vector>

struct Ellipsoid {
    double x, y, z; // centre: x, y across the beam plane, z up; from the axis, in pixels
    double a, b, c; // semi-axes along its own x and y, and along z
    double turn;    // its own rotation about z, in radians
    double density; // attenuation per pixel of path; negative parts carve holes
};

// A sample that stays within `radius` of the axis and `half_height` of its
// middle plane, whatever the angle.
std::vector<Ellipsoid> MakePhantom(double radius, double half_height);

// Where the detector sits for one projection: the sample turned by `angle`
// (radians), the rotation axis at column `axis`, and the sample's middle
// plane at row `middle` (fractional rows when it drifts). The axis leans by
// `tilt` radians in the detector plane, turning the picture about the point
// (axis, middle): positive when its column grows with the row number.
struct View {
    double angle;
    double axis;
    double middle;
    double tilt = 0;
    int samples = 2; // points along each side of a pixel, averaged
};

// Fraction of the beam that crosses the sample, for every pixel of a
// width x height detector, row by row: exp(-line integral) averaged over
// samples x samples points of each pixel, as a detector pixel averages
// intensity.
void Transmission(const std::vector<Ellipsoid>& parts, const View& view, int width, int height,
                  std::vector<double>& out);
