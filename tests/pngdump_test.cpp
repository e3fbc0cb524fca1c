// pngdump end to end: pictures decoded back with libpng's reader and
// compared, pixel by pixel, with the grey mapping computed here.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/png_reader.h"

using namespace harness;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using png_reader::Decode;
using png_reader::Picture;

// round(255 (v - low) / (high - low)) clamped to 0 .. 255, halves away from
// 0; NaN black; with low = high, mid-grey at the level, black below, white
// above.
std::vector<uint8_t> Expected(const std::vector<double>& values, double low, double high) {
    std::vector<uint8_t> grey;
    for (double v : values) {
        double level;
        if (std::isnan(v))
            level = 0;
        else if (low == high)
            level = v == low ? 128 : v < low ? 0 : 255;
        else
            level = std::round(255 * (v - low) / (high - low));
        grey.push_back(static_cast<uint8_t>(std::clamp(level, 0.0, 255.0)));
    }
    return grey;
}

// Percentile p of the finite values: sorted, interpolated linearly between
// the ranks either side of (n - 1) p / 100.
double Percentile(const std::vector<double>& values, double p) {
    std::vector<double> v;
    for (double x : values)
        if (std::isfinite(x)) v.push_back(x);
    std::sort(v.begin(), v.end());
    const double position = (v.size() - 1) * p / 100;
    const size_t below = static_cast<size_t>(std::floor(position));
    const size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (position - below) * (v[above] - v[below]);
}

void ExpectPicture(const Result& r, const std::string& png, int width, int height,
                   const std::vector<uint8_t>& grey) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Picture p = Decode(png);
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.grey8);
    EXPECT_EQ(p.width, width);
    EXPECT_EQ(p.height, height);
    EXPECT_EQ(p.pixels, grey);
}

TEST(Pngdump, ExplicitWindow) {
    // With the window 0 .. 255 the level is the value itself: halves round up.
    const std::vector<double> v = {-1,    0,   0.5, 0.49, 1.5,  2.5,   100,  127.5,
                                   254.5, 255, 300, kNaN, kInf, -kInf, -0.0, 254.49};
    TempDir dir;
    WriteFile(dir / "a.bin", ArrayFile(4, 4, v));
    Result r = RunTool("pngdump", {dir / "a.bin", "0", "255", dir / "a.png"});
    ExpectPicture(r, ReadFile(dir / "a.png"), 4, 4, Expected(v, 0, 255));
    EXPECT_EQ(Expected(v, 0, 255)[2], 1);
    // A reversed window gives the negative; rows keep their order, row 0 on top.
    const std::vector<double> ramp = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    WriteFile(dir / "r.bin", ArrayFile(3, 4, ramp));
    r = RunTool("pngdump", {dir / "r.bin", "11", "0.5", dir / "r.png"});
    ExpectPicture(r, ReadFile(dir / "r.png"), 3, 4, Expected(ramp, 11, 0.5));
}

TEST(Pngdump, DefaultWindowIsTheFinitePercentiles) {
    std::mt19937 random(7);
    std::vector<std::vector<double>> arrays;
    // 0 .. 200 shuffled, NaN and infinities besides: ranks 1 and 199 exactly.
    std::vector<double> whole;
    for (int i = 0; i <= 200; ++i) whole.push_back(i);
    whole.insert(whole.end(), {kNaN, kInf, -kInf, kNaN});
    std::shuffle(whole.begin(), whole.end(), random);
    arrays.push_back(whole);
    // Positions between ranks, a heavy tail.
    std::normal_distribution<double> normal(3, 2);
    std::vector<double> noise(37 * 23);
    for (double& x : noise) x = std::exp(normal(random));
    arrays.push_back(noise);
    // Large arrays (more than one in 65536 samples): smooth, and a pattern
    // that a regular sample of the values would misjudge.
    std::vector<double> smooth(700 * 300), striped(700 * 300);
    for (size_t i = 0; i < smooth.size(); ++i) {
        smooth[i] = std::sin(i * 0.001) * 50 + normal(random);
        striped[i] = i % 3 == 0 ? 1000 + static_cast<double>(i) : normal(random);
    }
    arrays.push_back(smooth);
    arrays.push_back(striped);

    TempDir dir;
    for (const std::vector<double>& v : arrays) {
        const int width = v.size() == whole.size() ? 5 : v.size() == noise.size() ? 37 : 700;
        const int height = static_cast<int>(v.size()) / width;
        WriteFile(dir / "a.bin", ArrayFile(width, height, v));
        Result r = RunTool("pngdump", {dir / "a.bin", dir / "a.png"});
        ExpectPicture(r, ReadFile(dir / "a.png"), width, height,
                      Expected(v, Percentile(v, 0.5), Percentile(v, 99.5)));
    }
    EXPECT_EQ(Percentile(whole, 0.5), 1);
    EXPECT_EQ(Percentile(whole, 99.5), 199);
}

