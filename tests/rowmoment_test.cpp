// rowmoment end to end: first moments of every detector row, the layout of
// the result array, and the messages; a failed run leaves no output.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/support/harness.h"

using namespace harness;

namespace {

const std::string kUsage = "usage : rowmoment XP_3D.bin {Dr} SP_2D.bin\n";

// Moments by the definition, in long double: the sum over the row of
// x[c] * ((W - 1) / 2 - c), element (r, p) at r * N + p.
std::vector<long double> Moments(const std::vector<double>& x, int w, int h, int n) {
    // Zero-initialised, H rows of N columns: element (r, p) sits at r * N + p, which is the layout
    // ArrayFile(N, H, ...) expects.
    std::vector<long double> m(size_t(h) * n);
    for (int p = 0; p < n; ++p)
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                m[size_t(r) * n + p] += x[(size_t(p) * h + r) * w + c] * ((w - 1) / 2.0L - c);
    return m;
}

// Dr multiplies the moment by its square: {1, 2, 3} has moment 1 - 3 = -2, so Dr 2 or -2 gives -8
// and Dr 0.5 gives -0.5. Text counts as 0, and the exact byte comparison tells -0 from +0.
TEST(Rowmoment, SmallRows) {
    struct Case {
        std::vector<double> row;
        std::vector<std::string> factor;
        double want;
    } cases[] = {
        {{1, 2, 3}, {}, -2},     {{8, 2}, {}, 3}, // 0.5 a - 0.5 b
        {{42}, {}, 0},           {{1, 2, 3}, {"2"}, -8},
        {{1, 2, 3}, {"-2"}, -8}, {{1, 2, 3}, {"abc"}, -0.0}, // -2 x 0: the sign of the moment stays
        {{3, 2, 1}, {"abc"}, 0}, {{1, 2, 3}, {"0.5"}, -0.5},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-"};
        args.insert(args.end(), c.factor.begin(), c.factor.end());
        args.push_back("-");
        // One row of one projection, so the result is a 1 x 1 array.
        Result r = RunTool("rowmoment", args, XpFile(int(c.row.size()), 1, 1, c.row));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, ArrayFile(1, 1, {c.want})) << c.row.size();
    }
}

// Integer samples give exact sums, so every element is checked exactly,
// in the order rows first, one column per projection.
TEST(Rowmoment, ResultHasOneRowPerDetectorRow) {
    struct Case {
        int w, h, n;
    } cases[] = {{5, 2, 3}, {4, 7, 3}, {1, 9, 2}, {3, 30000, 2}, {70001, 3, 2}, {2, 13, 11}};
    std::mt19937 random(1);
    for (const Case& c : cases) {
        std::vector<double> x(size_t(c.w) * c.h * c.n);
        // Integers in [-1000, 1000] times half-integer weights keep every product and sum exact in
        // both double and long double. Multiplying by 9 keeps them exact too.
        for (double& v : x) v = int(random() % 2001) - 1000;
        TempDir dir;
        WriteFile(dir / "xp.bin", XpFile(c.w, c.h, c.n, x));
        Result r = RunTool("rowmoment", {dir / "xp.bin", "3", dir / "sp.bin"});
        EXPECT_EQ(r.status, 0);
        std::vector<double> want;
        // Dr 3 scales each moment by 3 squared = 9.
        for (long double m : Moments(x, c.w, c.h, c.n)) want.push_back(double(m * 9));
        EXPECT_TRUE(ReadFile(dir / "sp.bin") == ArrayFile(c.n, c.h, want)) << c.w << " " << c.h;
    }
}

TEST(Rowmoment, RealSamplesAgreeWithTheDefinition) {
    const int w = 101, h = 6, n = 5;
    std::mt19937_64 random(2);
    std::normal_distribution<double> normal(0, 1);
    std::vector<double> x(size_t(w) * h * n);
    for (double& v : x) v = normal(random);
    Result r = RunTool("rowmoment", {"-", "-"}, XpFile(w, h, n, x));
    ASSERT_EQ(r.status, 0);
    // The result header gives N columns, then H rows.
    ASSERT_EQ(r.out.substr(0, 4), "5\t6\n");
    std::vector<double> got = BytesToDoubles(r.out.substr(4));
    std::vector<long double> want = Moments(x, w, h, n);
    ASSERT_EQ(got.size(), want.size());
    // The tool's double sums are compared with long double ones, so the values only need to agree
    // within 1e-11.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], double(want[i]), 1e-11);
}

