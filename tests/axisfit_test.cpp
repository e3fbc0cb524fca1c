// axisfit end to end: simulated scans with a known sub-pixel axis column,
// vertical shift and tilt (scansim's truth, through attenbuild as a user
// would make the projections), the report's layout, the edge and flat
// statuses, both projections on one stream, and the messages it shares
// with axisfind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

// The truth scansim wrote: axis column at the detector's middle row, shift
// in rows, tilt in degrees.
struct Truth {
    double column, shift, tilt;
};

Truth ReadTruth(const TempDir& dir) {
    std::istringstream in(ReadFile(dir / "s/truth.txt"));
    std::string word;
    Truth t{};
    in >> word >> word >> t.column >> word >> t.shift >> word >> t.tilt;
    return t;
}

// A report set beside the truth: its status, and its column, shift and
// tilt errors with its own 1-sigma values. The column is the truth's at
// the middle of the rows used: y1 and y2 when the window gives them.
struct Answer {
    std::string status;
    double errors[3], sigmas[3];
};

Answer Judge(const std::string& report, const Truth& truth, int height,
             const std::vector<std::string>& window) {
    auto lines = Fields(report);
    const auto axis = lines.find("axis")->second, shift = lines.find("shift")->second;
    const auto tilt = lines.find("tilt")->second;
    const bool rows_given = window.size() >= 4;
    const double middle =
        rows_given ? (std::stoi(window[0]) + std::stoi(window[1])) / 2.0 : (height - 1) / 2.0;
    const double column = truth.column + (middle - (height - 1) / 2.0) *
                                             std::tan(truth.tilt * std::numbers::pi / 180);
    return {
        axis.at(2),
        {Number(axis, 0) - column, Number(shift, 0) - truth.shift, Number(tilt, 0) - truth.tilt},
        {Number(axis, 1), Number(shift, 1), Number(tilt, 1)}};
}

// An answer that says ok is true: within 4 of its own sigmas in C, S and
// T, and near the truth. Wide detectors, short ones, tilts of several
// degrees, windows nearly as wide as the detector and a narrow row range.
TEST(Axisfit, AnOkAnswerLiesWithinFourSigmas) {
    struct Case {
        const char* scan; // width height projections seed offset shift tilt
        std::vector<std::string> window;
    } cases[] = {
        {"2048 128 2 5 3.3 0.7 1", {"0.25", "0.2"}},
        {"2048 128 2 6 -7.9 -0.6 4", {"0.25", "0.2"}},
        {"1024 64 2 8 12.2 1.1 -2", {"0.25", "0.2"}},
        {"512 32 2 7 4.1 0.5 -2", {"0.25", "0.2"}},
        {"256 256 2 3 7.37 1.6 0.4", {"0.9", "0.2"}},
        {"256 256 2 3 7.37 1.6 0.4", {"0.8", "0.8"}},
        {"256 256 2 3 7.37 1.6 0.4", {"120", "136", "0.25", "0.2"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        MakePair(dir, c.scan);
        const Truth truth = ReadTruth(dir);
        std::vector<std::string> args{dir / "0.xp", dir / "180.xp"};
        args.insert(args.end(), c.window.begin(), c.window.end());
        Result r = RunTool("axisfit", args);
        ASSERT_EQ(r.status, 0) << c.scan;
        int height;
        std::istringstream(c.scan) >> height >> height;
        const Answer answer = Judge(r.out, truth, height, c.window);
        const std::string what = std::string(c.scan) + " " + c.window.back() + "\n" + r.out;
        EXPECT_EQ(answer.status, "ok") << what;
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::fabs(answer.errors[k]), 4 * answer.sigmas[k]) << k << " " << what;
        EXPECT_NEAR(answer.errors[0], 0, kColumnTolerance) << what;
        EXPECT_NEAR(answer.errors[1], 0, kShiftTolerance) << what;
        EXPECT_NEAR(answer.errors[2], 0, kTiltTolerance) << what;
    }
}

// Rows that show only the top or the bottom edge of the sample: turning the
// views about the axis moves that curved edge much as moving the column
// does, and an answer may lie pixels and degrees off along that trade.
// Whatever the status, ok must be true: within 4 of its own sigmas. Rows
// that take in the body beyond the edge still tell the column, and so does
// one band (the tilt held at 0, the untilted scan's truth).
TEST(Axisfit, EdgeOnlyRowsAreOkOnlyWhenTrue) {
    struct Case {
        const char* scan; // width height projections seed offset shift tilt
        std::vector<std::string> window;
        bool ok; // whether the rows tell the column
    } cases[] = {
        // The sample's body spans rows 30 .. 225 of 256, 23 .. 168 of 192.
        {"256 256 2 3 7.37 1.6 0.4", {"15", "40", "0.25", "0.2"}, false},
        {"256 256 2 3 7.37 1.6 0.4", {"215", "230", "0.25", "0.2"}, false},
        {"256 256 2 3 7.37 1.6 0.4", {"30", "76", "0.25", "0.2"}, true},
        {"256 256 2 11 3.1 0.3 0", {"15", "40", "0.25", "0.2"}, false},
        {"256 256 2 11 3.1 0.3 0", {"215", "240", "0.25", "0.2"}, false},
        {"256 256 2 11 3.1 0.3 0", {"15", "40", "0.25", "0.2", "1"}, true},
        {"384 192 2 13 15.5 -2 -2.5", {"11", "30", "0.25", "0.2"}, false},
        {"384 192 2 13 15.5 -2 -2.5", {"23", "57", "0.25", "0.2"}, true},
    };
    std::map<std::string, TempDir> scans;
    for (const Case& c : cases) {
        if (!scans.count(c.scan)) MakePair(scans[c.scan], c.scan);
        const TempDir& dir = scans[c.scan];
        const Truth truth = ReadTruth(dir);
        std::vector<std::string> args{dir / "0.xp", dir / "180.xp"};
        args.insert(args.end(), c.window.begin(), c.window.end());
        Result r = RunTool("axisfit", args);
        ASSERT_EQ(r.status, 0) << c.scan;
        int height;
        std::istringstream(c.scan) >> height >> height;
        const Answer answer = Judge(r.out, truth, height, c.window);
        const std::string what =
            std::string(c.scan) + " rows " + c.window[0] + " " + c.window[1] + "\n" + r.out;
        EXPECT_EQ(answer.status == "ok", c.ok) << what;
        if (answer.status != "ok") continue;
        const int fitted = c.window.size() == 5 && c.window[4] == "1" ? 2 : 3;
        for (int k = 0; k < fitted; ++k)
            EXPECT_LE(std::fabs(answer.errors[k]), 4 * answer.sigmas[k]) << k << " " << what;
    }
}

// A smooth pattern of Gaussian spots at places a fixed generator draws,
// over a detector of up to 160 x 56 pixels.
double Spots(double x, double y) {
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / double(1 << 24);
    };
    double value = 0;
    for (int i = 0; i < 80; ++i) {
        const double cx = next() * 160 - 16, cy = next() * 56 - 12, weight = next() + 0.2;
        value += weight * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / 18);
    }
    return value;
}

