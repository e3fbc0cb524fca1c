// FFT: the root table, the transform against a direct DFT in long double,
// its identities, the column transform against the row transform, and the
// round-trip error. Every check runs on both implementations (the portable
// one and, where the processor has it, the fast one).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fft/fft.h"
#include "fft/paths.h"

namespace {

constexpr double kEps = 2.220446049250313e-16;
constexpr long double kPi = 3.141592653589793238462643383279502884L;

// A table owned by the test, released with free().
struct Table {
    Cmplx* entries = nullptr;
    int n = 0;
    explicit Table(int length) { n = FFTTable(length, &entries); }
    ~Table() { free(entries); }
};

using Transform = void (*)(int n, const Cmplx* table, Cmplx* data, int sign);
using ColumnTransform = void (*)(int n, const Cmplx* table, Cmplx* grid, size_t row_stride,
                                 int columns, int sign);

struct Path {
    const char* name;
    Transform transform;
    ColumnTransform columns;
};

// The public entry points, then each implementation on its own. The fast one
// is the portable one where the processor lacks it.
const Path kPaths[] = {
    {"public", FFT, FFTColumns},
    {"portable", fft_paths::Portable, fft_paths::PortableColumns},
    {"fast", fft_paths::Fast, fft_paths::FastColumns},
};

// The fast implementation takes lengths from kFastMinimum up only.
bool Handles(const Path& path, int n) {
    return std::string(path.name) != "fast" || n >= fft_paths::kFastMinimum;
}

std::vector<Cmplx> Random(size_t count, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<Cmplx> v(count);
    for (Cmplx& c : v) c = {dist(gen), dist(gen)};
    return v;
}

struct LongCmplx {
    long double re, im;
};

// X[k] = sum_j x[j] e^(sign 2 pi i j k / n), summed in long double with roots
// evaluated in long double.
std::vector<LongCmplx> DirectDft(const std::vector<Cmplx>& x, int sign) {
    const size_t n = x.size();
    std::vector<LongCmplx> root(n);
    for (size_t k = 0; k < n; ++k) {
        long double angle = 2 * kPi * static_cast<long double>(k) / static_cast<long double>(n);
        root[k] = {cosl(angle), sign * sinl(angle)};
    }
    std::vector<LongCmplx> out(n);
    for (size_t k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        size_t index = 0; // j * k mod n
        for (size_t j = 0; j < n; ++j) {
            re += x[j].re * root[index].re - x[j].im * root[index].im;
            im += x[j].re * root[index].im + x[j].im * root[index].re;
            index += k;
            if (index >= n) index -= n;
        }
        out[k] = {re, im};
    }
    return out;
}

// Euclidean norm of a - b over the norm of b.
double RelativeError(const std::vector<Cmplx>& a, const std::vector<LongCmplx>& b) {
    long double diff = 0, size = 0;
    for (size_t k = 0; k < b.size(); ++k) {
        long double dr = a[k].re - b[k].re, di = a[k].im - b[k].im;
        diff += dr * dr + di * di;
        size += b[k].re * b[k].re + b[k].im * b[k].im;
    }
    return static_cast<double>(sqrtl(diff / size));
}

std::vector<LongCmplx> Widened(const std::vector<Cmplx>& x) {
    std::vector<LongCmplx> out;
    for (const Cmplx& c : x) out.push_back({c.re, c.im});
    return out;
}

TEST(FFTTable, RoundsTheLengthUpToAPowerOfTwo) {
    const struct {
        int length, n;
    } cases[] = {{-7, 1}, {0, 1}, {1, 1}, {2, 2},  {3, 4},
                 {4, 4},  {5, 8}, {8, 8}, {9, 16}, {1000, 1024}};
    for (const auto& c : cases) {
        Table t(c.length);
        EXPECT_EQ(t.n, c.n) << "length " << c.length;
        ASSERT_NE(t.entries, nullptr);
    }
}

TEST(FFTTable, OfLengthOneHoldsPlusAndMinusOne) {
    for (int length : {0, 1}) {
        Table t(length);
        ASSERT_EQ(t.n, 1);
        EXPECT_EQ(t.entries[0].re, 1.0);
        EXPECT_EQ(t.entries[0].im, 0.0);
        EXPECT_FALSE(std::signbit(t.entries[0].im));
        EXPECT_EQ(t.entries[1].re, -1.0);
        EXPECT_EQ(t.entries[1].im, 0.0);
        EXPECT_TRUE(std::signbit(t.entries[1].im)) << "the negation of +0 is -0";
    }
}

TEST(FFTTable, OfLengthFourHoldsTheEighthRoots) {
    Table t(4);
    ASSERT_EQ(t.n, 4);
    const double h = std::sqrt(0.5);
    const double expected[8][2] = {{1, 0},  {h, h},   {0, 1},  {-h, h},
                                   {-1, 0}, {-h, -h}, {0, -1}, {h, -h}};
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(t.entries[k].re, expected[k][0], kEps) << k;
        EXPECT_NEAR(t.entries[k].im, expected[k][1], kEps) << k;
    }
}