// Each row's sum is formed in double from column 0 on, whatever the width
// and however many rows arrive together: the bits are those of the plain
// loop, with the weight stepping down by 1 before each sample.
TEST(Rowmoment, SumsEachRowInColumnOrder) {
    struct Case {
        int w, h, n;
    } cases[] = {{3, 40, 2},   {4, 33, 1},    {5, 17, 3},   {7, 16, 2},
                 {101, 50, 2}, {2001, 35, 1}, {5000, 17, 1}};
    std::mt19937_64 random(3);
    std::normal_distribution<double> normal(0, 1);
    for (const Case& c : cases) {
        std::vector<double> x(size_t(c.w) * c.h * c.n);
        for (double& v : x) v = normal(random) * 1e3;
        std::vector<double> want(size_t(c.h) * c.n);
        for (int p = 0; p < c.n; ++p)
            for (int r = 0; r < c.h; ++r) {
                // Starting at (W + 1) / 2 and stepping down before each sample makes the first
                // weight (W - 1) / 2. Width 4 gives 1.5, 0.5, -0.5, -1.5.
                double weight = (c.w + 1) * 0.5, sum = 0;
                for (int col = 0; col < c.w; ++col) {
                    weight -= 1;
                    // Each product is rounded to a double on its own before it is added to the
                    // sum.
                    const double term = x[(size_t(p) * c.h + r) * c.w + col] * weight;
                    sum += term;
                }
                want[size_t(r) * c.n + p] = sum;
            }
        Result r = RunTool("rowmoment", {"-", "-"}, XpFile(c.w, c.h, c.n, x));
        ASSERT_EQ(r.status, 0);
        // The tool's output must match these bits exactly, not just approximately.
        EXPECT_TRUE(r.out == ArrayFile(c.n, c.h, want)) << c.w << " x " << c.h;
    }
}

TEST(Rowmoment, Errors) {
    TempDir dir;
    const std::string stack = XpFile(3, 2, 1, {1, 2, 3, 4, 5, 6});
    WriteFile(dir / "xp.bin", stack);
    WriteFile(dir / "short.bin", stack.substr(0, stack.size() - 1));
    // Unlike rowderiv, rowmoment refuses an array file with only two sizes.
    WriteFile(dir / "array.bin", ArrayFile(3, 2, {1, 2, 3, 4, 5, 6}));
    WriteFile(dir / "zero.bin", "3\t2\t0\n");
    // A row count of 2147483647 must end in an allocation error, not a read.
    WriteFile(dir / "wide.bin", "3\t2147483647\t2147483647\n");
    // A huge count with only three samples must end in a read error.
    WriteFile(dir / "many.bin", "1\t100000000\t100000000\n" + DoubleBytes({1, 2, 3}));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, kUsage},
        {{dir / "xp.bin"}, kUsage},
        {{dir / "xp.bin", "1", "2", dir / "o.bin"}, kUsage},
        {{dir / "missing.bin", dir / "o.bin"}, "file not found.\n"},
        {{dir / "array.bin", dir / "o.bin"}, "bad projection data size.\n"},
        {{dir / "zero.bin", dir / "o.bin"}, "bad projection data size.\n"},
        {{dir / "wide.bin", dir / "o.bin"}, "memory allocation error.\n"},
        {{dir / "many.bin", dir / "o.bin"}, "projection data read error.\n"},
        {{dir / "short.bin", dir / "o.bin"}, "projection data read error.\n"},
        {{dir / "xp.bin", dir / "no/such/o.bin"}, "file not open.\n"},
        {{dir / "xp.bin", "2", dir / "xp.bin"}, "input and output are the same file.\n"},
    };
    for (const Case& c : cases) {
        Result r = RunTool("rowmoment", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // No failure creates the output, and xp.bin is left intact even when named as the output.
    EXPECT_FALSE(FileExists(dir / "o.bin"));
    EXPECT_EQ(ReadFile(dir / "xp.bin"), stack);
}

TEST(Rowmoment, FailedWritesAreErrors) {
    TempDir dir;
    WriteFile(dir / "xp.bin", XpFile(3, 1, 1, {1, 2, 3}));
    // The third command fails through a pipe into a full device, not through a file the tool
    // opened.
    for (const char* command : {"rowmoment xp.bin - >&-", "rowmoment xp.bin /dev/full",
                                "cat xp.bin | rowmoment - 2 - > /dev/full"}) {
        Result r = Shell(command, dir.path());
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "data write error.\n") << command;
    }
}

TEST(Rowmoment, ReadsPipes) {
    TempDir dir;
    WriteFile(dir / "a.txt", "3 2 1 2 3 0 0 1");
    // textpack turns the text into a 3 x 2 array. rowderiv treats it as one projection, and
    // textdump prints the 1 x 2 result with six decimals.
    Result r = Shell("textpack - < a.txt | rowderiv - - | rowmoment - - | textdump -", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Derivatives 1.5 1 -2.5 and 0 0.5 -0.5; their moments 4 and 0.5.
    EXPECT_EQ(r.out, "1\t2\n4.000000\n0.500000\n");
}

} // namespace