// A pair whose 180-degree projection is the 0-degree one reflected across
// the untilted axis at `column` (file column k holding the value at
// 2 column - k), with `offset` added; `row_of` picks the row of the
// pattern each detector row shows.
struct SpotPair {
    std::string p0, p180;
};

SpotPair MakeSpotPair(int width, int height, double column, double offset,
                      double (*row_of)(int) = nullptr) {
    std::vector<double> v0, v180;
    for (int y = 0; y < height; ++y) {
        const double row = row_of ? row_of(y) : y;
        for (int x = 0; x < width; ++x) v0.push_back(Spots(x, row));
        for (int k = 0; k < width; ++k) v180.push_back(Spots(2 * column - k, row) + offset);
    }
    return {XpFile(width, height, 1, v0), XpFile(width, height, 1, v180)};
}

double RowTen(int) {
    return 10;
}

// Rows 0 to 15 show nothing; the spots start below.
double BlankTop(int y) {
    return y < 16 ? -100 : y;
}

// The pattern continues beyond the detector: the views match exactly at
// the axis however little they share there. Reflected across column
// 114.7 of 128, the views share a fifth of what the centred window
// shares: the answer is found, and flagged. Across column 70.2 they share
// more than four fifths.
TEST(Axisfit, OverlapWhenTheAnswerSharesTooLittle) {
    struct Case {
        double column;
        const char* status;
    } cases[] = {{114.7, "overlap"}, {70.2, "ok"}};
    for (const Case& c : cases) {
        TempDir dir;
        const SpotPair pair = MakeSpotPair(128, 32, c.column, 0);
        WriteFile(dir / "0.xp", pair.p0);
        WriteFile(dir / "180.xp", pair.p180);
        Result r = RunTool("axisfit", {dir / "0.xp", dir / "180.xp", "0.9", "0.2"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const auto axis = Fields(r.out).find("axis")->second;
        EXPECT_EQ(axis.at(2), c.status) << r.out;
        EXPECT_NEAR(Number(axis, 0), c.column, 0.01) << r.out;
    }
}

// Every row alike: nothing tells the vertical shift, and the fit cannot
// settle. The answer is the least point found before the fit (no shift,
// as the window searches none), with nan for every 1-sigma.
TEST(Axisfit, NoFitWhenTheStepsCannotSettle) {
    TempDir dir;
    const SpotPair pair = MakeSpotPair(128, 32, 66.3, 0, RowTen);
    WriteFile(dir / "0.xp", pair.p0);
    WriteFile(dir / "180.xp", pair.p180);
    Result r = RunTool("axisfit", {dir / "0.xp", dir / "180.xp", "0.3", "0.01"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto lines = Fields(r.out);
    const auto axis = lines.find("axis")->second, shift = lines.find("shift")->second;
    EXPECT_EQ(axis.at(2), "nofit") << r.out;
    EXPECT_NEAR(Number(axis, 0), 66.3, 1.5) << r.out;
    EXPECT_EQ(axis.at(1), "nan");
    EXPECT_EQ(shift, (std::vector<std::string>{"0.0000", "nan"})) << r.out;
    EXPECT_EQ(lines.find("tilt")->second.at(1), "nan") << r.out;
}

// Data far beyond the range of floats, or on a base far above their
// variations, fit as the data themselves do.
TEST(Axisfit, LargeAndOffsetDataFitAlike) {
    TempDir dir;
    MakePair(dir, "160 96 2 3 7.37 1.6 0.4");
    const std::string p0 = ReadFile(dir / "0.xp"), p180 = ReadFile(dir / "180.xp");
    const Result plain = RunTool("axisfit", {dir / "0.xp", dir / "180.xp", "0.25", "0.2"});
    ASSERT_EQ(Fields(plain.out).find("axis")->second.at(2), "ok") << plain.out;
    struct Case {
        double scale, base;
    } cases[] = {{1e100, 0}, {1e30, 0}, {1, 1e8}, {-1e120, 3e120}};
    for (const Case& c : cases) {
        for (const std::string* file : {&p0, &p180}) {
            const size_t header = file->find('\n') + 1;
            std::vector<double> samples = BytesToDoubles(file->substr(header));
            for (double& v : samples) v = c.scale * v + c.base;
            WriteFile(dir / (file == &p0 ? "big0.xp" : "big180.xp"),
                      file->substr(0, header) + DoubleBytes(samples));
        }
        Result r = RunTool("axisfit", {dir / "big0.xp", dir / "big180.xp", "0.25", "0.2"});
        EXPECT_EQ(r.status, 0) << c.scale;
        EXPECT_EQ(r.err, "") << c.scale;
        auto lines = Fields(r.out), expected = Fields(plain.out);
        for (const char* label : {"axis", "shift", "tilt"}) {
            const auto got = lines.find(label)->second, want = expected.find(label)->second;
            EXPECT_NEAR(Number(got, 0), Number(want, 0), 2e-3) << c.scale << " " << r.out;
            EXPECT_NEAR(Number(got, 1), Number(want, 1), 2e-3) << c.scale << " " << r.out;
        }
        EXPECT_EQ(lines.find("axis")->second.at(2), "ok") << r.out;
    }
}

// Band lines: first and last row, column, shift, deviation and the
// column's 1-sigma; all four nan for a band whose rows show nothing to
// fit (rows 0 to 7, more than a pixel's reach from the spots). The
// deviation is that of the views' 2 x 2 box means where the fit ends:
// reflected across a half column, each view is moved by whole pixels and
// they match but for the fit's last ten-thousandths.
TEST(Axisfit, BandLinesGiveTheColumnsSigmaAndNanWhereNothingFits) {
    TempDir dir;
    const SpotPair pair = MakeSpotPair(128, 32, 60.5, 0, BlankTop);
    WriteFile(dir / "0.xp", pair.p0);
    WriteFile(dir / "180.xp", pair.p180);
    Result r = RunTool("axisfit", {dir / "0.xp", dir / "180.xp", "0.25", "0.2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto lines = Fields(r.out);
    ASSERT_EQ(lines.count("band"), 4u) << r.out;
    auto [band, bands_end] = lines.equal_range("band");
    EXPECT_EQ(band->second, (std::vector<std::string>{"0", "7", "nan", "nan", "nan", "nan"}))
        << r.out;
    // Rows 8 to 15 reach the spots below them; the last two bands hold them.
    for (++ ++band; band != bands_end; ++band) {
        const auto& b = band->second;
        ASSERT_EQ(b.size(), 6u) << r.out;
        EXPECT_NEAR(Number(b, 2), 60.5, 1e-3) << r.out;
        EXPECT_LE(Number(b, 4), 5e-4) << r.out;
        EXPECT_GT(Number(b, 5), 0) << r.out;
        EXPECT_LT(Number(b, 5), 0.01) << r.out;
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
    // A claim no file can hold is short all the same.
    WriteFile(dir / "huge.bin",
              "2147483647\t2147483647\t1\n" + DoubleBytes(std::vector<double>(10)));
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
        {{dir / "huge.bin", p180, "0.5", "0.5"},
         dir / "huge.bin : projection image data read error.\n"},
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