// Every entry is the root e^(i pi k / N) to within rounding, and the upper
// half is exactly the negated lower half.
TEST(FFTTable, HoldsEveryRootWithTheUpperHalfNegated) {
    for (int n = 1; n <= 4096; n *= 2) {
        Table t(n);
        ASSERT_EQ(t.n, n);
        for (int k = 0; k < n; ++k) {
            long double angle = kPi * k / n;
            EXPECT_NEAR(t.entries[k].re, static_cast<double>(cosl(angle)), 3 * kEps)
                << n << " " << k;
            EXPECT_NEAR(t.entries[k].im, static_cast<double>(sinl(angle)), 3 * kEps)
                << n << " " << k;
            EXPECT_EQ(t.entries[n + k].re, -t.entries[k].re);
            EXPECT_EQ(t.entries[n + k].im, -t.entries[k].im);
            EXPECT_EQ(std::signbit(t.entries[n + k].im), !std::signbit(t.entries[k].im));
        }
    }
}

TEST(FFTTable, RefusesLengthsWhoseTableCannotExist) {
    for (int length : {(1 << 30) + 1, INT_MAX}) {
        Cmplx dummy;
        Cmplx* table = &dummy;
        EXPECT_EQ(FFTTable(length, &table), 0) << length;
        EXPECT_EQ(table, nullptr) << length;
    }
}

TEST(CmplxMul, MultipliesComplexNumbers) {
    Cmplx p = CmplxMul(1, 2, 3, 4);
    EXPECT_EQ(p.re, -5);
    EXPECT_EQ(p.im, 10);
    p = CmplxMul(0, 1, 0, 1);
    EXPECT_EQ(p.re, -1);
    EXPECT_EQ(p.im, 0);
}

class FFTPaths : public testing::TestWithParam<Path> {};

INSTANTIATE_TEST_SUITE_P(All, FFTPaths, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<Path>& info) {
                             return std::string(info.param.name);
                         });

// Rounding errors grow with the number of stages: the bound is a small
// multiple of log2(n) units of rounding, relative to the norm of the result.
TEST_P(FFTPaths, MatchesTheDirectDftForEveryLengthAndDirection) {
    for (int n = 1, bits = 0; n <= 4096; n *= 2, ++bits) {
        if (!Handles(GetParam(), n)) continue;
        Table t(n);
        for (int sign : {-1, +1}) {
            std::vector<Cmplx> x = Random(n, 100 + n + sign);
            std::vector<LongCmplx> expected = DirectDft(x, sign);
            GetParam().transform(n, t.entries, x.data(), sign);
            EXPECT_LE(RelativeError(x, expected), 0.5 * (bits + 1) * kEps)
                << "n " << n << " sign " << sign;
        }
    }
}

