// Writes the two 16-bit images of the offsetmap_fft benchmark: a smooth
// picture with texture, and the same picture moved by (7, -4) with noise.
//
//   make_images SIDE first.tif second.tif
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tests/support/tiff_builder.h"

namespace {

// Around a base of 32000, a slow product (amplitude 14000) and two finer ripples (6000 and 3000)
// are added, so values stay between 9000 and 55000 before any noise.
double Picture(int x, int y) {
    return 32000 + 14000 * std::sin(x * 0.0071) * std::cos(y * 0.0053) +
           6000 * std::sin((x + 2 * y) * 0.043) + 3000 * std::cos((3 * x - y) * 0.11);
}

// Failing to open, a short write, or an error from fclose each print the path's error and end the
// program with status 1.
void Write(const char* path, const tiffbuild::Grey& image) {
    const std::string bytes = tiffbuild::GreyTiff(image);
    FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
        std::perror(path);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_images SIDE first.tif second.tif\n");
        return 1;
    }
    // A SIDE that is not a number reads as 0, and the loops then add no samples.
    const int side = std::atoi(argv[1]);
    // The fixed seed makes every run write the same noise, so both files are reproducible.
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 1500);
    // Rounds to the nearest integer, then clamps to 0 .. 65535, so noise that pushes a value past
    // either end saturates there instead of wrapping.
    auto sample = [](double v) {
        return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
    };
    tiffbuild::Grey a{side, side, {}}, b{side, side, {}};
    a.rows_per_strip = b.rows_per_strip = 64;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            a.samples.push_back(sample(Picture(x, y)));
            // Before noise, b(x, y) equals a(x + 7, y - 4); for example, b(0, 10) matches a(7, 6).
            b.samples.push_back(sample(Picture(x + 7, y - 4) + noise(random)));
        }
    Write(argv[2], a);
    Write(argv[3], b);
    return 0;
}
