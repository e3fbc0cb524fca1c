// Writes the map that axisfind computes, as raw doubles (sy outside), for
// the benchmark's comparison with the FFTW reference; then compares it with
// a reference map when one is given.
//
//   rmsd_map 0.bin 180.bin Rx Ry map.bin [reference.bin]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "correlation/rmsd.h"

namespace {

// Parses a header of width and height followed by anything up to the newline, then reads width
// times height raw doubles; any failure exits with status 1.
std::vector<double> Read(const char* path, int* width, int* height, bool mirror) {
    FILE* in = std::fopen(path, "rb");
    if (!in || std::fscanf(in, "%d %d%*[^\n]", width, height) != 2 || std::fgetc(in) != '\n')
        std::exit(1);
    std::vector<double> v(size_t(*width) * *height);
    if (std::fread(v.data(), 8, v.size(), in) != v.size()) std::exit(1);
    std::fclose(in);
    // Mirroring reverses each row in place, so column x moves to column w - 1 - x.
    if (mirror)
        for (int y = 0; y < *height; ++y)
            std::reverse(v.begin() + size_t(y) * *width, v.begin() + size_t(y + 1) * *width);
    return v;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) return 1;
    int w, h;
    std::vector<double> p = Read(argv[1], &w, &h, false), q = Read(argv[2], &w, &h, true);
    // RMSD takes the images as arrays of row pointers.
    std::vector<const double*> rp, rq;
    for (int y = 0; y < h; ++y) {
        rp.push_back(p.data() + size_t(y) * w);
        rq.push_back(q.data() + size_t(y) * w);
    }
    // Rx and Ry are fractions of the image size: Rx 0.1 with w 1000 gives dx 100, so the map has
    // shifts -100 to 100, which is 201 columns.
    const int dx = int(std::atof(argv[3]) * w), dy = int(std::atof(argv[4]) * h);
    // The map holds one double per shift, e.g. 201 x 201 = 40401 values.
    const size_t count = size_t(2 * dx + 1) * (2 * dy + 1);
    auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu = std::clock();
    double* map = RMSD(w, h, rp.data(), w, h, rq.data(), -dx, -dy, dx, dy);
    if (!map) return 1;
    std::printf("RMSD call alone: %.3f s wall, %.3f s cpu\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                double(std::clock() - cpu) / CLOCKS_PER_SEC);
    FILE* out = std::fopen(argv[5], "wb");
    // The map is written as raw doubles with sy outside, the same layout the reference is read in.
    if (!out || std::fwrite(map, 8, count, out) != count || std::fclose(out) != 0) return 1;
    if (argc > 6) {
        std::vector<double> ref(count);
        FILE* in = std::fopen(argv[6], "rb");
        if (!in || std::fread(ref.data(), 8, count, in) != count) return 1;
        double largest = 0, worst = 0, worst_relative = 0;
        // The largest reference magnitude scales the absolute difference, so the reported worst
        // difference is independent of the map's units.
        for (size_t i = 0; i < count; ++i) largest = std::max(largest, std::fabs(ref[i]));
        for (size_t i = 0; i < count; ++i) {
            double d = std::fabs(map[i] - ref[i]);
            worst = std::max(worst, d);
            // Cells below a thousandth of the largest value are left out of the relative figure,
            // so values near zero cannot inflate it.
            if (std::fabs(ref[i]) > 1e-3 * largest)
                worst_relative = std::max(worst_relative, d / std::fabs(ref[i]));
        }
        std::printf(
            "map difference: largest %.3g of the largest value, %.3g relative to each value\n",
            worst / largest, worst_relative);
        // Exit status 2 means the maps differ by more than 1e-9 of the largest value.
        return worst / largest <= 1e-9 ? 0 : 2;
    }
    std::free(map);
    return 0;
}
