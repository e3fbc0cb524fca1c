// textdump end to end: array files printed as text, the format check, the
// messages and the lines a short array leaves.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "tests/support/harness.h"

using namespace harness;

namespace {

// Expected on standard error, with status 1, when textdump gets no arguments or more than two;
// both cases are in the Errors test below.
const std::string kUsage = "usage : textdump binaryArray {format}\n";

// Builds the expected dump by passing each value through snprintf with the same format the tool
// gets, so expectations are the C library's own bytes. The 512-byte line holds the longest "%lf"
// result, -DBL_MAX, which has 309 integer digits, a sign and six decimals.
std::string Lines(const char* format, const std::vector<double>& values) {
    std::string text;
    char line[512];
    for (double v : values) {
        std::snprintf(line, sizeof line, format, v);
        text += line;
        text += '\n';
    }
    return text;
}

// The header line is columns, a tab and rows; with no format argument each value prints as "%lf",
// for example -3 as -3.000000.
TEST(Textdump, PrintsTheSizesAndOneValueALine) {
    TempDir dir;
    WriteFile(dir / "a.bin", ArrayFile(2, 1, {0.5, -3}));
    Result r = RunTool("textdump", {dir / "a.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "2\t1\n0.500000\n-3.000000\n");
}

// The default format gives printf's bytes for every kind of double.
TEST(Textdump, DefaultFormatIsPrintfExact) {
    // The fixed list covers signed zeros, NaN of both signs, both infinities, the extremes, the
    // smallest subnormal 5e-324 and values that sit near the sixth decimal, where rounding decides
    // the last printed digit.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> values = {
        0.0,    -0.0,    nan,      -nan,    inf,       -inf, 1e300,         -1e300,         1e-300,
        5e-324, DBL_MAX, -DBL_MAX, DBL_MIN, 0.0078125, 5e-7, -4.9999995e-7, 123456.7890125, 1e22};
    // A fixed seed makes the same random values on every run, so any failure can be reproduced.
    std::mt19937_64 random(3);
    std::normal_distribution<double> normal(0, 1000);
    while (values.size() < 30000) values.push_back(normal(random));
    // 30000 values over 100 columns give 300 rows; resize keeps the count a whole number of rows
    // when the total is not a multiple of the columns.
    const int columns = 100, rows = static_cast<int>(values.size()) / columns;
    values.resize(size_t(columns) * rows);
    // The argument "-" makes textdump read the array from standard input, which here is the built
    // file.
    Result r = RunTool("textdump", {"-"}, ArrayFile(columns, rows, values));
    EXPECT_EQ(r.status, 0);
    // EXPECT_TRUE on the comparison reports a mismatch without printing both multi-megabyte
    // strings.
    EXPECT_TRUE(r.out == std::to_string(columns) + "\t" + std::to_string(rows) + "\n" +
                             Lines("%lf", values));
}

// Each format is also run through snprintf locally, so flags, widths, precision, literal text
// around the conversion, "%%" escapes and a trailing newline must all come out byte for byte.
TEST(Textdump, OtherFormatsGoToPrintf) {
    const std::vector<double> values = {0.5, -3, 1e-5, -0.0,
                                        std::numeric_limits<double>::infinity()};
    const std::string file = ArrayFile(5, 1, values);
    for (const char* format : {"%g", "%f", "%e", "%E", "%G", "%F", "%a", "%A", "%10.3f", "%-12.2e|",
                               "%+.0f", "% #g", "%010.4lf", "%.f", "%lg", "%%%g%%", "v=%5.1f\n"}) {
        Result r = RunTool("textdump", {"-", format}, file);
        EXPECT_EQ(r.status, 0) << format;
        EXPECT_EQ(r.out, "5\t1\n" + Lines(format, values)) << format;
    }
    EXPECT_EQ(RunTool("textdump", {"-", "%g"}, ArrayFile(2, 1, {0.5, -3})).out, "2\t1\n0.5\n-3\n");
    // A format ending in a newline leaves an empty line after each value.
    EXPECT_EQ(RunTool("textdump", {"-", "%g\n"}, ArrayFile(2, 1, {0.5, -3})).out,
              "2\t1\n0.5\n\n-3\n\n");
}

// A refused format stops the tool before any output: status 1, "bad format." and an empty standard
// output. Refused are formats with no conversion, a conversion that is not for a double, two
// conversions, a length other than l, a star width or precision, a positional argument, the quote
// flag, an unfinished conversion and a width or precision too large to hold.
TEST(Textdump, RefusesFormatsThatAreNotOneDoubleConversion) {
    TempDir dir;
    WriteFile(dir / "a.bin", ArrayFile(2, 1, {0.5, -3}));
    for (const char* format : {"",
                               "abc",
                               "%",
                               "%%",
                               "%d",
                               "%i",
                               "%s",
                               "%n",
                               "%c",
                               "%p",
                               "%x",
                               "%f %f",
                               "%f%s",
                               "%Lf",
                               "%hf",
                               "%llf",
                               "%qf",
                               "%jf",
                               "%zf",
                               "%*f",
                               "%.*f",
                               "%1$f",
                               "%'f",
                               "%5",
                               "%.3",
                               "%99999999999f",
                               "%.99999999999f",
                               "%lld",
                               "%-"}) {
        // The file is valid, so only the format can cause the failure.
        Result r = RunTool("textdump", {dir / "a.bin", format});
        EXPECT_EQ(r.status, 1) << format;
        EXPECT_EQ(r.err, "bad format.\n") << format;
        EXPECT_EQ(r.out, "") << format;
    }
}

TEST(Textdump, ReadsArraysAsTheyCome) {
    struct Case {
        std::string input, out;
    } cases[] = {
        // An XP file prints its first projection only.
        {XpFile(2, 1, 3, {1, 2, 3, 4, 5, 6}), "2\t1\n1.000000\n2.000000\n"},
        // Sizes 0 or negative print the header and nothing else.
        {ArrayFile(0, 5, {1}), "0\t5\n"},
        {ArrayFile(-2, -3, {}), "-2\t-3\n"},
        {ArrayFile(3, -1, {1, 2, 3}), "3\t-1\n"},
        {"1 2 junk\r\n" + DoubleBytes({7, 8}), "1\t2\n7.000000\n8.000000\n"},
        // Bytes after the last value are ignored.
        {ArrayFile(1, 1, {9, 10}) + "tail", "1\t1\n9.000000\n"},
    };
    // An argument that begins with a dash, here "-whatever", reads standard input just as "-"
    // does. The junk case shows the header being read as two numbers, with the rest of its line
    // skipped up to the newline before the doubles start.
    for (const Case& c : cases) {
        Result r = RunTool("textdump", {"-whatever"}, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Textdump, ShortArrayKeepsTheLinesPrintedSoFar) {
    std::string file = ArrayFile(3, 2, {1, 2, 3, 4, 5, 6});
    // Twelve bytes off 48 bytes of values leave 36 bytes: four whole doubles print and the half
    // value triggers the error.
    Result r = RunTool("textdump", {"-"}, file.substr(0, file.size() - 12));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "data read error.\n");
    EXPECT_EQ(r.out, "3\t2\n1.000000\n2.000000\n3.000000\n4.000000\n");

    // Far more values claimed than sent, beyond a block.
    std::vector<double> values(70000, 0.25);
    // The header claims 4e18 values and 70000 arrive; each of the 70000 is printed before the read
    // error is reported.
    r = RunTool("textdump", {"-", "%g"}, "2000000000\t2000000000\n" + DoubleBytes(values));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "data read error.\n");
    EXPECT_EQ(r.out, "2000000000\t2000000000\n" + Lines("%g", values));
}

TEST(Textdump, Errors) {
    TempDir dir;
    WriteFile(dir / "a.bin", ArrayFile(1, 1, {1}));
    WriteFile(dir / "empty.bin", "");
    WriteFile(dir / "one.bin", "3\n");
    WriteFile(dir / "text.bin", "abc\n");
    WriteFile(dir / "huge.bin", "99999999999\t1\n");
    // missing.bin with "%d" reports the missing file, while empty.bin with "%s" reports the
    // format. The file is therefore opened before the format is checked, and the format is checked
    // before the sizes are read. A size of 99999999999 does not fit in an int and is refused.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, kUsage},
        {{dir / "a.bin", "%f", "x"}, kUsage},
        {{dir / "missing.bin"}, "file not found.\n"},
        {{dir / "missing.bin", "%d"}, "file not found.\n"},
        {{dir / "empty.bin"}, "bad array size.\n"},
        {{dir / "one.bin"}, "bad array size.\n"},
        {{dir / "text.bin"}, "bad array size.\n"},
        {{dir / "huge.bin"}, "bad array size.\n"},
        {{dir / "empty.bin", "%s"}, "bad format.\n"},
    };
    for (const Case& c : cases) {
        Result r = RunTool("textdump", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Textdump, FailedWritesAreErrors) {
    TempDir dir;
    WriteFile(dir / "a.bin", ArrayFile(2, 1, {0.5, -3}));
    // ">&-" closes standard output and /dev/full fails every write. Both must end with status 1
    // and "data write error." under either format.
    for (const char* command :
         {"textdump a.bin >&-", "textdump a.bin > /dev/full", "textdump a.bin %g > /dev/full"}) {
        Result r = Shell(command, dir.path());
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "data write error.\n") << command;
    }
}

} // namespace
