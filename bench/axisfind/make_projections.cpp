// Writes the 0-degree and the 180-degree projection of a simulated scan
// whose rotation axis lies at column `centre` and whose 180-degree rows are
// moved by `rise` rows: a few soft blobs seen by a detector with noise.
//
//   make_projections WIDTH HEIGHT CENTRE RISE 0.bin 180.bin
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct Blob {
    double u, v, radius, density;
};

// Line integral through the blobs at detector position u (from the axis), row v.
double Seen(const std::vector<Blob>& blobs, double u, double v) {
    double sum = 0;
    for (const Blob& b : blobs) {
        double du = (u - b.u) / b.radius, dv = (v - b.v) / b.radius;
        sum += b.density * b.radius * std::exp(-0.5 * (du * du + dv * dv));
    }
    return sum;
}

void Write(const char* path, int width, int height, const std::vector<double>& samples) {
    FILE* out = std::fopen(path, "wb");
    if (!out) std::exit(1);
    std::fprintf(out, "%d\t%d\t1\n", width, height);
    if (std::fwrite(samples.data(), 8, samples.size(), out) != samples.size() ||
        std::fclose(out) != 0)
        std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: make_projections WIDTH HEIGHT CENTRE RISE 0.bin 180.bin\n");
        return 1;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const double centre = std::atof(argv[3]);
    const int rise = std::atoi(argv[4]);
    std::mt19937_64 random(2024);
    std::uniform_real_distribution<double> across(-0.3 * width, 0.3 * width), down(0, height),
        size(0.01 * width, 0.08 * width), density(0.002, 0.02);
    std::vector<Blob> blobs(24);
    for (Blob& b : blobs) b = {across(random), down(random), size(random), density(random)};
    std::normal_distribution<double> noise(0, 0.01);
    std::vector<double> p0, p180;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p0.push_back(Seen(blobs, x - centre, y) + noise(random));
    // File column k of row r sees 0-degree column 2 centre - k of row r + rise.
    for (int r = 0; r < height; ++r)
        for (int k = 0; k < width; ++k)
            p180.push_back(Seen(blobs, centre - k, r + rise) + noise(random));
    Write(argv[5], width, height, p0);
    Write(argv[6], width, height, p180);
    return 0;
}
