// Times the two stages of slicerecon on one sinogram (an array file): the
// filtering and the back-projection of one W x W slice, each the best of a
// few runs, and prints the back-projection's rate in interpolations (pixels
// inside the reconstruction circle times projections) per second and per
// nanosecond of the processor's nominal clock.
//
//   bp_rate SG.bin degrees axis runs MHz
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/arrayfile.h"
#include "recon/fbp.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: bp_rate SG.bin degrees axis runs MHz\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    int size[3] = {0, 0, 1};
    if (!in || !ReadStackHeader(in, size, 2)) return 1;
    const int width = size[0], rows = size[1];
    std::vector<double> sg(static_cast<size_t>(width) * rows);
    if (ReadDoubles(in, sg.data(), sg.size()) != sg.size()) return 1;
    const double degrees = std::atof(argv[2]), axis = std::atof(argv[3]);
    const int runs = std::atoi(argv[4]);
    const double mhz = std::atof(argv[5]);

    double filter_best = 1e30, bp_best = 1e30;
    std::vector<double> slice(static_cast<size_t>(width) * width);
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        SinogramFilter filter(width, rows, degrees);
        if (!filter.Prepare()) return 1;
        filter.Reserve(rows);
        for (int i = 0; i < rows; i += 2)
            filter.Add(&sg[static_cast<size_t>(i) * width],
                       i + 1 < rows ? &sg[static_cast<size_t>(i + 1) * width] : nullptr);
        filter_best = std::min(filter_best, Seconds(start));
        start = std::chrono::steady_clock::now();
        BackProjectRows(filter.result(), axis, 0, width, slice.data());
        bp_best = std::min(bp_best, Seconds(start));
    }
    // Pixels inside the circle of radius W/2 about pixel (W/2, W/2).
    long long inside = 0;
    const long long c = width / 2;
    for (long long y = 0; y < width; ++y)
        for (long long x = 0; x < width; ++x)
            inside += (x - c) * (x - c) + (y - c) * (y - c) <= c * c;
    const double interpolations = static_cast<double>(inside) * rows;
    std::printf("filter %.4f s  back-projection %.4f s  %.0f M interpolations/s  "
                "%.2f cycles each at %.0f MHz\n",
                filter_best, bp_best, interpolations / bp_best / 1e6,
                bp_best * mhz * 1e6 / interpolations, mhz);
    return 0;
}
