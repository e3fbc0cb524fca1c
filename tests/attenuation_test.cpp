// attenbuild's ratio step, every path this processor runs: the bits of the
// plain per-pixel formula for every pixel, whatever the weights, the run
// length and the alignment, including pixels at or below the dark level.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/attenbuild/attenuation.h"

namespace {

using RatiosPath = void (*)(const Blend&, const Blend&, const uint16_t*, size_t, double*);

struct NamedRatiosPath {
    std::string name;
    RatiosPath run;
    bool available;
};

std::vector<NamedRatiosPath> RatiosPaths() {
    return {{"portable", ratio_paths::Portable, true},
            {"avx2", ratio_paths::Avx2, ratio_paths::Avx2Available()},
            {"avx512", ratio_paths::Avx512, ratio_paths::Avx512Available()}};
}

// The formula pixel by pixel: D and I each rounded from two rounded
// products, then one quotient, or 1 where the pixel has no ratio.
double Expected(uint16_t de, uint16_t dl, double a, uint16_t ie, uint16_t il, double b,
                uint16_t s) {
    const double dark_early = de * (1 - a), dark_late = dl * a;
    const double incident_early = ie * (1 - b), incident_late = il * b;
    const double D = dark_early + dark_late, I = incident_early + incident_late;
    if (!(I > D) || !(s > D)) return 1.0;
    return (I - D) / (s - D);
}

TEST(AttenuationRatios, EveryPathGivesTheFormulasBits) {
    // Counts near the dark level, equal to it and below it, as well as the
    // ends of the 16-bit range.
    std::mt19937 random(11);
    const size_t n = 203;
    std::vector<uint16_t> de(n + 8), dl(n + 8), ie(n + 8), il(n + 8), s(n + 8);
    for (size_t p = 0; p < n + 8; ++p) {
        de[p] = 100 + random() % 40;
        dl[p] = 100 + random() % 40;
        ie[p] = 110 + random() % 40000;
        il[p] = 110 + random() % 40000;
        switch (random() % 6) {
        case 0:
            s[p] = de[p];
            break;
        case 1:
            s[p] = 99 + random() % 45;
            break;
        case 2:
            s[p] = random() % 2 ? 0 : 65535;
            break;
        default:
            s[p] = 120 + random() % 30000;
        }
        if (random() % 9 == 0) il[p] = ie[p] = 0;
        if (random() % 13 == 0) ie[p] = il[p] = 65535;
    }
    const double weights[][2] = {{0, 0},     {1, 1},       {0.5, 0.5},         {0.3, 1.0 / 3},
                                 {0.1, 0.7}, {-0.7, 2.25}, {1e-9, 0.999999999}};
    for (const NamedRatiosPath& path : RatiosPaths()) {
        if (!path.available) continue;
        for (const auto& w : weights)
            for (size_t offset = 0; offset < 4; ++offset)
                for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{7},
                                     size_t{8}, size_t{9}, size_t{15}, size_t{17}, n}) {
                    std::vector<double> got(count + 1, -7.0);
                    const size_t o = offset;
                    path.run({&de[o], &dl[o], w[0]}, {&ie[o], &il[o], w[1]}, &s[o], count,
                             got.data());
                    for (size_t p = 0; p < count; ++p) {
                        const double want = Expected(de[o + p], dl[o + p], w[0], ie[o + p],
                                                     il[o + p], w[1], s[o + p]);
                        ASSERT_EQ(std::memcmp(&got[p], &want, sizeof want), 0)
                            << path.name << " weights " << w[0] << " " << w[1] << " offset " << o
                            << " count " << count << " pixel " << p << ": " << got[p]
                            << " != " << want;
                    }
                    EXPECT_EQ(got[count], -7.0) << path.name << ": wrote past the end";
                }
    }
}

} // namespace
