// attenbuild's ratio step, every path this processor runs: the bits of the
// plain per-pixel formula for every pixel, whatever the weights, the run
// length and the alignment, including pixels at or below the dark level.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "attenuation/attenuation.h"
#include "attenuation/burst.h"
#include <cmath>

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

// The level between two samples: rounded from two rounded products, or the
// sample itself where both ends are the same.
double Level(double early, double late, double w) {
    if (early == late) return early;
    const double from_early = early * (1 - w), from_late = late * w;
    return from_early + from_late;
}

// The formula pixel by pixel: D and I, then one quotient, or 1 where the
// pixel has no ratio.
double Expected(uint16_t de, uint16_t dl, double a, uint16_t ie, uint16_t il, double b,
                uint16_t s) {
    const double D = Level(de, dl, a), I = Level(ie, il, b);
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
        if (random() % 4 == 0) dl[p] = de[p];
        if (random() % 9 == 0) il[p] = ie[p] = 0;
        if (random() % 13 == 0) ie[p] = il[p] = 65535;
    }
    const double weights[][2] = {{0, 0},     {1, 1},       {0.5, 0.5},         {0.3, 1.0 / 3},
                                 {0.1, 0.7}, {-0.7, 2.25}, {1e-9, 0.999999999}, {1.0 / 9, 0.1}};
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

using MeanRatiosPath = void (*)(const MeanBlend&, const MeanBlend&, const uint16_t*, size_t,
                               double*);

struct NamedMeanRatiosPath {
    std::string name;
    MeanRatiosPath run;
    bool available;
};

std::vector<NamedMeanRatiosPath> MeanRatiosPaths() {
    return {{"portable", mean_ratio_paths::Portable, true},
            {"avx2", mean_ratio_paths::Avx2, ratio_paths::Avx2Available()},
            {"avx512", mean_ratio_paths::Avx512, ratio_paths::Avx512Available()}};
}

// The formula for one pixel against burst means, as in Expected.
double ExpectedMean(double de, double dl, double a, double ie, double il, double b, uint16_t s) {
    const double D = Level(de, dl, a), I = Level(ie, il, b);
    if (!(I > D) || !(s > D)) return 1.0;
    return (I - D) / (s - D);
}

// A level the same at both ends of its pair (two frames or burst means of
// equal samples) is that level at every weight: a transmitted sample equal
// to the dark level has no ratio, where the weighted sum would put the dark
// level a unit in the last place below it for some weights (21 * 8/9 +
// 21 * 1/9, say) and give the logarithm of that rounding.
TEST(AttenuationRatios, LevelsEqualAtBothEndsAreExact) {
    const size_t n = 16;
    const std::vector<uint16_t> dark_early(n, 21), dark_late(n, 21), transmitted(n, 21);
    const std::vector<uint16_t> incident_early(n, 121), incident_late(n, 121);
    const std::vector<double> mean_early(n, 21), mean_late(n, 21), mean_incident(n, 121);
    const std::vector<double> no_ratio(n, 1.0);
    for (double w = -1; w <= 2; w += 1.0 / 64 + 1.0 / 9) {
        for (const NamedRatiosPath& path : RatiosPaths()) {
            if (!path.available) continue;
            std::vector<double> got(n);
            path.run({dark_early.data(), dark_late.data(), w},
                     {incident_early.data(), incident_late.data(), 1 - w}, transmitted.data(), n,
                     got.data());
            EXPECT_EQ(got, no_ratio) << path.name << " weight " << w;
        }
        for (const NamedMeanRatiosPath& path : MeanRatiosPaths()) {
            if (!path.available) continue;
            std::vector<double> got(n);
            path.run({mean_early.data(), mean_late.data(), w},
                     {mean_incident.data(), mean_incident.data(), w}, transmitted.data(), n,
                     got.data());
            EXPECT_EQ(got, no_ratio) << path.name << " weight " << w;
        }
    }
}

