#include "sim/phantom.h"

#include <cmath>
#include <numbers>

std::vector<Ellipsoid> MakePhantom(double radius, double half_height) {
    const double r = radius, h = half_height, d = 1.0 / radius;
    const double degree = std::numbers::pi / 180;
    return {
        // body
        {0.04 * r, 0.03 * r, 0.0, 0.9 * r, 0.7 * r, h, 20 * degree, 0.8 * d},
        // dense core
        {-0.35 * r, 0.2 * r, 0.3 * h, 0.2 * r, 0.2 * r, 0.45 * h, 0.0, 1.6 * d},
        // air pocket: cancels the body where it lies
        {0.3 * r, -0.25 * r, -0.2 * h, 0.25 * r, 0.14 * r, 0.3 * h, -35 * degree, -0.8 * d},
        // bead
        {0.1 * r, 0.45 * r, -0.45 * h, 0.08 * r, 0.08 * r, 0.2 * h, 0.0, 3.0 * d},
        // rod, nearly as tall as the body
        {-0.2 * r, -0.4 * r, 0.0, 0.07 * r, 0.05 * r, 0.95 * h, 0.0, 2.0 * d},
    };
}

namespace {

// One ellipsoid as seen at one angle: the beam position of its centre and
// the squared half-width of its shadow (at its widest height).
struct Shadow {
    double centre;
    double spread; // a^2 cos^2 + b^2 sin^2 of the angle relative to the ellipsoid
    double scale;  // 2 a b / spread
};

// Chord length through the ellipsoid at beam position t from its centre and
// height dz from its middle: the slice at dz is the ellipse shrunk by
// k = sqrt(1 - (dz/c)^2), whose chord is 2ab sqrt(k^2 spread - t^2) / spread.
double Chord(const Ellipsoid& e, const Shadow& s, double t, double dz) {
    double k2 = 1.0 - (dz / e.c) * (dz / e.c);
    double q = k2 * s.spread - t * t;
    return q > 0 ? s.scale * std::sqrt(q) : 0.0;
}

} // namespace

void Transmission(const std::vector<Ellipsoid>& parts, const View& view, int width, int height,
                  std::vector<double>& out) {
    const double co = std::cos(view.angle), si = std::sin(view.angle);
    std::vector<Shadow> shadows;
    for (const Ellipsoid& e : parts) {
        double cr = std::cos(view.angle - e.turn), sr = std::sin(view.angle - e.turn);
        double spread = e.a * e.a * cr * cr + e.b * e.b * sr * sr;
        shadows.push_back({e.x * co + e.y * si, spread, 2 * e.a * e.b / spread});
    }
    // Sample points evenly spread over the pixel, symmetric about its centre
    // so that a view mirrored about a whole or half column samples alike.
    const int n = view.samples;
    std::vector<double> offsets;
    for (int k = 0; k < n; ++k) offsets.push_back((k + 0.5) / n - 0.5);
    const double weight = 1.0 / (n * n);
    const double lean_cos = std::cos(view.tilt), lean_sin = std::sin(view.tilt);
    out.assign(static_cast<size_t>(width) * height, 0.0);
    for (int v = 0; v < height; ++v) {
        for (double dv : offsets) {
            const double y = (v + dv) - view.middle; // rows count downwards
            for (int u = 0; u < width; ++u) {
                for (double du : offsets) {
                    // Across the axis (beam position s) and along it (z, upwards).
                    const double x = u + du - view.axis;
                    const double s = x * lean_cos - y * lean_sin;
                    const double z = -(x * lean_sin + y * lean_cos);
                    double integral = 0;
                    for (size_t i = 0; i < parts.size(); ++i) {
                        const Ellipsoid& e = parts[i];
                        if (std::fabs(z - e.z) >= e.c) continue;
                        integral +=
                            e.density * Chord(e, shadows[i], s - shadows[i].centre, z - e.z);
                    }
                    out[static_cast<size_t>(v) * width + u] += weight * std::exp(-integral);
                }
            }
        }
    }
}
