// textpack end to end: text arrays read as scanf reads them, written as
// array files, with the partial output a failure leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "tests/support/harness.h"

using namespace harness;

namespace {

// Expected when textpack gets any number of arguments other than one, even when its input is
// valid.
const std::string kUsage = "usage : textpack binaryArray\n";
// Expected where the text says infinity and where a decimal such as 1e400 is too large for a
// double.
const double kInf = std::numeric_limits<double>::infinity();

TEST(Textpack, WritesTheArrayFile) {
    TempDir dir;
    // The argument names the output file, so nothing goes to standard output.
    Result r = RunTool("textpack", {dir / "a.bin"}, "2 1 0.5 -3");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / "a.bin"), ArrayFile(2, 1, {0.5, -3}));
}

TEST(Textpack, AnyWhitespaceSeparatesItems) {
    // ArrayFile compares bytes, so "-0" must come out as negative zero. Text after the last value
    // the sizes call for, such as "trailing words", is never read.
    const std::string want = ArrayFile(3, 2, {1, 2.5, -3, 4e2, -0.0, 6});
    for (const char* text : {"3 2 1 2.5 -3 4e2 -0 6", "3\t2\n1\n2.5\n-3\n4e2\n-0\n6\n",
                             "\n\n  3\r\n2\r\n1 2.5\t-3\v4E+2\f-0.0 6.000000   trailing words"}) {
        Result r = RunTool("textpack", {"-"}, text);
        EXPECT_EQ(r.status, 0) << text;
        EXPECT_EQ(r.out, want) << text;
    }
}

TEST(Textpack, SizesAreWrittenUnchecked) {
    // Sizes are written as read. "0 5" writes only the header, "-2 3 1 2" ignores its values and
    // "0 0 x" needs no values, so the x is never read. sscanf here rebuilds the expected header.
    for (const char* text : {"0 5", "-2 3 1 2", "3 -1", "0 0 x"}) {
        Result r = RunTool("textpack", {"-"}, text);
        EXPECT_EQ(r.status, 0) << text;
        int c = 0, rows = 0;
        std::sscanf(text, "%d %d", &c, &rows);
        EXPECT_EQ(r.out, std::to_string(c) + "\t" + std::to_string(rows) + "\n") << text;
    }
}

// Items that are not plain decimals are read as scanf reads them: several
// numbers may touch, and hex floats, infinities and NaN are numbers.
TEST(Textpack, ReadsNumbersAsScanfDoes) {
    Result r =
        RunTool("textpack", {"-"}, "10 1 1.5.25 1e5x -2 0x18 0x1p-2 inf -INFINITY +7 -.5 1e400 1e");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "data read error.\n");
    EXPECT_EQ(r.out, ArrayFile(10, 1, {1.5, 0.25, 1e5}));

    // The values read are -2, 24 (0x18), 0.25 (0x1p-2), inf, -inf, 7, -0.5, inf (1e400 overflows),
    // 1 ("1e"), 2 and NaN. substr(5) skips the five header bytes "11\t1\n".
    r = RunTool("textpack", {"-"}, "11 1 -2 0x18 0x1p-2 inf -INFINITY +7 -.5 1e400 1e 2 nan");
    EXPECT_EQ(r.status, 0);
    std::vector<double> got = BytesToDoubles(r.out.substr(5));
    std::vector<double> want = {-2, 24, 0.25, kInf, -kInf, 7, -0.5, kInf, 1, 2};
    ASSERT_EQ(got.size(), 11u);
    EXPECT_TRUE(std::isnan(got.back()));
    got.pop_back();
    EXPECT_EQ(got, want);
}

