// axisfind end to end: projections of a scan with a known rotation centre
// and vertical offset, the reading rules of both inputs, the map table and
// every message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "tests/support/harness.h"

using namespace harness;

namespace {

// Detector signal of an object at integer position (u, v): irregular enough
// that only the true alignment matches.
double Signal(int u, int v) {
    unsigned h = static_cast<unsigned>(u) * 73856093u ^ static_cast<unsigned>(v) * 19349663u;
    h = (h ^ (h >> 13)) * 0x5bd1e995u;
    return std::sin(0.3 * u + 0.7 * v) + (h >> 8) * (1.0 / (1 << 24));
}

// The 0-degree projection: row y, column x sees Signal(x, y).
std::vector<double> Projection0(int w, int h) {
    std::vector<double> v;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v.push_back(Signal(x, y));
    return v;
}

// The 180-degree projection of a scan turning about column `twice_centre`/2,
// whose rows are moved by `rise` against the 0-degree ones: file column k of
// row r sees what 0-degree column 2c - k of row r + rise sees.
std::vector<double> Projection180(int w, int h, int twice_centre, int rise) {
    std::vector<double> v;
    for (int r = 0; r < h; ++r)
        for (int k = 0; k < w; ++k) v.push_back(Signal(twice_centre - k, r + rise));
    return v;
}

std::string Report(double lo, double hi, double axis, int dy, int by) {
    std::ostringstream s;
    s << lo << '\t' << hi << '\t' << axis << '\n' << -dy << '\t' << dy << '\t' << by << '\n';
    return s.str();
}

TEST(Axisfind, FindsTheKnownCentreAndRise) {
    TempDir dir;
    struct Case {
        const char* name;
        int w, h, twice_centre, rise;
        std::vector<std::string> window; // {y1 y2} Rx Ry
        std::string report;
    } cases[] = {
        // s = 2c - (W - 1) = 7; Dx = 10, Dy = 3.
        {"whole column", 40, 12, 46, 2, {"0.25", "0.3"}, Report(14.5, 24.5, 23, 3, 2)},
        // A row argument that is not a number reads as 0: rows 0 .. 11 again.
        {"rows from text",
         40,
         12,
         46,
         2,
         {"abc", "11", "0.25", "0.3"},
         Report(14.5, 24.5, 23, 3, 2)},
        // s = -4; the axis lies on a half column.
        {"half column", 40, 12, 35, -1, {"0.25", "0.3"}, Report(14.5, 24.5, 17.5, 3, -1)},
        // Rows 3 .. 10: Dy = trunc(0.3 * 8) = 2.
        {"selected rows", 33, 14, 28, 1, {"3", "10", "0.2", "0.3"}, Report(13, 19, 14, 2, 1)},
        // Dx = trunc(0.04 * 20) = 0: the window is column shift 0 alone.
        {"window of one column", 20, 6, 19, 0, {"0.04", "0.5"}, Report(9.5, 9.5, 9.5, 3, 0)},
        // One row: Dy = 0.
        {"one row", 30, 1, 33, 0, {"0.2", "0.9"}, Report(11.5, 17.5, 16.5, 0, 0)},
        // A single selected row of a taller pair.
        {"y1 = y2", 30, 5, 25, 0, {"2", "2", "0.2", "0.9"}, Report(11.5, 17.5, 12.5, 0, 0)},
    };
    for (const Case& c : cases) {
        WriteFile(dir / "0.bin", XpFile(c.w, c.h, 1, Projection0(c.w, c.h)));
        WriteFile(dir / "180.bin",
                  XpFile(c.w, c.h, 1, Projection180(c.w, c.h, c.twice_centre, c.rise)));
        std::vector<std::string> args{dir / "0.bin", dir / "180.bin"};
        args.insert(args.end(), c.window.begin(), c.window.end());
        Result r = RunTool("axisfind", args);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.out, c.report) << c.name;
    }
}

// The map as the table lists it: shift pairs in scan order and values.
struct Line {
    int sx, sy;
    double value;
};

std::vector<Line> ParseTable(const std::string& text) {
    std::vector<Line> lines;
    std::istringstream in(text);
    Line l;
    while (in >> l.sx >> l.sy >> l.value) lines.push_back(l);
    return lines;
}

