#include "sim/detector.h"

#include <algorithm>

namespace {

constexpr double kDarkLevel = 100;    // counts without beam, plus a fixed pattern up to...
constexpr double kDarkPattern = 25;   // ...this many counts more
constexpr double kDarkWarming = 12;   // counts the dark level rises over the scan
constexpr double kBeam = 32000;       // open-beam counts at the centre at time 0
constexpr double kBeamDecay = 0.12;   // fraction of the beam lost over the scan
constexpr double kPixelSpread = 0.03; // pixel response varies by up to this fraction

// Brightest in the middle, 20% down at the left and right edges and 10% at
// the top and bottom.
double Profile(int u, int v, int width, int height) {
    double x = width > 1 ? (2.0 * u - (width - 1)) / (width - 1) : 0;
    double y = height > 1 ? (2.0 * v - (height - 1)) / (height - 1) : 0;
    return (1 - 0.2 * x * x) * (1 - 0.1 * y * y);
}

} // namespace

Detector MakeDetector(int width, int height, double duration, Random& random) {
    Detector d{width, height, duration, {}, {}};
    for (int v = 0; v < height; ++v) {
        for (int u = 0; u < width; ++u) {
            d.offset.push_back(kDarkLevel + kDarkPattern * random.Uniform());
            double response = 1 + kPixelSpread * (2 * random.Uniform() - 1);
            d.gain.push_back(Profile(u, v, width, height) * response);
        }
    }
    return d;
}

void Expose(const Detector& detector, double time, Beam beam,
            const std::vector<double>& transmission, Random& random,
            std::vector<uint16_t>& counts) {
    // Both drifts are linear in time, as the dark and incident frames taken
    // before and after the sample frames assume when they are interpolated.
    const double elapsed = time / detector.duration;
    const double dark = kDarkWarming * elapsed;
    const double intensity = kBeam * (1 - kBeamDecay * elapsed);
    counts.resize(detector.offset.size());
    for (size_t i = 0; i < counts.size(); ++i) {
        double mean = detector.offset[i] + dark;
        if (beam == Beam::kOpen) mean += intensity * detector.gain[i];
        if (beam == Beam::kThroughSample) mean += intensity * detector.gain[i] * transmission[i];
        counts[i] = static_cast<uint16_t>(std::min(random.Poisson(mean), 65535L));
    }
}