// Values printed with 17 significant digits come back bit for bit; those
// printed with six decimals come back as the correctly rounded decimal.
TEST(Textpack, ConvertsExactly) {
    // Even-numbered values are random bit patterns with any exponent, and odd ones are 52-bit
    // integers scaled down by up to 2^-69. Non-finite patterns are skipped, and the "%lf" text is
    // compared against strtod of the same text.
    std::mt19937_64 random(11);
    std::vector<double> values;
    std::string exact = "200 100\n", fixed = "200 100\n";
    std::vector<double> rounded;
    char line[400];
    while (values.size() < 20000) {
        uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, 8);
        if (values.size() % 2) v = std::ldexp(static_cast<double>(bits >> 12), -int(bits % 70));
        if (!std::isfinite(v)) continue;
        values.push_back(v);
        std::snprintf(line, sizeof line, "%.17g\n", v);
        exact += line;
        std::snprintf(line, sizeof line, "%lf ", v);
        fixed += line;
        rounded.push_back(std::strtod(line, nullptr));
    }
    EXPECT_EQ(RunTool("textpack", {"-"}, exact).out, ArrayFile(200, 100, values));
    EXPECT_EQ(RunTool("textpack", {"-"}, fixed).out, ArrayFile(200, 100, rounded));
}

TEST(Textpack, FailuresKeepWhatWasConverted) {
    TempDir dir;
    struct Case {
        std::string input, err, file;
    } cases[] = {
        {"", "bad array size.\n", ""},
        {"5", "bad array size.\n", ""},
        {"x 1", "bad array size.\n", ""},
        {"1 y", "bad array size.\n", ""},
        {"3 1 1.5 abc 2", "data read error.\n", ArrayFile(3, 1, {1.5})},
        {"2 2 1 2 3", "data read error.\n", ArrayFile(2, 2, {1, 2, 3})},
        {"2 1", "data read error.\n", "2\t1\n"},
        {"2 1 . 5", "data read error.\n", "2\t1\n"},
    };
    // Each case writes the same file, which must exist after every failure. A bad size leaves it
    // empty, and a bad or missing value leaves the header and every value converted before it; ".
    // 5" fails at the dot, leaving only "2\t1\n".
    for (const Case& c : cases) {
        Result r = RunTool("textpack", {dir / "a.bin"}, c.input);
        EXPECT_EQ(r.status, 1) << c.input;
        EXPECT_EQ(r.err, c.err) << c.input;
        EXPECT_EQ(ReadFile(dir / "a.bin"), c.file) << c.input;
        EXPECT_TRUE(FileExists(dir / "a.bin"));
    }
    // A failure beyond the first block keeps every value before it.
    std::string text = "3 30000\n";
    std::vector<double> values;
    // Item i is i followed by ".5e-1", so 12 becomes 1.25. The header claims 90000 values, but
    // "oops" stops the read after 80000.
    for (int i = 0; i < 80000; ++i) {
        std::string item = std::to_string(i) + ".5e-1";
        text += item + " ";
        values.push_back(std::strtod(item.c_str(), nullptr));
    }
    Result r = RunTool("textpack", {"-"}, text + "oops");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "data read error.\n");
    EXPECT_TRUE(r.out == ArrayFile(3, 30000, values));
}

TEST(Textpack, Errors) {
    TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
        Result r = RunTool("textpack", args, "1 1 1");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
    }
    // A path whose directories do not exist cannot be created, which gives "file not stored.".
    Result r = RunTool("textpack", {dir / "no/such/dir/a.bin"}, "1 1 1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "file not stored.\n");
    for (const char* command :
         {"echo 2 1 0.5 -3 | textpack - >&-", "echo 2 1 0.5 -3 | textpack /dev/full",
          "echo 2 1 0.5 -3 | textpack - > /dev/full"}) {
        r = Shell(command, dir.path());
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "data write error.\n") << command;
    }
}

TEST(Textpack, RoundTripsThroughPipes) {
    TempDir dir;
    WriteFile(dir / "a.txt", "3 2\n1 2 4\n0.5 0.25 -1\n");
    // The file built from the text feeds the other tools through pipes with no error.
    Result r = Shell("textpack - < a.txt | rowderiv - - | textdump -", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "3\t2\n1.500000\n1.500000\n-3.000000\n0.375000\n-0.750000\n0.375000\n");

    // These six values print exactly with six decimals, so textdump's text packs back into the
    // same bytes.
    r = Shell("textpack - < a.txt | textdump - | textpack b.bin", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir / "b.bin"), ArrayFile(3, 2, {1, 2, 4, 0.5, 0.25, -1}));
}

} // namespace
