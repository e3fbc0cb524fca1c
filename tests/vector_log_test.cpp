// The vector logarithm behind attenbuild, every path this processor runs:
// within 1 ulp of std::log for every value of a dense sweep (the edges near
// the smallest normal, both sides of 1, the largest doubles, the bounds of
// the mantissa range, and the ratios of detector counts), its true error
// measured against long double logl, special values exactly as std::log, and
// the same bits whatever the length of the run a value sits in.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "attenuation/vector_log.h"

namespace {

using Path = std::function<void(const double*, double*, size_t)>;

struct NamedPath {
    std::string name;
    Path run;
    bool available;
};

std::vector<NamedPath> Paths() {
    return {{"portable", vector_log::Portable, true},
            {"avx2", vector_log::Avx2, vector_log::Avx2Available()},
            {"avx512", vector_log::Avx512, vector_log::Avx512Available()}};
}

double FromBits(uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

uint64_t Bits(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Distance in representable doubles between two finite values.
uint64_t UlpDistance(double a, double b) {
    auto ordered = [](double x) {
        const int64_t bits = static_cast<int64_t>(Bits(x));
        return bits < 0 ? INT64_MIN - bits : bits;
    };
    const int64_t ia = ordered(a), ib = ordered(b);
    return ia > ib ? static_cast<uint64_t>(ia - ib) : static_cast<uint64_t>(ib - ia);
}

// Error of `y` against the exact value `exact`, in units of the last place of
// doubles next to `exact` (ln 1 = 0 must be met exactly).
double UlpError(double y, long double exact) {
    const double rounded = static_cast<double>(exact);
    if (rounded == 0) return y == 0 ? 0 : HUGE_VAL;
    const double ulp = std::ldexp(1.0, std::ilogb(rounded) - 52);
    return static_cast<double>(std::fabs(static_cast<long double>(y) - exact) / ulp);
}

// Positive normal values, densely over every edge the logarithm has.
std::vector<double> Sweep() {
    std::vector<double> x;
    // Every binade, evenly in bit patterns from the smallest normal to the
    // largest finite value.
    const uint64_t low = Bits(DBL_MIN), high = Bits(DBL_MAX);
    for (uint64_t b = low; b <= high - 1'000'003; b += (high - low) / 1'000'000)
        x.push_back(FromBits(b));
    // The first and last doubles of the range and their neighbours.
    for (uint64_t k = 0; k < 2000; ++k) {
        x.push_back(FromBits(low + k));
        x.push_back(FromBits(high - k));
    }
    // Both sides of 1: steps of one ulp, then of growing powers of two.
    for (int k = 1; k <= 100'000; ++k) {
        x.push_back(1 + k * DBL_EPSILON);
        x.push_back(1 - k * DBL_EPSILON / 2);
    }
    for (int j = 1; j <= 60; ++j)
        for (int k = -50; k <= 50; ++k) {
            x.push_back(1 + std::ldexp(1.0, -j) + k * DBL_EPSILON);
            x.push_back(1 - std::ldexp(1.0, -j) + k * DBL_EPSILON / 2);
        }
    // Mantissas around sqrt(2) and sqrt(1/2), where the scaling switches, at
    // several exponents.
    for (int e : {-1000, -60, -1, 0, 1, 15, 16, 700, 1023}) {
        const double root = std::ldexp(std::sqrt(2.0), e),
                     half_root = std::ldexp(std::sqrt(0.5), e);
        for (int k = -3000; k <= 3000; ++k) {
            x.push_back(FromBits(Bits(root) + k));
            x.push_back(FromBits(Bits(half_root) + k));
        }
    }
    // Ratios of detector counts, as attenbuild forms them, and the counts
    // themselves.
    for (int i = 1; i <= 1200; ++i)
        for (int j = 1; j <= 1200; ++j) x.push_back(static_cast<double>(i) / j);
    for (int i = 1; i <= 65535; ++i) {
        x.push_back(i);
        x.push_back(65535.0 / i);
        x.push_back(i / 65535.0);
    }
    return x;
}

const std::vector<double>& SweepValues() {
    static const std::vector<double> values = Sweep();
    return values;
}

class VectorLog : public ::testing::TestWithParam<size_t> {
  protected:
    const NamedPath& path() const {
        static const std::vector<NamedPath> paths = Paths();
        return paths[GetParam()];
    }
    void SetUp() override {
        if (!path().available) GTEST_SKIP() << path().name << " is not run by this processor";
    }
};

TEST_P(VectorLog, WithinOneUlpOfStdLogOverTheSweep) {
    const std::vector<double>& x = SweepValues();
    std::vector<double> y(x.size());
    path().run(x.data(), y.data(), x.size());
    uint64_t worst_std = 0, off_std = 0;
    double worst_true = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double reference = std::log(x[i]);
        const uint64_t d = UlpDistance(y[i], reference);
        off_std += d != 0;
        if (d > worst_std) worst_std = d;
        ASSERT_LE(d, 1u) << "ln " << x[i] << " = " << y[i] << ", std::log " << reference;
        const long double exact = std::log(static_cast<long double>(x[i]));
        const double error = UlpError(y[i], exact);
        if (error > worst_true) worst_true = error;
        ASSERT_LT(error, 1.0) << "ln " << x[i] << " = " << y[i];
        ASSERT_LE(UlpDistance(y[i], static_cast<double>(exact)), 1u) << "ln " << x[i];
    }
    std::cout << path().name << ": " << x.size() << " values, " << off_std
              << " one ulp from std::log, largest error " << worst_true << " ulp against logl\n";
    RecordProperty("largest_error_ulp", std::to_string(worst_true));
}

TEST_P(VectorLog, SpecialValuesAsStdLog) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> x = {0.0,
                             -0.0,
                             -1.0,
                             -DBL_MIN,
                             -inf,
                             inf,
                             nan,
                             -nan,
                             DBL_TRUE_MIN,
                             DBL_MIN / 2,
                             DBL_MIN - DBL_TRUE_MIN,
                             1.0};
    // Subnormals over their whole range, mixed with ordinary values so that
    // a vector holds both kinds.
    for (uint64_t b = 1; b < Bits(DBL_MIN); b += Bits(DBL_MIN) / 5003) {
        x.push_back(FromBits(b));
        x.push_back(2.5);
    }
    std::vector<double> y(x.size());
    path().run(x.data(), y.data(), x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double reference = std::log(x[i]);
        if (std::isnan(reference))
            EXPECT_TRUE(std::isnan(y[i])) << "ln " << x[i];
        else if (x[i] == 2.5)
            EXPECT_LE(UlpDistance(y[i], reference), 1u);
        else
            EXPECT_EQ(Bits(y[i]), Bits(reference)) << "ln " << x[i];
    }
}

TEST_P(VectorLog, OneGivesPositiveZero) {
    // attenbuild's value for a pixel without a ratio: ln 1, +0 bit for bit.
    const std::vector<double> ones(37, 1.0);
    std::vector<double> y(ones.size(), -1.0);
    path().run(ones.data(), y.data(), ones.size());
    for (double v : y) EXPECT_EQ(Bits(v), 0u);
}

TEST_P(VectorLog, SameBitsWhateverTheRunLength) {
    // A value's logarithm must not depend on where it falls in a vector:
    // runs of every length and offset against one long run.
    std::vector<double> x;
    for (int i = 0; i < 64; ++i) x.push_back(0.37 + i * 1.731);
    std::vector<double> whole(x.size());
    path().run(x.data(), whole.data(), x.size());
    for (size_t start = 0; start < 17; ++start)
        for (size_t count = 0; start + count <= x.size(); ++count) {
            std::vector<double> part(count + 1, 7.0);
            path().run(x.data() + start, part.data(), count);
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(Bits(part[i]), Bits(whole[start + i])) << start << " " << count;
            EXPECT_EQ(part[count], 7.0) << "written past the run";
        }
}

INSTANTIATE_TEST_SUITE_P(Paths, VectorLog, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return Paths()[info.param].name;
                         });

TEST(VectorLogChoice, TheWidestPathThisProcessorRuns) {
    const std::vector<double>& x = SweepValues();
    const size_t n = 100'000;
    std::vector<double> chosen(n), expected(n);
    vector_log::Log(x.data(), chosen.data(), n);
    if (vector_log::Avx512Available())
        vector_log::Avx512(x.data(), expected.data(), n);
    else if (vector_log::Avx2Available())
        vector_log::Avx2(x.data(), expected.data(), n);
    else
        vector_log::Portable(x.data(), expected.data(), n);
    EXPECT_EQ(std::memcmp(chosen.data(), expected.data(), n * sizeof(double)), 0);
}

} // namespace