TEST(Axisfind, WritesTheMapTable) {
    TempDir dir;
    const int w = 9, h = 4;
    std::vector<double> p0 = Projection0(w, h), p180 = Projection180(w, h, 10, 1);
    WriteFile(dir / "0.bin", ArrayFile(w, h, p0));
    WriteFile(dir / "180.bin", ArrayFile(w, h, p180));
    // Dx = trunc(0.3 * 9) = 2, Dy = trunc(0.5 * 4) = 2: 5 x 5 shifts.
    Result r = RunTool("axisfind", {dir / "0.bin", dir / "180.bin", "0.3", "0.5", dir / "map.txt"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Report(3, 5, 5, 2, 1));

    std::string table = ReadFile(dir / "map.txt");
    std::vector<Line> lines = ParseTable(table);
    ASSERT_EQ(lines.size(), 25u);
    size_t i = 0;
    for (int sy = -2; sy <= 2; ++sy)
        for (int sx = -2; sx <= 2; ++sx, ++i) {
            EXPECT_EQ(lines[i].sx, sx);
            EXPECT_EQ(lines[i].sy, sy);
            // Direct deviation of P0[y][x] against the mirrored P180[y - sy][x - sx].
            double sum = 0;
            int n = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int y2 = y - sy, x2 = x - sx;
                    if (y2 < 0 || y2 >= h || x2 < 0 || x2 >= w) continue;
                    double d = p0[y * w + x] - p180[y2 * w + (w - 1 - x2)];
                    sum += d * d;
                    ++n;
                }
            EXPECT_NEAR(lines[i].value, std::sqrt(sum / n), 2e-6) << sx << ", " << sy;
            char expected[64];
            std::snprintf(expected, sizeof expected, "%d\t%d\t%lf\n", sx, sy, lines[i].value);
            EXPECT_NE(table.find(expected), std::string::npos) << expected;
        }
    EXPECT_EQ(lines[3 * 5 + 4].value, 0.0); // (2, 1): the true shift prints as 0

    // To standard output, the table comes first and the report follows.
    Result s = RunTool("axisfind", {dir / "0.bin", dir / "180.bin", "0.3", "0.5", "-"});
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.out, table + Report(3, 5, 5, 2, 1));
}

TEST(Axisfind, FirstLeastDeviationInScanOrderWins) {
    // Constant projections deviate by exactly 0 at every shift.
    Result r = RunTool("axisfind", {"-", "-", "0.3", "0.5", "-"},
                       ArrayFile(10, 4, std::vector<double>(40, 5.0)) +
                           ArrayFile(10, 4, std::vector<double>(40, 5.0)));
    ASSERT_EQ(r.status, 0);
    std::vector<Line> lines = ParseTable(r.out);
    ASSERT_EQ(lines.size(), 7u * 5u + 2u); // the report parses as two more lines
    for (size_t i = 0; i < 35; ++i) EXPECT_EQ(lines[i].value, 0.0);
    const std::string report = Report(3, 6, 3, 2, -2); // the corner (-3, -2)
    EXPECT_EQ(r.out.substr(r.out.size() - report.size()), report);
}

TEST(Axisfind, BothStacksOnStandardInput) {
    const int w = 16, h = 5;
    std::vector<double> p0 = Projection0(w, h), p180 = Projection180(w, h, 17, -1);
    std::vector<double> junk(w * h, 1e3);
    // s = 17 - 15 = 2, Dx = 4, Dy = 2.
    const std::string expected = Report(5.5, 9.5, 8.5, 2, -1);
    std::vector<double> stack = p0;
    stack.insert(stack.end(), junk.begin(), junk.end());
    stack.insert(stack.end(), junk.begin(), junk.end());
    struct Case {
        const char* name;
        std::string input;
    } cases[] = {
        // Three projections in the first stack: the two after the first are skipped.
        {"three-number header", XpFile(w, h, 3, stack) + XpFile(w, h, 1, p180)},
        // A two-number header skips nothing.
        {"two-number header", ArrayFile(w, h, p0) + ArrayFile(w, h, p180)},
        // N of 1 or less skips nothing; the second header may carry a third number.
        {"one projection", XpFile(w, h, 1, p0) + XpFile(w, h, 7, p180)},
        {"count 0", XpFile(w, h, 0, p0) + ArrayFile(w, h, p180)},
        // Bytes after the 180-degree projection are ignored.
        {"trailing bytes", ArrayFile(w, h, p0) + ArrayFile(w, h, p180) + "tail"},
    };
    for (const Case& c : cases) {
        Result r = RunTool("axisfind", {"-", "-data", "0.25", "0.5"}, c.input);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.out, expected) << c.name;
    }
    // Only the 180-degree projection from standard input: a named 0-degree
    // file with three projections is read up to its first.
    TempDir dir;
    WriteFile(dir / "0.bin", XpFile(w, h, 3, stack));
    Result r = RunTool("axisfind", {dir / "0.bin", "-", "0.25", "0.5"}, XpFile(w, h, 1, p180));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    // A header line ending in CR LF parses the same.
    std::string crlf = "16 5\r\n" + DoubleBytes(p0) + "16\t5\t1\r\n" + DoubleBytes(p180);
    r = RunTool("axisfind", {"-", "-", "0.25", "0.5"}, crlf);
    EXPECT_EQ(r.out, expected);
}

