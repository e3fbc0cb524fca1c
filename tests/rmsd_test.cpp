// The RMSD engine against direct sums of squared differences, and its two
// correlation passes against direct overlap sums.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "correlation/passes.h"
#include "correlation/rmsd.h"
#include "fft/fft.h"

namespace {

// A width x height array of doubles with its own row pointers.
struct Array {
    int width, height;
    std::vector<std::vector<double>> data;
    std::vector<const double*> rows;

    Array(int w, int h, std::mt19937_64& random, double level = 0, double spread = 1)
        : width(w), height(h), data(h, std::vector<double>(w)) {
        std::uniform_real_distribution<double> value(level - spread, level + spread);
        for (auto& row : data)
            for (double& v : row) v = value(random);
        for (auto& row : data) rows.push_back(row.data());
    }
};

// Mean square deviation at (sx, sy), summed pair by pair in long double:
// P[y][x] against Q[y - sy][x - sx] wherever both exist.
double DirectMeanSquare(const Array& p, const Array& q, int sx, int sy) {
    long double sum = 0;
    long count = 0;
    for (int y = 0; y < p.height; ++y) {
        if (y - sy < 0 || y - sy >= q.height) continue;
        for (int x = 0; x < p.width; ++x) {
            if (x - sx < 0 || x - sx >= q.width) continue;
            long double d = static_cast<long double>(p.data[y][x]) - q.data[y - sy][x - sx];
            sum += d * d;
            ++count;
        }
    }
    return static_cast<double>(sum / count);
}

struct Window {
    int xmin, ymin, xmax, ymax;
};

struct Case {
    const char* name;
    int w0, h0, w1, h1;
    Window window;
    double level = 0; // common level of both arrays
};

// Compares every value of the map with the direct mean square; squares are
// compared because a perfect match may leave a rounding residue whose root
// is far larger than the residue itself.
void ExpectMatchesDirectSum(const Case& c, unsigned seed) {
    std::mt19937_64 random(seed);
    Array p(c.w0, c.h0, random, c.level), q(c.w1, c.h1, random, c.level);
    const Window& w = c.window;
    double* map = RMSD(p.width, p.height, p.rows.data(), q.width, q.height, q.rows.data(), w.xmin,
                       w.ymin, w.xmax, w.ymax);
    ASSERT_NE(map, nullptr) << c.name;
    const double* value = map;
    for (int sy = w.ymin; sy <= w.ymax; ++sy)
        for (int sx = w.xmin; sx <= w.xmax; ++sx, ++value) {
            ASSERT_GE(*value, 0.0) << c.name;
            EXPECT_NEAR(*value * *value, DirectMeanSquare(p, q, sx, sy), 1e-10)
                << c.name << " at " << sx << ", " << sy;
        }
    std::free(map);
}

TEST(Rmsd, MatchesDirectSums) {
    const Case cases[] = {
        {"straddling zero", 16, 5, 16, 5, {-8, -2, 8, 2}},
        {"left and above", 12, 9, 10, 8, {-7, -5, -2, -1}},
        {"right and below", 12, 9, 10, 8, {2, 1, 9, 6}},
        {"left, straddling", 11, 6, 13, 7, {-9, -3, -1, 4}},
        {"right, straddling", 11, 6, 13, 7, {0, -6, 10, 0}},
        {"straddling, below", 11, 6, 13, 7, {-3, 2, 5, 5}},
        {"every shift, different sizes", 13, 7, 6, 9, {-5, -8, 12, 6}},
        {"every shift, second larger", 5, 4, 14, 11, {-13, -10, 4, 3}},
        {"single shift", 9, 8, 7, 6, {3, -2, 3, -2}},
        {"single negative shift", 9, 8, 7, 6, {-6, -5, -6, -5}},
        {"one row", 9, 1, 7, 1, {-6, 0, 8, 0}},
        {"one row, positive shifts", 9, 1, 7, 1, {2, 0, 5, 0}},
        {"one column", 1, 9, 1, 6, {0, -5, 0, 8}},
        {"nx = 2", 1, 5, 1, 5, {0, -3, 0, 3}},
        {"nx = 2 by a shift", 2, 5, 1, 5, {1, -2, 1, 2}},
        {"ny = 2", 6, 1, 6, 1, {-4, 0, 5, 0}},
        {"nx = ny = 2", 1, 1, 1, 1, {0, 0, 0, 0}},
        {"length just above 32", 24, 3, 24, 3, {-8, -1, 8, 1}},
        {"length exactly 32", 23, 3, 23, 3, {-8, -1, 8, 1}},
        {"lengths just above 64 and 16", 48, 15, 40, 15, {-16, -1, 14, 1}},
        {"several column blocks", 150, 3, 140, 4, {-20, -2, 25, 1}},
        {"large common level", 21, 13, 21, 13, {-6, -4, 6, 4}, 1e6},
    };
    unsigned seed = 1;
    for (const Case& c : cases) ExpectMatchesDirectSum(c, seed++);
}

TEST(Rmsd, LargeCommonLevelKeepsSmallDeviations) {
    // Q is P moved by (2, -1) plus small noise, on a level of 1e6: the
    // deviations are near 1e-3 and must come out as in the direct sum.
    std::mt19937_64 random(7);
    Array p(40, 30, random, 1e6), q(40, 30, random, 0, 1e-3);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            q.data[y][x] += y >= 1 && x + 2 < 40 ? p.data[y - 1][x + 2] : 1e6;
    double* map = RMSD(40, 30, p.rows.data(), 40, 30, q.rows.data(), -4, -3, 4, 3);
    ASSERT_NE(map, nullptr);
    const double* value = map;
    for (int sy = -3; sy <= 3; ++sy)
        for (int sx = -4; sx <= 4; ++sx, ++value) {
            double direct = std::sqrt(DirectMeanSquare(p, q, sx, sy));
            EXPECT_NEAR(*value, direct, 1e-6 * direct + 1e-9) << sx << ", " << sy;
        }
    // The least deviation is at the true shift, about 5.8e-4.
    EXPECT_LT(map[(-1 + 3) * 9 + (2 + 4)], 1e-3);
    std::free(map);
}

TEST(Rmsd, ExactMatchesAndConstants) {
    std::mt19937_64 random(3);
    Array p(17, 9, random, 5);
    double* same = RMSD(17, 9, p.rows.data(), 17, 9, p.rows.data(), -3, -2, 3, 2);
    ASSERT_NE(same, nullptr);
    EXPECT_GE(same[2 * 7 + 3], 0.0);
    EXPECT_LT(same[2 * 7 + 3], 1e-6);
    std::free(same);

    Array a(12, 7, random), b(12, 7, random);
    for (auto& row : a.data) row.assign(12, 2.5);
    for (auto& row : b.data) row.assign(12, -1.25);
    double* constant = RMSD(12, 7, a.rows.data(), 12, 7, b.rows.data(), -11, -6, 11, 6);
    ASSERT_NE(constant, nullptr);
    for (int i = 0; i < 23 * 13; ++i) EXPECT_NEAR(constant[i], 3.75, 1e-12) << i;
    std::free(constant);
}

TEST(Rmsd, SizesOutOfReachGiveNull) {
    // Neither call reads the arrays: the sizes fail before any data is used.
    EXPECT_EQ(RMSD(INT_MAX, INT_MAX, nullptr, INT_MAX, INT_MAX, nullptr, 1 - INT_MAX, 1 - INT_MAX,
                   INT_MAX - 1, INT_MAX - 1),
              nullptr); // the map alone cannot be counted in a size_t
    EXPECT_EQ(RMSD(1 << 30, 1, nullptr, 1 << 30, 1, nullptr, -1, 0, 1, 0),
              nullptr); // transform length beyond 2^30
}

// The passes on their own, fed through a source that lays the arrays out
// differently from RMSD (values computed on the fly), read back scaled.
struct Source {
    const Array* p;
    const Array* q;
};

void Supply(void* context, int array, int row, double* out) {
    const Source& s = *static_cast<Source*>(context);
    const Array& a = array == 0 ? *s.p : *s.q;
    for (int x = 0; x < a.width; ++x) out[2 * x] = a.data[row][x];
}

struct Readout {
    int nx, lo, hi;
    std::vector<std::vector<double>> rows;
    std::vector<int> lags;
};

void Collect(void* context, int lag, const double* row) {
    Readout& r = *static_cast<Readout*>(context);
    r.lags.push_back(lag);
    std::vector<double> values;
    for (int lx = r.lo; lx <= r.hi; ++lx) values.push_back(row[2 * (lx < 0 ? lx + r.nx : lx)]);
    r.rows.push_back(values);
}

TEST(CorrelationPasses, ReadScaledOverlapSums) {
    std::mt19937_64 random(11);
    Array p(7, 5, random), q(6, 4, random);
    const int lo = -5, hi = 6, ylo = -3, yhi = 4;
    Cmplx *xtable, *ytable;
    const int nx = FFTTable(7 + 7, &xtable), ny = FFTTable(5 + 5, &ytable);
    ASSERT_EQ(nx, 16);
    ASSERT_EQ(ny, 16);
    std::vector<Cmplx> grid(nx * ny), column1(ny), column2(ny);
    const CorrelationGrid g{nx, ny, xtable, ytable, grid.data(), column1.data(), column2.data(),
                            7,  5,  6,      4};
    Source source{&p, &q};
    Readout squares{nx, lo, hi, {}, {}}, products{nx, lo, hi, {}, {}};
    SquarePass(g, Supply, &source, ylo, yhi, Collect, &squares);
    CrossPass(g, Supply, &source, ylo, yhi, Collect, &products);
    std::free(xtable);
    std::free(ytable);

    ASSERT_EQ(squares.lags.size(), size_t(yhi - ylo + 1));
    ASSERT_EQ(products.lags, squares.lags);
    const double scale = double(nx) * ny;
    for (int ly = ylo; ly <= yhi; ++ly) {
        EXPECT_EQ(squares.lags[ly - ylo], ly);
        for (int lx = lo; lx <= hi; ++lx) {
            double s = 0, c = 0;
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x)
                    if (y - ly >= 0 && y - ly < 4 && x - lx >= 0 && x - lx < 6) {
                        double a = p.data[y][x], b = q.data[y - ly][x - lx];
                        s += a * a + b * b;
                        c += a * b;
                    }
            EXPECT_NEAR(squares.rows[ly - ylo][lx - lo] / scale, s, 1e-12) << lx << ", " << ly;
            EXPECT_NEAR(products.rows[ly - ylo][lx - lo] / scale, c, 1e-12) << lx << ", " << ly;
        }
    }
}

} // namespace