// Every path against burst means gives the formula's bits, with levels held
// (the same samples early and late, read once by the vector paths) or not,
// including levels that are not finite, as float frames may give.
TEST(AttenuationRatios, EveryMeanPathGivesTheFormulasBits) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> fraction(0, 1);
    const size_t n = 203;
    std::vector<double> de(n + 8), dl(n + 8), ie(n + 8), il(n + 8);
    std::vector<uint16_t> s(n + 8);
    const double specials[] = {INFINITY, -INFINITY, NAN, -0.0, 0.0};
    for (size_t p = 0; p < n + 8; ++p) {
        de[p] = 100 + 40 * fraction(random);
        dl[p] = 100 + 40 * fraction(random);
        ie[p] = 110 + 40000 * fraction(random);
        il[p] = 110 + 40000 * fraction(random);
        s[p] = random() % 5 == 0 ? static_cast<uint16_t>(de[p]) : 90 + random() % 30000;
        if (random() % 17 == 0) de[p] = specials[random() % 5];
        if (random() % 19 == 0) il[p] = specials[random() % 5];
    }
    const double weights[][2] = {{0, 0}, {1, 1}, {0.3, 1.0 / 3}, {-0.7, 2.25}};
    for (const NamedMeanRatiosPath& path : MeanRatiosPaths()) {
        if (!path.available) continue;
        for (const auto& w : weights)
            for (int held = 0; held < 4; ++held)
                for (size_t offset = 0; offset < 3; ++offset)
                    for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{9},
                                         size_t{17}, n}) {
                        const size_t o = offset;
                        const double* dark_late = held & 1 ? &de[o] : &dl[o];
                        const double* incident_late = held & 2 ? &ie[o] : &il[o];
                        std::vector<double> got(count + 1, -7.0);
                        path.run({&de[o], dark_late, w[0]}, {&ie[o], incident_late, w[1]}, &s[o],
                                 count, got.data());
                        for (size_t p = 0; p < count; ++p) {
                            const double want =
                                ExpectedMean(de[o + p], dark_late[p], w[0], ie[o + p],
                                             incident_late[p], w[1], s[o + p]);
                            ASSERT_EQ(std::memcmp(&got[p], &want, sizeof want), 0)
                                << path.name << " held " << held << " weights " << w[0] << " "
                                << w[1] << " offset " << o << " count " << count << " pixel "
                                << p << ": " << got[p] << " != " << want;
                        }
                        EXPECT_EQ(got[count], -7.0) << path.name << ": wrote past the end";
                    }
    }
}

// Burst levels: the mean of the frames, the held choice between levels and
// the attenuation against them for samples of any type.
TEST(BurstLevels, MeanOfFramesOfAnyType) {
    BurstMean mean(3, 3);
    const int16_t a[] = {-4, 10, 7};
    const float b[] = {0.5f, 11, 8};
    const uint32_t c[] = {4000000000u, 12, 9};
    mean.Add(a);
    mean.Add(b);
    mean.Add(c);
    EXPECT_EQ(mean.frames(), 3u);
    const std::vector<double> level = mean.TakeMean();
    EXPECT_DOUBLE_EQ(level[0], (-4 + 0.5 + 4000000000.0) / 3);
    EXPECT_EQ(level[1], 11.0);
    EXPECT_EQ(level[2], 8.0);
    // One frame is its own mean.
    BurstMean one(2, 1);
    one.Add(b);
    EXPECT_EQ(one.TakeMean(), (std::vector<double>{0.5, 11}));
}

TEST(BurstLevels, HeldBlendInterpolatesBetweenNeighboursAndHoldsOutside) {
    const double l0[] = {0}, l1[] = {0}, l2[] = {0};
    const std::vector<MeanLevel> levels = {{l0, 1.5}, {l1, 10}, {l2, 30}};
    struct Case {
        double t;
        const double *early, *late;
        double weight;
    };
    for (const Case& c : {Case{-3, l0, l0, 0}, Case{1.5, l0, l0, 0}, Case{4, l0, l1, 2.5 / 8.5},
                          Case{10, l1, l2, 0}, Case{25, l1, l2, 0.75}, Case{30, l2, l2, 0},
                          Case{99, l2, l2, 0}}) {
        const MeanBlend blend = ChooseHeldBlend(levels, c.t);
        EXPECT_EQ(blend.early, c.early) << c.t;
        EXPECT_EQ(blend.late, c.late) << c.t;
        EXPECT_DOUBLE_EQ(blend.weight, c.weight) << c.t;
    }
    const std::vector<MeanLevel> one = {{l1, 7}};
    EXPECT_EQ(ChooseHeldBlend(one, 0).early, l1);
    EXPECT_EQ(ChooseHeldBlend(one, 99).late, l1);
}

TEST(BurstLevels, AttenuateAgainstMeansMatchesTheFormula) {
    const double de[] = {100, 100, 100, 100.5}, dl[] = {110, 110, 110, 90};
    const double ie[] = {1000, 1000, 50, 1000}, il[] = {2000, 2000, 60, 3000};
    const float s[] = {500.25f, 104.0f, 700.0f, 1e30f};
    double got[4];
    Attenuate(MeanBlend{de, dl, 0.4}, MeanBlend{ie, il, 0.25}, s, 4, got);
    EXPECT_NEAR(got[0], std::log((1250.0 - 104) / (500.25 - 104)), 1e-15);
    EXPECT_EQ(got[1], 0.0); // S not above D
    EXPECT_EQ(got[2], 0.0); // I not above D
    const double D = 100.5 * 0.6 + 90 * 0.4, I = 1000 * 0.75 + 3000 * 0.25;
    EXPECT_NEAR(got[3], std::log((I - D) / (double{1e30f} - D)), 1e-12);
}

} // namespace