TEST(Axisfind, NonFiniteDataOutsideTheSelectedRowsIsNotUsed) {
    const int w = 12, h = 6;
    std::vector<double> p0 = Projection0(w, h), p180 = Projection180(w, h, 13, 0);
    p0[0] = std::numeric_limits<double>::quiet_NaN();          // row 0
    p180[5 * w + 3] = std::numeric_limits<double>::infinity(); // row 5
    Result r = RunTool("axisfind", {"-", "-", "1", "4", "0.25", "0.5"},
                       ArrayFile(w, h, p0) + ArrayFile(w, h, p180));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Report(4, 7, 6.5, 2, 0));
}

TEST(Axisfind, Errors) {
    TempDir dir;
    const int w = 6, h = 3;
    const std::string good0 = XpFile(w, h, 1, Projection0(w, h));
    const std::string good180 = XpFile(w, h, 1, Projection180(w, h, 5, 0));
    std::vector<double> nan_data = Projection0(w, h), inf_data = Projection180(w, h, 5, 0);
    nan_data[7] = std::numeric_limits<double>::quiet_NaN();
    inf_data[17] = -std::numeric_limits<double>::infinity();
    WriteFile(dir / "0.bin", good0);
    WriteFile(dir / "180.bin", good180);
    WriteFile(dir / "empty.bin", "");
    WriteFile(dir / "one.bin", "6\n");
    WriteFile(dir / "zero.bin", "0\t3\t1\n");
    WriteFile(dir / "negative.bin", "6 -3\n");
    WriteFile(dir / "text.bin", "six three\n");
    WriteFile(dir / "huge.bin", "2147483647\t2147483647\t1\n");
    WriteFile(dir / "short0.bin", good0.substr(0, good0.size() - 1));
    WriteFile(dir / "short180.bin", good180.substr(0, good180.size() - 8));
    WriteFile(dir / "other.bin", XpFile(w + 1, h, 1, std::vector<double>((w + 1) * h)));
    WriteFile(dir / "taller.bin", XpFile(w, h + 1, 1, std::vector<double>(w * (h + 1))));
    WriteFile(dir / "nan.bin", XpFile(w, h, 1, nan_data));
    WriteFile(dir / "inf.bin", XpFile(w, h, 1, inf_data));
    const std::string p0 = dir / "0.bin", p180 = dir / "180.bin";
    const std::string usage = "usage : axisfind 0.bin 180.bin {y1 y2} Rx Ry {RMSD.txt}\n";
    const std::string long_path = dir / std::string(3000, 'x');
    struct Case {
        std::vector<std::string> args;
        std::string err;
        std::string input = "";
    } cases[] = {
        {{}, usage},
        {{p0, p180, "0.5"}, usage},
        {{p0, p180, "0", "2", "0.5", "0.5", "t.txt", "extra"}, usage},
        {{p0, p180, "0", "0.5"}, "bad distance ratio.\n"},
        {{p0, p180, "0.5", "1"}, "bad distance ratio.\n"},
        {{p0, p180, "-0.5", "0.5"}, "bad distance ratio.\n"},
        {{p0, p180, "nan", "0.5"}, "bad distance ratio.\n"},
        {{p0, p180, "0.5", "NAN"}, "bad distance ratio.\n"},
        {{p0, p180, "0.5", "abc"}, "bad distance ratio.\n"},
        {{p0, p180, "0", "1", "1.5", "0.5", dir / "t.txt"}, "bad distance ratio.\n"},
        // The ratios are checked before any file is opened.
        {{dir / "missing.bin", p180, "2", "0.5"}, "bad distance ratio.\n"},
        {{dir / "missing.bin", p180, "0.5", "0.5"},
         dir / "missing.bin : projection image file not found.\n"},
        {{p0, dir / "missing.bin", "0.5", "0.5"},
         dir / "missing.bin : projection image file not found.\n"},
        {{dir / "missing.bin", dir / "empty.bin", "0.5", "0.5"},
         dir / "missing.bin : projection image file not found.\n"},
        // Both files are opened before the first header is read.
        {{dir / "empty.bin", dir / "missing.bin", "0.5", "0.5"},
         dir / "missing.bin : projection image file not found.\n"},
        {{dir / "empty.bin", p180, "0.5", "0.5"}, dir / "empty.bin : bad projection image size.\n"},
        {{dir / "one.bin", p180, "0.5", "0.5"}, dir / "one.bin : bad projection image size.\n"},
        {{dir / "zero.bin", p180, "0.5", "0.5"}, dir / "zero.bin : bad projection image size.\n"},
        {{dir / "negative.bin", p180, "0.5", "0.5"},
         dir / "negative.bin : bad projection image size.\n"},
        {{dir / "text.bin", p180, "0.5", "0.5"}, dir / "text.bin : bad projection image size.\n"},
        {{p0, p180, "-1", "2", "0.5", "0.5"}, "bad slice range.\n"},
        {{p0, p180, "0", "3", "0.5", "0.5"}, "bad slice range.\n"},
        {{p0, p180, "2", "1", "0.5", "0.5"}, "bad slice range.\n"},
        {{dir / "one.bin", p180, "-1", "2", "0.5", "0.5"},
         dir / "one.bin : bad projection image size.\n"},
        {{dir / "huge.bin", p180, "0.5", "0.5"}, "no allocatable memory for projection image.\n"},
        {{dir / "huge.bin", p180, "0", "9", "0.5", "0.5"},
         "no allocatable memory for projection image.\n"},
        {{dir / "short0.bin", p180, "0.5", "0.5"},
         dir / "short0.bin : projection image data read error.\n"},
        {{p0, dir / "short180.bin", "0.5", "0.5"},
         dir / "short180.bin : projection image data read error.\n"},
        {{dir / "short0.bin", dir / "empty.bin", "0.5", "0.5"},
         dir / "short0.bin : projection image data read error.\n"},
        {{p0, dir / "empty.bin", "0.5", "0.5"},
         dir / "empty.bin : projection image size not match.\n"},
        {{p0, dir / "one.bin", "0.5", "0.5"}, dir / "one.bin : projection image size not match.\n"},
        {{p0, dir / "other.bin", "0.5", "0.5"},
         dir / "other.bin : projection image size not match.\n"},
        {{p0, dir / "taller.bin", "0.5", "0.5"},
         dir / "taller.bin : projection image size not match.\n"},
        {{dir / "nan.bin", p180, "0.5", "0.5"},
         dir / "nan.bin : projection image data not finite.\n"},
        {{p0, dir / "inf.bin", "0.5", "0.5"},
         dir / "inf.bin : projection image data not finite.\n"},
        // The 0-degree data is checked before the 180-degree header is read.
        {{dir / "nan.bin", dir / "empty.bin", "0.5", "0.5"},
         dir / "nan.bin : projection image data not finite.\n"},
        {{p0, p180, "0.5", "0.5", dir / "no/such/dir/t.txt"},
         dir / "no/such/dir/t.txt : file not open.\n"},
        // A skipped projection that ends early, both stacks on standard input.
        {{"-", "-", "0.5", "0.5"},
         "- : projection image data read error.\n",
         XpFile(w, h, 3, std::vector<double>(2 * w * h, 1.0))},
        {{"-", "-", "0.5", "0.5"},
         "- : projection image size not match.\n",
         XpFile(w, h, 1, std::vector<double>(w * h, 1.0)) + "7\t3\t1\n"},
        // The line is cut to 2047 characters, the path giving way to the message.
        {{long_path, p180, "0.5", "0.5"},
         long_path.substr(0, 2047 - 35) + " : projection image file not found.\n"},
    };
    for (const Case& c : cases) {
        Result r = RunTool("axisfind", c.args, c.input);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << c.err;
    }
    EXPECT_FALSE(FileExists(dir / "t.txt"));
}