// The levels of the definition computed in long double, whose exponent range
// holds every difference of doubles (used on multiples of a power of 2,
// where its 64-bit products and quotients are exact).
std::vector<uint8_t> ExpectedWide(const std::vector<double>& values, long double low,
                                  long double high) {
    std::vector<uint8_t> grey;
    for (double v : values) {
        const long double level = std::round(255 * (v - low) / (high - low));
        grey.push_back(static_cast<uint8_t>(std::clamp(level, 0.0L, 255.0L)));
    }
    return grey;
}

TEST(Pngdump, WindowsAndDataSpanningTheDoubleRange) {
    const double max = std::numeric_limits<double>::max();
    TempDir dir;
    // Explicit windows, plain and reversed, whose width exceeds the largest
    // double, and one (0 .. 9e307) where only 255 (v - low) does; the levels
    // worked out in exact fractions of the doubles.
    const std::vector<double> v = {-1e308, -5e307, 0,     5e307,  1e308,   -max,  max,     kInf,
                                   -kInf,  kNaN,   1e300, -1e300, 2.2e307, 6e307, 9.9e307, -3e307};
    WriteFile(dir / "a.bin", ArrayFile(4, 4, v));
    struct Case {
        const char *low, *high;
        std::vector<uint8_t> grey;
    } cases[] = {
        {"-1e308", "1e308", {0, 64, 128, 191, 255, 0, 255, 255, 0, 0, 128, 127, 156, 204, 254, 89}},
        {"1e308", "-1e308", {255, 191, 128, 64, 0, 255, 0, 0, 255, 0, 127, 128, 99, 51, 1, 166}},
        {"0", "9e307", {0, 0, 0, 142, 255, 0, 255, 255, 0, 0, 0, 0, 62, 170, 255, 0}},
    };
    for (const Case& c : cases) {
        Result r = RunTool("pngdump", {dir / "a.bin", c.low, c.high, dir / "a.png"});
        SCOPED_TRACE(std::string(c.low) + " " + c.high);
        ExpectPicture(r, ReadFile(dir / "a.png"), 4, 4, c.grey);
    }
    // Data spanning the range: 201 multiples of 2^1017, whose default window
    // (ranks 1 and 199) is 2.8e308 wide; ranks 34, 100 and 166 fall on halves.
    std::vector<double> spread;
    for (int i = 0; i <= 200; ++i) spread.push_back(std::ldexp(i - 100, 1017));
    std::shuffle(spread.begin(), spread.end(), std::mt19937(3));
    WriteFile(dir / "s.bin", ArrayFile(67, 3, spread));
    Result r = RunTool("pngdump", {dir / "s.bin", dir / "s.png"});
    const std::vector<uint8_t> grey =
        ExpectedWide(spread, std::ldexp(-99.0L, 1017), std::ldexp(99.0L, 1017));
    ExpectPicture(r, ReadFile(dir / "s.png"), 67, 3, grey);
    EXPECT_EQ(std::count(grey.begin(), grey.end(), 43), 1); // 255 x 33/198 = 42.5
    // Two values further apart than the largest double: the window lies
    // between them, 0.5 % and 99.5 % of the way, so one is black, one white.
    WriteFile(dir / "t.bin", ArrayFile(2, 1, {1.5e308, -1.5e308}));
    r = RunTool("pngdump", {dir / "t.bin", dir / "t.png"});
    ExpectPicture(r, ReadFile(dir / "t.png"), 2, 1, {255, 0});
}