TEST_P(FFTPaths, SendsAnImpulseToOnes) {
    for (int n = 1; n <= 256; n *= 2) {
        if (!Handles(GetParam(), n)) continue;
        Table t(n);
        for (int sign : {-1, +1}) {
            std::vector<Cmplx> x(n, Cmplx{0, 0});
            x[0] = {1, 0};
            GetParam().transform(n, t.entries, x.data(), sign);
            for (int k = 0; k < n; ++k) {
                EXPECT_EQ(x[k].re, 1.0) << n << " " << k;
                EXPECT_EQ(x[k].im, 0.0) << n << " " << k;
            }
        }
    }
}

// e^(2 pi i j / n) is frequency 1 of the forward transform and frequency
// n - 1 of the inverse one.
TEST_P(FFTPaths, FindsTheFrequencyOfAnExponential) {
    for (int n = 2, bits = 1; n <= 4096; n *= 2, ++bits) {
        if (!Handles(GetParam(), n)) continue;
        Table t(n);
        for (int sign : {-1, +1}) {
            std::vector<Cmplx> x(n);
            for (int j = 0; j < n; ++j) {
                long double angle = 2 * kPi * j / n;
                x[j] = {static_cast<double>(cosl(angle)), static_cast<double>(sinl(angle))};
            }
            GetParam().transform(n, t.entries, x.data(), sign);
            std::vector<LongCmplx> expected(n, LongCmplx{0, 0});
            expected[sign < 0 ? 1 : n - 1] = {static_cast<long double>(n), 0};
            EXPECT_LE(RelativeError(x, expected), 0.5 * (bits + 1) * kEps)
                << "n " << n << " sign " << sign;
        }
    }
}

TEST_P(FFTPaths, LeavesOnePointAndAddsAndSubtractsTwo) {
    Table one(1), two(2);
    for (int sign : {-1, +1}) {
        if (Handles(GetParam(), 1)) {
            Cmplx x = {0.25, -3.5};
            GetParam().transform(1, one.entries, &x, sign);
            EXPECT_EQ(x.re, 0.25);
            EXPECT_EQ(x.im, -3.5);
        }
        if (Handles(GetParam(), 2)) {
            Cmplx x[2] = {{1, 2}, {0.5, -4}};
            GetParam().transform(2, two.entries, x, sign);
            EXPECT_EQ(x[0].re, 1.5);
            EXPECT_EQ(x[0].im, -2);
            EXPECT_EQ(x[1].re, 0.5);
            EXPECT_EQ(x[1].im, 6);
        }
    }
}

// Forward then inverse gives n times the input; the relative error stays
// near 1e-15 up to the largest grid sides the tools use.
TEST_P(FFTPaths, ReturnsNTimesTheInputAfterARoundTrip) {
    for (int n = 1; n <= (1 << 14); n *= 2) {
        if (!Handles(GetParam(), n)) continue;
        Table t(n);
        std::vector<Cmplx> x = Random(n, 7 + n);
        std::vector<LongCmplx> expected;
        for (const Cmplx& c : x)
            expected.push_back(
                {static_cast<long double>(c.re) * n, static_cast<long double>(c.im) * n});
        GetParam().transform(n, t.entries, x.data(), -1);
        GetParam().transform(n, t.entries, x.data(), +1);
        EXPECT_LE(RelativeError(x, expected), 1e-15) << "n " << n;
    }
}

// Each column of a padded grid gets what the row transform gives it; the
// padding beyond the columns is not touched.
TEST_P(FFTPaths, TransformsColumnsLikeRows) {
    const std::vector<int> widths = {1, 2, 3, 4, 7, 13}, few = {5};
    for (int n = 1; n <= 4096; n *= 2) {
        if (!Handles(GetParam(), n)) continue;
        Table t(n);
        for (int columns : n <= 256 ? widths : few) {
            for (int sign : {-1, +1}) {
                const size_t stride = columns + 3;
                std::vector<Cmplx> grid = Random(n * stride, n * 10 + columns);
                std::vector<Cmplx> before = grid;
                GetParam().columns(n, t.entries, grid.data(), stride, columns, sign);
                for (int c = 0; c < columns; ++c) {
                    std::vector<Cmplx> column(n);
                    for (int k = 0; k < n; ++k) column[k] = before[k * stride + c];
                    GetParam().transform(n, t.entries, column.data(), sign);
                    std::vector<Cmplx> got(n);
                    for (int k = 0; k < n; ++k) got[k] = grid[k * stride + c];
                    EXPECT_LE(RelativeError(got, Widened(column)), 2 * kEps)
                        << "n " << n << " columns " << columns << " column " << c;
                }
                for (int k = 0; k < n; ++k)
                    for (size_t c = columns; c < stride; ++c) {
                        EXPECT_EQ(grid[k * stride + c].re, before[k * stride + c].re);
                        EXPECT_EQ(grid[k * stride + c].im, before[k * stride + c].im);
                    }
            }
        }
    }
}