TEST(Axisfind, FailedWrites) {
    TempDir dir;
    const int w = 6, h = 3;
    WriteFile(dir / "0.bin", XpFile(w, h, 1, Projection0(w, h)));
    WriteFile(dir / "180.bin", XpFile(w, h, 1, Projection180(w, h, 5, 0)));
    const std::string args = dir / "0.bin " + dir / "180.bin 0.5 0.5";
    struct Case {
        std::string command, err;
    } cases[] = {
        {"axisfind " + args + " /dev/full", "/dev/full : data write error.\n"},
        {"axisfind " + args + " -table >/dev/full", "-table : data write error.\n"},
        {"axisfind " + args + " >/dev/full", "data write error.\n"},
    };
    for (const Case& c : cases) {
        Result r = Shell(c.command);
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_EQ(r.err, c.err) << c.command;
    }
}

#ifndef UNDER_ASAN
TEST(Axisfind, GridBeyondMemory) {
    // 1024 x 1024 projections take 16 MB; the window of 0.9 across needs a
    // grid of 2048 x 2048 complex values, 64 MB, which the address-space
    // limit denies.
    TempDir dir;
    const int w = 1024, h = 1024;
    std::vector<double> p(static_cast<size_t>(w) * h, 1.0);
    WriteFile(dir / "0.bin", ArrayFile(w, h, p));
    WriteFile(dir / "180.bin", ArrayFile(w, h, p));
    Result r = Shell("ulimit -v 60000 && axisfind 0.bin 180.bin 0.9 0.01", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "no allocatable memory for RMSD calculation.\n");
    EXPECT_EQ(r.out, "");
}
#endif

} // namespace
