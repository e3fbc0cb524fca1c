// Pair throughput of offsetmap's scan against a plain loop that sums one
// shift at a time, on two 512 x 512 16-bit images and the shifts -32 .. 32
// in both directions. Both print the map into memory; the two maps must be
// byte for byte the same. Writes the images and the plain map for the run
// script, which checks the tool itself against that map.
//
//   scan_bench DIR [RUNS]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "correlation/window.h"
#include "tests/support/tiff_builder.h"
#include "tools/offsetmap/scan.h"

namespace {

constexpr int kSide = 512, kReach = 32;
constexpr double kBase1 = 12.5, kStep1 = 0.25, kBase2 = -3.0, kStep2 = 0.2505;

// A smooth picture with texture, and a copy moved by (5, -3) with noise.
void MakeImages(std::vector<uint16_t>* a, std::vector<uint16_t>* b) {
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 40);
    auto picture = [](int x, int y) {
        return 30000 + 12000 * std::sin(x * 0.031) * std::cos(y * 0.017) +
               4000 * std::sin((x + 2 * y) * 0.11);
    };
    auto sample = [](double v) { return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0)); };
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            a->push_back(sample(picture(x, y) + noise(random)));
            b->push_back(sample(picture(x + 5, y - 3) + noise(random)));
        }
}

std::string Line(int dx, int dy, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%d\t%d\t%lf\n", dx, dy, std::fabs(value));
    return text;
}

// The map one shift at a time: each sum over the overlap rows, each row
// through its two row pointers.
std::string PlainMap(const ScanImages& s) {
    std::string out;
    for (int dy = -kReach; dy <= kReach; ++dy)
        for (int dx = -kReach; dx <= kReach; ++dx) {
            const Overlap ox = OverlapOf(s.w1, s.w2, dx), oy = OverlapOf(s.h1, s.h2, dy);
            double sum = 0;
            for (int64_t k = 0; k < oy.count; ++k) {
                const uint16_t* p1 = s.cell1[oy.start1 + k] + ox.start1;
                const uint16_t* p2 = s.cell2[oy.start2 + k] + ox.start2;
                for (int64_t j = 0; j < ox.count; ++j) {
                    const double d = (p1[j] * s.step1 + s.c0) - p2[j] * s.step2;
                    sum += d * d;
                }
            }
            out += Line(dx, dy, std::sqrt(sum / (static_cast<double>(ox.count) * oy.count)));
        }
    return out;
}

// The same map through the scan, as offsetmap computes it.
std::string ScanMap(const ScanImages& s, const ScanRows& rows) {
    std::string out;
    std::vector<double> sums(2 * kReach + 1);
    for (int dy = -kReach; dy <= kReach; ++dy) {
        const double ny = static_cast<double>(OverlapOf(s.h1, s.h2, dy).count);
        SumShifts(s, rows, dy, -kReach, kReach, sums.data());
        for (int dx = -kReach; dx <= kReach; ++dx) {
            const double nx = static_cast<double>(OverlapOf(s.w1, s.w2, dx).count);
            out += Line(dx, dy, std::sqrt(sums[dx + kReach] / (nx * ny)));
        }
    }
    return out;
}

template <class F> double Seconds(F f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Write(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: scan_bench DIR [RUNS]\n");
        return 1;
    }
    const std::string dir = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    tiffbuild::Grey a{kSide, kSide, {}}, b{kSide, kSide, {}};
    MakeImages(&a.samples, &b.samples);
    Write(dir + "/a.tif", tiffbuild::GreyTiff(a));
    Write(dir + "/b.tif", tiffbuild::GreyTiff(b));

    std::vector<const uint16_t*> rows1, rows2;
    for (int y = 0; y < kSide; ++y) {
        rows1.push_back(a.samples.data() + y * kSide);
        rows2.push_back(b.samples.data() + y * kSide);
    }
    const ScanImages s{kSide,        kSide,  kSide,  kSide,          rows1.data(),
                       rows2.data(), kStep1, kStep2, kBase1 - kBase2};
    ScanRows rows;
    if (!AllocateScanRows(s, &rows)) return 1;

    double pairs = 0;
    for (int d = -kReach; d <= kReach; ++d)
        for (int e = -kReach; e <= kReach; ++e)
            pairs += double(kSide - std::abs(d)) * (kSide - std::abs(e));

    std::string plain, scan;
    std::vector<double> plain_times, scan_times;
    for (int run = 0; run < runs; ++run) {
        plain_times.push_back(Seconds([&] { plain = PlainMap(s); }));
        scan_times.push_back(Seconds([&] { scan = ScanMap(s, rows); }));
    }
    ReleaseScanRows(&rows);
    Write(dir + "/plain.txt", plain);
    if (plain != scan) {
        std::fprintf(stderr, "the two maps differ\n");
        return 1;
    }
    const double tp = Median(plain_times), ts = Median(scan_times);
    std::printf("pairs per map      %.0f (%d shifts)\n", pairs,
                (2 * kReach + 1) * (2 * kReach + 1));
    std::printf("plain loop         %.3f s  %.3g pairs/s\n", tp, pairs / tp);
    std::printf("offsetmap scan     %.3f s  %.3g pairs/s\n", ts, pairs / ts);
    std::printf("throughput ratio   %.2f (median of %d runs; maps byte for byte equal)\n", tp / ts,
                runs);
    return 0;
}