// Longer transforms, at a sample of frequencies: each is checked against its
// direct sum.
TEST_P(FFTPaths, MatchesTheDirectDftAtSampledFrequenciesOfLongerLengths) {
    for (int n = 8192, bits = 13; n <= 32768; n *= 2, ++bits) {
        Table t(n);
        for (int sign : {-1, +1}) {
            std::vector<Cmplx> x = Random(n, n + sign), y = x;
            GetParam().transform(n, t.entries, y.data(), sign);
            long double energy = 0;
            for (const Cmplx& c : x)
                energy +=
                    static_cast<long double>(c.re) * c.re + static_cast<long double>(c.im) * c.im;
            // Each output has the size of sqrt(n * energy / n) on average.
            const double scale = static_cast<double>(sqrtl(energy));
            std::vector<LongCmplx> root(n);
            for (int k = 0; k < n; ++k)
                root[k] = {cosl(2 * kPi * k / n), sign * sinl(2 * kPi * k / n)};
            for (int k : {0, 1, 2, 3, 5, 1000, n / 4 - 1, n / 2, n / 2 + 1, n - 7, n - 1}) {
                long double re = 0, im = 0;
                for (int j = 0, index = 0; j < n; ++j, index = (index + k) % n) {
                    re += x[j].re * root[index].re - x[j].im * root[index].im;
                    im += x[j].re * root[index].im + x[j].im * root[index].re;
                }
                double error = static_cast<double>(hypotl(y[k].re - re, y[k].im - im));
                EXPECT_LE(error, 2 * bits * kEps * scale)
                    << "n " << n << " sign " << sign << " k " << k;
            }
        }
    }
}

TEST_P(FFTPaths, MatchesTheDirectDftOnColumns) {
    const int n = 64, columns = 5;
    Table t(n);
    std::vector<Cmplx> grid = Random(n * columns, 3);
    std::vector<std::vector<LongCmplx>> expected;
    for (int c = 0; c < columns; ++c) {
        std::vector<Cmplx> column(n);
        for (int k = 0; k < n; ++k) column[k] = grid[k * columns + c];
        expected.push_back(DirectDft(column, -1));
    }
    GetParam().columns(n, t.entries, grid.data(), columns, columns, -1);
    for (int c = 0; c < columns; ++c) {
        std::vector<Cmplx> got(n);
        for (int k = 0; k < n; ++k) got[k] = grid[k * columns + c];
        EXPECT_LE(RelativeError(got, expected[c]), 7 * kEps) << "column " << c;
    }
}

TEST(FFT, LeavesTheDataAloneWhenTheLengthIsNotAPowerOfTwo) {
    Table t(16);
    for (int n : {-16, 0, 12, 15}) {
        std::vector<Cmplx> data = Random(16, 2), before = data;
        FFT(n, t.entries, data.data(), -1);
        FFTColumns(n, t.entries, data.data(), 1, 1, +1);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(data[k].re, before[k].re) << n;
    }
}

TEST(FFTColumns, DoesNothingWithoutColumns) {
    Table t(16);
    std::vector<Cmplx> grid = Random(16, 1), before = grid;
    FFTColumns(16, t.entries, grid.data(), 1, 0, -1);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(grid[k].re, before[k].re);
}

} // namespace
