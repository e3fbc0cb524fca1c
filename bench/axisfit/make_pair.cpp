// Writes the 0- and 180-degree attenuation projections of the simulator's
// sample (sim/phantom.h, 8 x 8 points per pixel) with a known axis column,
// vertical shift and tilt, and Poisson noise for a given open-beam count.
//
//   make_pair WIDTH HEIGHT OFFSET SHIFT TILT COUNTS SEED REACH 0.xp 180.xp
//
// OFFSET: axis column minus (WIDTH - 1) / 2; TILT in degrees; COUNTS 0 for
// no noise; REACH: the sample's radius over the axis's distance to the
// nearer detector edge (above 1: wider than the field of view).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "sim/phantom.h"

namespace {

void Write(const char* path, int width, int height, const std::vector<double>& samples) {
    FILE* out = std::fopen(path, "wb");
    if (!out) std::exit(1);
    std::fprintf(out, "%d\t%d\t1\n", width, height);
    if (std::fwrite(samples.data(), 8, samples.size(), out) != samples.size() ||
        std::fclose(out) != 0)
        std::exit(1);
}

// -ln of the counted fraction; a pixel that counts nothing counts half.
std::vector<double> Attenuation(const std::vector<double>& transmission, double counts,
                                std::mt19937_64& random) {
    std::vector<double> out;
    for (double t : transmission) {
        if (counts <= 0) {
            out.push_back(-std::log(t));
            continue;
        }
        std::poisson_distribution<long> count(counts * t);
        out.push_back(-std::log(std::max(0.5, double(count(random))) / counts));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 11) {
        std::fprintf(stderr, "usage: make_pair WIDTH HEIGHT OFFSET SHIFT TILT COUNTS SEED REACH "
                             "0.xp 180.xp\n");
        return 1;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const double offset = std::atof(argv[3]), shift = std::atof(argv[4]);
    const double tilt = std::atof(argv[5]) * std::numbers::pi / 180;
    const double counts = std::atof(argv[6]), reach = std::atof(argv[8]);
    std::mt19937_64 random(std::strtoull(argv[7], nullptr, 10));
    const double axis = (width - 1) / 2.0 + offset, middle = (height - 1) / 2.0;
    const std::vector<Ellipsoid> sample =
        MakePhantom(reach * std::min(axis, width - 1 - axis), 0.38 * height);
    std::vector<double> t0, t180;
    Transmission(sample, {0, axis, middle, tilt, 8}, width, height, t0);
    Transmission(sample, {std::numbers::pi, axis, middle - shift, tilt, 8}, width, height, t180);
    Write(argv[9], width, height, Attenuation(t0, counts, random));
    Write(argv[10], width, height, Attenuation(t180, counts, random));
    return 0;
}