TEST(Pngdump, ConstantAndEmptyWindows) {
    struct Case {
        std::vector<double> values;
        std::vector<uint8_t> grey;
    } cases[] = {
        {{2.5, 2.5, 2.5, 2.5, 2.5, 2.5}, {128, 128, 128, 128, 128, 128}},
        {{2.5, kNaN, kInf, 2.5, -kInf, 2.5}, {128, 0, 255, 128, 0, 128}},
        {{kNaN, kNaN, kInf, -kInf, kNaN, kNaN}, {0, 0, 255, 0, 0, 0}},
        {{kNaN, -7, kInf, -kInf, kNaN, kNaN}, {0, 128, 255, 0, 0, 0}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        WriteFile(dir / "a.bin", ArrayFile(3, 2, c.values));
        Result r = RunTool("pngdump", {dir / "a.bin", dir / "a.png"});
        ExpectPicture(r, ReadFile(dir / "a.png"), 3, 2, c.grey);
    }
    // An explicit window of one level splits the values the same way.
    WriteFile(dir / "a.bin", ArrayFile(3, 1, {1, 2, 3}));
    Result r = RunTool("pngdump", {dir / "a.bin", "2", "2", dir / "a.png"});
    ExpectPicture(r, ReadFile(dir / "a.png"), 3, 1, {0, 128, 255});
}

TEST(Pngdump, PicksAProjectionOfAStack) {
    // Projection p holds 100 p + sample number; three of 4 x 2.
    std::vector<double> stack;
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 8; ++i) stack.push_back(100 * p + i);
    TempDir dir;
    WriteFile(dir / "s.xp", XpFile(4, 2, 3, stack));
    for (int p = 0; p < 3; ++p) {
        const std::vector<double> projection(stack.begin() + 8 * p, stack.begin() + 8 * (p + 1));
        Result r = RunTool("pngdump", {dir / "s.xp", std::to_string(p), "0", "300", dir / "p.png"});
        ExpectPicture(r, ReadFile(dir / "p.png"), 4, 2, Expected(projection, 0, 300));
        r = RunTool("pngdump", {dir / "s.xp", std::to_string(p), dir / "p.png"});
        ExpectPicture(
            r, ReadFile(dir / "p.png"), 4, 2,
            Expected(projection, Percentile(projection, 0.5), Percentile(projection, 99.5)));
    }
    // Without a projection number: the first.
    Result r = RunTool("pngdump", {dir / "s.xp", "0", "300", dir / "p.png"});
    ExpectPicture(r, ReadFile(dir / "p.png"), 4, 2,
                  Expected({stack.begin(), stack.begin() + 8}, 0, 300));
}

TEST(Pngdump, StreamsThroughStandardInputAndOutput) {
    std::vector<double> stack;
    for (int i = 0; i < 2 * 3 * 5; ++i) stack.push_back(i * 0.5);
    TempDir dir;
    WriteFile(dir / "s.xp", XpFile(3, 5, 2, stack));
    Result file = RunTool("pngdump", {dir / "s.xp", "1", dir / "f.png"});
    Result piped = Shell("cat s.xp | pngdump -in 1 -out | cat", dir.path());
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(piped.out == ReadFile(dir / "f.png"));
    const std::vector<double> second(stack.begin() + 15, stack.end());
    ExpectPicture(piped, piped.out, 3, 5,
                  Expected(second, Percentile(second, 0.5), Percentile(second, 99.5)));
}

TEST(Pngdump, Errors) {
    TempDir dir;
    const std::vector<double> values(6, 1.0);
    WriteFile(dir / "a.bin", ArrayFile(3, 2, values));
    symlink((dir / "a.bin").c_str(), (dir / "link.bin").c_str());
    WriteFile(dir / "s.xp", XpFile(3, 1, 2, values));
    WriteFile(dir / "short.bin", ArrayFile(3, 2, values).substr(0, 4 + 8 * 5 + 7));
    WriteFile(dir / "shortstack.xp", XpFile(3, 1, 2, values).substr(0, 6 + 8 * 2));
    WriteFile(dir / "zero.bin", "3\t0\n");
    WriteFile(dir / "one.bin", "3\n");
    WriteFile(dir / "huge.bin", "2147483647\t2147483647\t2\n" + DoubleBytes({1, 2}));
    const std::string usage = "usage : pngdump IN {projection} {low high} OUT.png\n";
    const std::string in = dir / "a.bin", out = dir / "o.png";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{in}, usage},
        {{in, "0", "0", "1", out, "x"}, usage},
        {{dir / "missing.bin", out}, "file not found.\n"},
        {{dir / "zero.bin", out}, "bad projection data size.\n"},
        {{dir / "one.bin", out}, "bad projection data size.\n"},
        {{in, "1", out}, "bad projection number.\n"},
        {{in, "-1", out}, "bad projection number.\n"},
        {{dir / "s.xp", "2", out}, "bad projection number.\n"},
        {{in, "nan", "1", out}, "bad window.\n"},
        {{in, "0", "inf", out}, "bad window.\n"},
        {{dir / "short.bin", out}, "projection data read error.\n"},
        {{dir / "shortstack.xp", "1", out}, "projection data read error.\n"},
        {{dir / "huge.bin", "1", out}, "projection data read error.\n"},
        {{in, in}, "input and output are the same file.\n"},
        {{dir / "link.bin", in}, "input and output are the same file.\n"},
        {{in, dir / "no/such/dir/o.png"}, "file not open.\n"},
    };
    for (const Case& c : cases) {
        Result r = RunTool("pngdump", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(FileExists(out));
    EXPECT_EQ(ReadFile(in), ArrayFile(3, 2, values));
}

TEST(Pngdump, FailedWritesAreErrors) {
    TempDir dir;
    WriteFile(dir / "a.bin", ArrayFile(3, 2, std::vector<double>(6, 1.0)));
    for (const char* command : {"pngdump a.bin - >&-", "pngdump a.bin /dev/full",
                                "cat a.bin | pngdump - 0 1 - > /dev/full"}) {
        Result r = Shell(command, dir.path());
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "data write error.\n") << command;
    }
}

} // namespace
