// axisfit end to end: simulated scans with a known sub-pixel axis column,
// vertical shift and tilt (scansim's truth, through attenbuild as a user
// would make the projections), the report's layout, the edge and flat
// statuses, both projections on one stream, and the messages it shares
// with axisfind.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"

using namespace harness;

namespace {

// The 0- and 180-degree attenuation projections of a two-projection scan,
// as 0.xp and 180.xp in `dir`.
void MakePair(const TempDir& dir, const std::string& scan) {
    Result r = Shell("scansim s " + scan +
                         " >/dev/null && cd s && head -n 1 transmitted.tbl > first.tbl && "
                         "tail -n 1 transmitted.tbl > last.tbl && "
                         "attenbuild dark.tbl incident.tbl first.tbl ../0.xp && "
                         "attenbuild dark.tbl incident.tbl last.tbl ../180.xp",
                     dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
}

// The report's lines by label, each as its fields after the label; band
// lines in order under "band".
std::multimap<std::string, std::vector<std::string>> Fields(const std::string& report) {
    std::multimap<std::string, std::vector<std::string>> lines;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream items(line);
        std::string item;
        while (std::getline(items, item, '\t')) fields.push_back(item);
        lines.emplace(fields[0], std::vector<std::string>(fields.begin() + 1, fields.end()));
    }
    return lines;
}

double Number(const std::vector<std::string>& fields, size_t i) {
    return std::stod(fields.at(i));
}

// Tolerances from bench/axisfit at the simulator's counts, widened for
// these small detectors.
constexpr double kColumnTolerance = 0.05, kShiftTolerance = 0.1, kTiltTolerance = 0.1;

TEST(Axisfit, FindsTheSimulatedAxisShiftAndTilt) {
    struct Case {
        const char* scan;                // width height projections seed offset shift tilt
        std::vector<std::string> window; // {y1 y2} Rx Ry {bands}
        double column, shift, tilt;      // truth: column at the middle of the rows used
        int bands;
    } cases[] = {
        // (160 - 1) / 2 + 7.37
        {"160 96 2 3 7.37 1.6 0.4", {"0.3", "0.1"}, 86.87, 1.6, 0.4, 4},
        {"128 64 2 5 -5.81 -2.25 -0.3", {"0.3", "0.1", "3"}, 57.69, -2.25, -0.3, 3},
        // One band holds the tilt at 0: the scan has none.
        {"97 48 2 7 3.5 0.5 0", {"0.3", "0.1", "1"}, 51.5, 0.5, 0, 1},
        // Rows 10 .. 89 of 120: their middle row 49.5 lies 10 rows above the
        // detector's 59.5, where the axis is 10 tan(0.8 degrees) columns left.
        {"200 120 2 11 -12.3 2.7 0.8",
         {"10", "89", "0.3", "0.1", "2"},
         87.2 - 10 * std::tan(0.8 * std::numbers::pi / 180),
         2.7,
         0.8,
         2},
    };
    for (const Case& c : cases) {
        TempDir dir;
        MakePair(dir, c.scan);
        std::vector<std::string> args{dir / "0.xp", dir / "180.xp"};
        args.insert(args.end(), c.window.begin(), c.window.end());
        Result r = RunTool("axisfit", args);
        ASSERT_EQ(r.status, 0) << c.scan;
        EXPECT_EQ(r.err, "") << c.scan;
        auto lines = Fields(r.out);
        ASSERT_EQ(lines.count("axis"), 1u) << r.out;
        ASSERT_EQ(lines.count("band"), size_t(c.bands)) << r.out;
        const auto axis = lines.find("axis")->second, shift = lines.find("shift")->second;
        const auto tilt = lines.find("tilt")->second;
        EXPECT_EQ(axis.at(2), "ok") << c.scan;
        EXPECT_NEAR(Number(axis, 0), c.column, kColumnTolerance) << c.scan;
        EXPECT_NEAR(Number(shift, 0), c.shift, kShiftTolerance) << c.scan;
        EXPECT_NEAR(Number(tilt, 0), c.tilt, kTiltTolerance) << c.scan;
        for (const auto& sigma : {axis.at(1), shift.at(1)}) EXPECT_GT(std::stod(sigma), 0);
        EXPECT_EQ(tilt.at(1) == "nan", c.bands == 1) << c.scan;
        // Bands cover the rows in order, nearly equal, each on the same axis.
        const double degrees = c.tilt * std::numbers::pi / 180;
        int width, height;
        std::istringstream(c.scan) >> width >> height;
        const int y1 = c.window.size() == 5 ? std::stoi(c.window[0]) : 0;
        const int y2 = c.window.size() == 5 ? std::stoi(c.window[1]) : height - 1;
        int next = y1;
        for (auto [band, end] = lines.equal_range("band"); band != end; ++band) {
            const auto& b = band->second;
            EXPECT_EQ(std::stoi(b.at(0)), next) << r.out;
            next = std::stoi(b.at(1)) + 1;
            const double middle = (Number(b, 0) + Number(b, 1) - y1 - y2) / 2;
            EXPECT_NEAR(Number(b, 2), c.column + middle * std::tan(degrees), 5 * kColumnTolerance)
                << r.out;
            EXPECT_NEAR(Number(b, 3), c.shift, 5 * kShiftTolerance) << r.out;
        }
        EXPECT_EQ(next, y2 + 1) << r.out;
    }
}

TEST(Axisfit, EdgeWhenTheAxisLiesOutsideTheWindow) {
    TempDir dir;
    MakePair(dir, "128 48 2 4 10.25 0 0");
    // The axis needs a shift of 2 * 10.25 = 20.5 columns; Rx = 0.1 searches 12.
    Result r = RunTool("axisfit", {dir / "0.xp", dir / "180.xp", "0.1", "0.1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Fields(r.out).find("axis")->second.at(2), "edge") << r.out;
    // Wider, the same pair is answered.
    r = RunTool("axisfit", {dir / "0.xp", dir / "180.xp", "0.25", "0.1"});
    auto axis = Fields(r.out).find("axis")->second;
    EXPECT_EQ(axis.at(2), "ok") << r.out;
    EXPECT_NEAR(Number(axis, 0), 63.5 + 10.25, kColumnTolerance);
}

// A single row tells the column alone: the shift stays the map's (0 for a
// one-row window) and one band holds the tilt.
TEST(Axisfit, OneRowFitsTheColumnAlone) {
    TempDir dir;
    MakePair(dir, "128 48 2 4 -6.3 0 0");
    Result r = RunTool("axisfit", {dir / "0.xp", dir / "180.xp", "20", "20", "0.3", "0.5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto lines = Fields(r.out);
    EXPECT_NEAR(Number(lines.find("axis")->second, 0), 63.5 - 6.3, kColumnTolerance) << r.out;
    EXPECT_EQ(lines.find("shift")->second, (std::vector<std::string>{"0.0000", "nan"}));
    EXPECT_EQ(lines.find("tilt")->second, (std::vector<std::string>{"0.0000", "nan"}));
    EXPECT_EQ(lines.count("band"), 1u);
}

// Constant projections deviate by 0 at every shift: no distinct minimum.
// The answer is the map's first least point, the corner (-3, -2); nothing
// is fitted, so every band's numbers are nan.
TEST(Axisfit, FlatWhenNothingStandsOut) {
    Result r = RunTool("axisfit", {"-", "-", "0.3", "0.5", "2"},
                       ArrayFile(10, 4, std::vector<double>(40, 5.0)) +
                           ArrayFile(10, 4, std::vector<double>(40, 5.0)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "axis\t3.0000\tnan\tflat\nshift\t-2.0000\tnan\ntilt\t0.0000\tnan\n"
                     "band\t0\t1\tnan\tnan\tnan\tnan\n"
                     "band\t2\t3\tnan\tnan\tnan\tnan\n");
}

TEST(Axisfit, BothProjectionsOnOneStream) {
    TempDir dir;
    MakePair(dir, "96 32 2 6 -4.4 1.2 0.5");
    const std::string expected =
        RunTool("axisfit", {dir / "0.xp", dir / "180.xp", "0.3", "0.2"}).out;
    ASSERT_NE(expected, "");
    // The whole stack of three (the first projection, then two more that
    // are skipped), then the 180-degree projection.
    const std::string p0 = ReadFile(dir / "0.xp"), p180 = ReadFile(dir / "180.xp");
    const std::string samples = p0.substr(p0.find('\n') + 1);
    const std::string stack = "96\t32\t3\n" + samples + samples + samples;
    Result r = RunTool("axisfit", {"-", "-", "0.3", "0.2"}, stack + p180);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
    r = Shell("cat 0.xp 180.xp | axisfit - - 0.3 0.2", dir.path());
    EXPECT_EQ(r.out, expected);
}

TEST(Axisfit, Errors) {
    TempDir dir;
    const int w = 6, h = 3;
    std::vector<double> data(w * h);
    for (int i = 0; i < w * h; ++i) data[i] = std::sin(0.7 * i);
    std::vector<double> nan_data = data;
    nan_data[7] = std::nan("");
    WriteFile(dir / "0.bin", XpFile(w, h, 1, data));
    WriteFile(dir / "180.bin", XpFile(w, h, 1, data));
    WriteFile(dir / "empty.bin", "");
    WriteFile(dir / "text.bin", "six three\n");
    WriteFile(dir / "short.bin", XpFile(w, h, 1, data).substr(0, 40));
    WriteFile(dir / "other.bin", XpFile(w + 1, h, 1, std::vector<double>((w + 1) * h)));
    WriteFile(dir / "nan.bin", XpFile(w, h, 1, nan_data));
    const std::string p0 = dir / "0.bin", p180 = dir / "180.bin";
    const std::string usage = "usage : axisfit 0.bin 180.bin {y1 y2} Rx Ry {bands}\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
        std::string input = "";
    } cases[] = {
        {{}, usage},
        {{p0, p180, "0.5"}, usage},
        {{p0, p180, "0", "2", "0.5", "0.5", "2", "extra"}, usage},
        {{p0, p180, "0", "0.5"}, "bad distance ratio.\n"},
        {{p0, p180, "0.5", "1"}, "bad distance ratio.\n"},
        {{p0, p180, "nan", "0.5"}, "bad distance ratio.\n"},
        {{p0, p180, "0", "2", "1.5", "0.5", "2"}, "bad distance ratio.\n"},
        // Ratios and the band count are checked before any file is opened.
        {{dir / "missing.bin", p180, "2", "0.5"}, "bad distance ratio.\n"},
        {{dir / "missing.bin", p180, "0.5", "0.5", "0"}, "bad band count.\n"},
        {{p0, p180, "0.5", "0.5", "-2"}, "bad band count.\n"},
        // A band count that is not a whole number is another form of the
        // command line: axisfind's map table in its place, say.
        {{p0, p180, "0.5", "0.5", "x"}, usage},
        {{p0, p180, "0.25", "0.2", "deviation.txt"}, usage},
        {{dir / "missing.bin", p180, "0", "2", "0.5", "0.5", "2.5"}, usage},
        {{p0, p180, "0.5", "0.5", ""}, usage},
        // More bands than rows: 3 rows here, 2 in the second.
        {{p0, p180, "0.5", "0.5", "4"}, "bad band count.\n"},
        {{p0, p180, "1", "2", "0.5", "0.5", "3"}, "bad band count.\n"},
        {{dir / "missing.bin", p180, "0.5", "0.5"},
         dir / "missing.bin : projection image file not found.\n"},
        {{p0, dir / "missing.bin", "0.5", "0.5"},
         dir / "missing.bin : projection image file not found.\n"},
        {{dir / "empty.bin", p180, "0.5", "0.5"}, dir / "empty.bin : bad projection image size.\n"},
        {{dir / "text.bin", p180, "0.5", "0.5"}, dir / "text.bin : bad projection image size.\n"},
        {{p0, p180, "-1", "2", "0.5", "0.5"}, "bad slice range.\n"},
        {{p0, p180, "2", "1", "0.5", "0.5"}, "bad slice range.\n"},
        {{dir / "short.bin", p180, "0.5", "0.5"},
         dir / "short.bin : projection image data read error.\n"},
        {{p0, dir / "other.bin", "0.5", "0.5"},
         dir / "other.bin : projection image size not match.\n"},
        {{dir / "nan.bin", p180, "0.5", "0.5"},
         dir / "nan.bin : projection image data not finite.\n"},
        {{"-", "-", "0.5", "0.5"},
         "- : projection image data read error.\n",
         XpFile(w, h, 3, std::vector<double>(2 * w * h, 1.0))},
        {{"-", "-", "0.5", "0.5"},
         "- : projection image size not match.\n",
         XpFile(w, h, 1, data) + "7\t3\t1\n"},
    };
    for (const Case& c : cases) {
        Result r = RunTool("axisfit", c.args, c.input);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << c.err;
    }
    // Standard output on an input, and a failed write.
    Result r = Shell("axisfit 0.bin 180.bin 0.5 0.5 >>0.bin", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "input and output are the same file.\n");
    r = Shell("axisfit 0.bin 180.bin 0.5 0.5 >/dev/full", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "data write error.\n");
}

} // namespace
