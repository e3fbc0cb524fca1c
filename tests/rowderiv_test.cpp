// rowderiv end to end: row-wise central differences of a stack, array
// files taken as one projection, and the rows a short stack leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <random>

#include "tests/support/harness.h"

using namespace harness;

namespace {

// The usage text expected on stderr whenever the argument count is not two or three, as the first
// three Errors cases check.
const std::string kUsage = "usage : rowderiv XP.bin {Dr} DP.bin\n";

// Expected derivative: each row is framed by the negatives of its edge
// samples, then d[c] = (framed[c + 2] - framed[c]) / 2 / step.
std::vector<double> Derivative(const std::vector<double>& x, size_t width, double step) {
    // The results are compared byte for byte, so this reference must round as the tool does: the
    // difference is halved first, then divided by the step. Row {1, 2, 4} is framed as {-1, 1, 2,
    // 4, -4}, which gives 3/2 = 1.5, 3/2 = 1.5 and -6/2 = -3.
    std::vector<double> d;
    // Only whole rows count: x.size() / width drops any tail. This is how
    // ShortStackKeepsTheRowsCompleted passes just the 16 values of its four complete rows.
    for (size_t row = 0; row < x.size() / width; ++row) {
        // With width 1 the framed row is {-a, a, -a}, so the single difference is -a - (-a) = 0
        // for every finite a.
        std::vector<double> framed{-x[row * width]};
        framed.insert(framed.end(), x.begin() + row * width, x.begin() + (row + 1) * width);
        framed.push_back(-x[(row + 1) * width - 1]);
        for (size_t c = 0; c < width; ++c) d.push_back((framed[c + 2] - framed[c]) * 0.5 / step);
    }
    return d;
}

// Same seed, same samples, uniform in [-100, 100). Callers pass distinct seeds so each case gets
// its own data.
std::vector<double> Random(size_t n, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(-100, 100);
    std::vector<double> v(n);
    for (double& x : v) x = uniform(random);
    return v;
}

TEST(Rowderiv, DifferencesEachRow) {
    TempDir dir;
    WriteFile(dir / "xp.bin", XpFile(3, 1, 1, {1, 2, 4}));
    // Named files for input and output: nothing may reach stdout or stderr on success.
    Result r = RunTool("rowderiv", {dir / "xp.bin", dir / "dp.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / "dp.bin"), XpFile(3, 1, 1, {1.5, 1.5, -3}));

    // A linear row has slope a inside; the edges see the mirrored negatives.
    std::vector<double> ramp = {10, 13, 16, 19, 22, 3, 5, 7, 9, 11};
    // "-" reads stdin and writes stdout. Dr 0.5 turns the half-difference into a full one: 13 -
    // (-10) = 23 at the left edge, 16 - 10 = 6 inside, and -22 - 19 = -41 at the right edge.
    r = RunTool("rowderiv", {"-", "0.5", "-"}, XpFile(5, 1, 2, ramp));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, XpFile(5, 1, 2, {23, 6, 6, 6, -41, 8, 4, 4, 4, -20}));
}

TEST(Rowderiv, MatchesTheDefinitionOnRandomStacks) {
    struct Case {
        int width, height, count;
        const char* step;
        double step_value;
    } cases[] = {
        {7, 5, 3, nullptr, 1.0},   {1, 4, 2, nullptr, 1.0},     {2, 3, 2, "0.5", 0.5},
        {5, 3, 2, "-3.25", -3.25}, {3, 30000, 1, "1e-3", 1e-3}, // many rows a block
        {70001, 2, 1, "7", 7.0},                                // rows longer than a block
        {8, 3, 2, nullptr, 1.0},   {9, 3, 1, "0.25", 0.25},     {11, 2, 2, "3", 3.0},
        {12, 4, 1, "-0.5", -0.5},  {13, 3, 1, "0.1", 0.1},      {2003, 5, 1, "2", 2.0},
    };
    for (const Case& c : cases) {
        // Seeding with the width gives every case different samples, since no two cases share a
        // width.
        std::vector<double> x = Random(size_t(c.width) * c.height * c.count, c.width);
        std::vector<std::string> args = {"-", "-"};
        // The optional Dr goes between input and output. With none, the tool's default of 1 is
        // what step_value records.
        if (c.step) args.insert(args.begin() + 1, c.step);
        Result r = RunTool("rowderiv", args, XpFile(c.width, c.height, c.count, x));
        EXPECT_EQ(r.status, 0);
        // A plain == keeps a failure from printing whole stacks: only width and height are
        // streamed.
        EXPECT_TRUE(r.out ==
                    XpFile(c.width, c.height, c.count, Derivative(x, c.width, c.step_value)))
            << c.width << " x " << c.height;
    }
}

TEST(Rowderiv, StepsFollowIeeeArithmetic) {
    const double inf = std::numeric_limits<double>::infinity();
    std::string stack = XpFile(3, 1, 1, {1, 2, 4});
    // Dr = 0.5 doubles every value; Dr = 0 or text gives infinities and NaN.
    EXPECT_EQ(RunTool("rowderiv", {"-", "0.5", "-"}, stack).out, XpFile(3, 1, 1, {3, 3, -6}));
    // Text parses as a zero step, the same as "0", so 1.5 / 0 and -3 / 0 become signed infinities.
    EXPECT_EQ(RunTool("rowderiv", {"-", "abc", "-"}, stack).out, XpFile(3, 1, 1, {inf, inf, -inf}));
    std::vector<double> flat =
        BytesToDoubles(RunTool("rowderiv", {"-", "0", "-"}, XpFile(1, 1, 1, {5})).out.substr(6));
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_TRUE(std::isnan(flat[0]));
    // Steps that are powers of two round tiny and huge quotients as a
    // division does.
    std::vector<double> tiny = {5e-324, -1.5e-323, 3e-310, 1e308, -1.7e308, 2.5e-320};
    for (const char* step : {"0x1p1000", "0x1p-1000", "0x1p1023", "-4", "0x1p-1074", "0x1p-1030"}) {
        // strtod reads the hexadecimal float literals exactly, giving the step the tool is
        // expected to use.
        double step_value = std::strtod(step, nullptr);
        EXPECT_EQ(RunTool("rowderiv", {"-", step, "-"}, XpFile(3, 2, 1, tiny)).out,
                  XpFile(3, 2, 1, Derivative(tiny, 3, step_value)))
            << step;
    }
    // With W = 1 every value is 0.
    EXPECT_EQ(RunTool("rowderiv", {"-", "-"}, XpFile(1, 3, 1, {5, -2, 7})).out,
              XpFile(1, 3, 1, {0, 0, 0}));
}

TEST(Rowderiv, TakesAnArrayFileAsOneProjection) {
    // Two sizes make an array file of one projection. Tab or space separators, a CR before the
    // newline, and any text after the two sizes, even a later number, are all accepted.
    for (std::string header : {"3\t2\n", "3 2\r\n", "3 2 junk\n", "3 2 x 7\n"}) {
        Result r = RunTool("rowderiv", {"-in", "-out"}, header + DoubleBytes({1, 2, 4, 0, 0, 2}));
        EXPECT_EQ(r.status, 0) << header;
        // Second row {0, 0, 2} framed as {0, 0, 0, 2, -2} gives 0, 1 and -1.
        EXPECT_EQ(r.out, XpFile(3, 2, 1, {1.5, 1.5, -3, 0, 1, -1})) << header;
    }
}

TEST(Rowderiv, ShortStackKeepsTheRowsCompleted) {
    TempDir dir;
    std::vector<double> x = Random(4 * 3 * 2, 5);
    // 4 x 3 x 2 = 24 samples. Cutting 6 of them leaves 12 rows' worth from projection 0, plus row
    // 0 and half of row 1 of projection 1.
    std::string stack = XpFile(4, 3, 2, x);
    // Cut inside row 1 of projection 1: rows 0 .. 3 are complete.
    WriteFile(dir / "xp.bin", stack.substr(0, stack.size() - 8 * 6));
    Result r = RunTool("rowderiv", {dir / "xp.bin", "2", dir / "dp.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "projection data read error.\n");
    std::vector<double> rows(x.begin(), x.begin() + 16);
    // The header still claims 4 x 3 x 2, but only the 16 values of complete rows follow.
    EXPECT_EQ(ReadFile(dir / "dp.bin"), XpFile(4, 3, 2, Derivative(rows, 4, 2)));

    // A header claiming huge rows costs only the memory of the data sent.
    r = RunTool("rowderiv", {"-", "-"}, "2000000000\t2000000000\t2000000000\n" + DoubleBytes(x));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "projection data read error.\n");
    EXPECT_EQ(r.out, "2000000000\t2000000000\t2000000000\n");
}

TEST(Rowderiv, Errors) {
    TempDir dir;
    const std::string stack = XpFile(3, 1, 1, {1, 2, 4});
    WriteFile(dir / "xp.bin", stack);
    // The link lets the last case show that the same-file check sees through a symlink to the file
    // itself.
    symlink((dir / "xp.bin").c_str(), (dir / "link.bin").c_str());
    struct Case {
        std::string header; // empty: no file
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"", {}, kUsage},
        {"", {dir / "xp.bin"}, kUsage},
        {"", {dir / "xp.bin", "1", "2", dir / "o.bin"}, kUsage},
        {"", {dir / "missing.bin", dir / "o.bin"}, "file not found.\n"},
        {"3\n", {dir / "in.bin", dir / "o.bin"}, "bad projection data size.\n"},
        {"x 3 2\n", {dir / "in.bin", dir / "o.bin"}, "bad projection data size.\n"},
        {"3\t2\t0\n", {dir / "in.bin", dir / "o.bin"}, "bad projection data size.\n"},
        {"3\t2\t-1\n", {dir / "in.bin", dir / "o.bin"}, "bad projection data size.\n"},
        {"0\t2\n", {dir / "in.bin", dir / "o.bin"}, "bad projection data size.\n"},
        {"3\t-2\n", {dir / "in.bin", dir / "o.bin"}, "bad projection data size.\n"},
        {"3\t2\t99999999999\n", {dir / "in.bin", dir / "o.bin"}, "bad projection data size.\n"},
        {"", {dir / "xp.bin", dir / "no/such/o.bin"}, "file not open.\n"},
        {"", {dir / "xp.bin", dir / "xp.bin"}, "input and output are the same file.\n"},
        {"", {dir / "link.bin", "2", dir / "xp.bin"}, "input and output are the same file.\n"},
    };
    for (const Case& c : cases) {
        if (!c.header.empty())
            WriteFile(dir / "in.bin", c.header + DoubleBytes({1, 2, 3, 4, 5, 6}));
        Result r = RunTool("rowderiv", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // No failing case, including the same-file ones, creates the output file.
    EXPECT_FALSE(FileExists(dir / "o.bin"));
    EXPECT_EQ(ReadFile(dir / "xp.bin"), stack);
    // An empty stream has no header and is a size error, not a read error.
    Result r = RunTool("rowderiv", {"-", "-"}, "");
    EXPECT_EQ(r.err, "bad projection data size.\n");
}

TEST(Rowderiv, FailedWritesAreErrors) {
    TempDir dir;
    WriteFile(dir / "xp.bin", XpFile(3, 1, 1, {1, 2, 4}));
    // Closed stdout, a full device as the output file, and stdout redirected to a full device.
    for (const char* command : {"rowderiv xp.bin - >&-", "rowderiv xp.bin /dev/full",
                                "rowderiv xp.bin 2 - > /dev/full"}) {
        Result r = Shell(command, dir.path());
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "data write error.\n") << command;
    }
}

TEST(Rowderiv, StreamsThroughPipes) {
    TempDir dir;
    std::vector<double> x = Random(6 * 4 * 3, 9);
    WriteFile(dir / "xp.bin", XpFile(6, 4, 3, x));
    // "-x" is taken as stdin like "-", so the second pass differentiates the first with the
    // default step 1.
    Result r = Shell("cat xp.bin | rowderiv - 4 - | rowderiv -x - > dd.bin", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / "dd.bin"), XpFile(6, 4, 3, Derivative(Derivative(x, 6, 4), 6, 1)));
}

} // namespace
