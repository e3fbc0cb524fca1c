// scansim end to end: the files of a scan as a detector writes them, read
// back byte by byte here; the noise and drifts of the detector; and the
// geometry (axis column, vertical shift) measured from the frames with
// centres of mass, independently of the suite's tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/harness.h"

using namespace harness;

namespace {

unsigned U16(const std::string& b, size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

int32_t I32(const std::string& b, size_t at) {
    return static_cast<int32_t>(U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16);
}

struct Frame {
    std::string comment;
    unsigned width, height;
    std::vector<double> counts; // row by row
};

// Splits a HIS file of 16-bit frames into its frames, checking every header.
std::vector<Frame> ReadHis(const std::string& path, int frames) {
    std::string b = ReadFile(path);
    std::vector<Frame> out;
    size_t at = 0;
    for (int f = 0; f < frames; ++f) {
        EXPECT_GE(b.size(), at + 64) << path;
        if (b.size() < at + 64) break;
        EXPECT_EQ(b.substr(at, 2), "IM") << path;
        EXPECT_EQ(U16(b, at + 12), 2u) << path;     // 16-bit pixels
        EXPECT_EQ(I32(b, at + 14), frames) << path; // one group of all frames
        EXPECT_EQ(U16(b, at + 18), 0u) << path;     // no group after it
        Frame frame{"", U16(b, at + 4), U16(b, at + 6), {}};
        size_t comment = U16(b, at + 2), pixels = 2 * size_t{frame.width} * frame.height;
        EXPECT_GE(b.size(), at + 64 + comment + pixels) << path;
        if (b.size() < at + 64 + comment + pixels) break;
        frame.comment = b.substr(at + 64, comment);
        for (size_t i = 0; i < pixels; i += 2)
            frame.counts.push_back(U16(b, at + 64 + comment + i));
        out.push_back(frame);
        at += 64 + comment + pixels;
    }
    EXPECT_EQ(at, b.size()) << path << ": bytes after the last frame";
    return out;
}

double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / v.size();
}

// The comment text up to its first zero byte.
std::string Text(const std::string& comment) {
    return comment.substr(0, comment.find('\0'));
}

std::set<std::string> Files(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST(Scansim, Errors) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    const std::string usage =
        "usage : scansim OUTDIR {width height projections seed {offset shift tilt}} {tiff|h5}\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{dir / "a", "64"}, usage},
        {{dir / "a", "64", "16", "2"}, usage},
        {{dir / "a", "64", "16", "2", "1", "x"}, usage},
        {{dir / "a", "TIFF"}, usage},
        {{dir / "a", "64", "16", "2", "1", "tif"}, usage},
        {{dir / "a", "64", "16", "2", "1", "tiff", "tiff"}, usage},
        {{dir / "a", "63", "16", "2", "1", "tiff"}, "bad scan size.\n"},
        {{dir / "a", "64", "16", "2", "1", "0", "0"}, usage},
        {{dir / "a", "64", "16", "2", "1", "0", "0", "0", "x"}, usage},
        // The axis within a quarter of the width from the centre, the shift
        // within an eighth of the rows, the tilt within 5 degrees.
        {{dir / "a", "64", "16", "2", "1", "16.5", "0", "0"}, "bad scan geometry.\n"},
        {{dir / "a", "64", "16", "2", "1", "0", "-2.5", "0"}, "bad scan geometry.\n"},
        {{dir / "a", "64", "16", "2", "1", "0", "0", "5.1"}, "bad scan geometry.\n"},
        {{dir / "a", "64", "16", "2", "1", "nan", "0", "0"}, "bad scan geometry.\n"},
        {{dir / "a", "63", "16", "2", "1", "0", "0", "0"}, "bad scan size.\n"},
        {{dir / "a", "64", "16", "2", "1", "0", "0", "5.1", "tiff"}, "bad scan geometry.\n"},
        {{dir / "a", "63", "16", "2", "1"}, "bad scan size.\n"},
        {{dir / "a", "4097", "16", "2", "1"}, "bad scan size.\n"},
        {{dir / "a", "64", "15", "2", "1"}, "bad scan size.\n"},
        {{dir / "a", "64", "4097", "2", "1"}, "bad scan size.\n"},
        {{dir / "a", "64", "16", "1", "1"}, "bad scan size.\n"},
        {{dir / "a", "64", "16", "10001", "1"}, "bad scan size.\n"},
        {{dir / "a", "abc", "16", "2", "1"}, "bad scan size.\n"},
        {{dir / "file", "64", "16", "2", "1"}, dir / "file" + " : folder not created.\n"},
        {{dir / "file/sub", "64", "16", "2", "1"}, dir / "file/sub" + " : folder not created.\n"},
    };
    for (const Case& c : cases) {
        Result r = RunTool("scansim", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(FileExists(dir / "a"));
}

// OUTDIR is created with any folders missing above it; one starting with
// '-' is refused before anything is written, and --help alone is help.
TEST(Scansim, OutputFolder) {
    TempDir dir;
    Result r = Shell("scansim no/such/scan 64 16 2 1 tiff", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / "no/such/scan/truth.txt"), "truth axis 39 shift 2 tilt 0\n");
    EXPECT_TRUE(FileExists(dir / "no/such/scan/proj_0001.tif"));
    r = Shell("scansim no/such/scan/ 64 16 2 1", dir.path()); // into an existing folder
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(dir / "no/such/scan/proj_0001.his"));

    std::filesystem::create_directory(dir / "empty");
    for (const char* command : {"scansim --help tiff", "scansim - tiff", "scansim -h 64 16 2 1",
                                "scansim -s 64 16 2 1 0 0 0 tiff"}) {
        r = Shell(command, dir / "empty");
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "bad output folder.\n") << command;
        EXPECT_EQ(r.out, "") << command;
    }
    EXPECT_EQ(Files(dir / "empty"), std::set<std::string>{});
    r = Shell("scansim --help", dir / "empty");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage : scansim OUTDIR", 0), 0u) << r.out;
}

// The page lists every message scansim prints, each as printed, and says how
// each number is read.
TEST(Scansim, ManPageGivesItsMessagesAndNumbers) {
    if (Shell("command -v man > /dev/null").status != 0) GTEST_SKIP() << "man is not installed";
    const std::string page_path =
        std::filesystem::path(FIXTURE_DIR).parent_path().parent_path() / "man/scansim.1";
    const Result page = Shell("LC_ALL=C MANWIDTH=200 man -l '" + page_path + "'");
    ASSERT_EQ(page.status, 0) << page.err;
    std::istringstream lines(page.out);
    std::set<std::string> listed; // the lines of the page, without their indent
    for (std::string line; std::getline(lines, line);)
        listed.insert(line.substr(std::min(line.find_first_not_of(' '), line.size())));
    for (const char* message :
         {"bad output folder.", "bad scan geometry.", "bad scan size.", "data write error.",
          "path : folder not created.", "path : file not open.", "path : data write error."}) {
        EXPECT_TRUE(listed.count(message)) << message;
        EXPECT_EQ(page.out.find(message + std::string(".")), std::string::npos) << message;
    }
    EXPECT_NE(page.out.find("offset, shift and tilt as atof(3)"), std::string::npos);
}

TEST(Scansim, UnwritableFileAndClosedOutput) {
    TempDir dir;
    std::filesystem::create_directory(dir / "s");
    std::filesystem::create_directory(dir / "s/dark.tbl"); // a folder where a table goes
    Result r = RunTool("scansim", {dir / "s", "64", "16", "2", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir / "s/dark.tbl" + " : file not open.\n");
    r = Shell("scansim t 64 16 2 1 >&-", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "data write error.\n");
}

TEST(Scansim, WritesTheFilesOfAScan) {
    TempDir dir;
    Result r = RunTool("scansim", {dir / "s", "64", "16", "3", "5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // (64 - 1) / 2 + 7.5 = 39; the sample rises by two rows.
    EXPECT_EQ(r.out, "scan of 64 x 16 pixels, 3 projections from 0 to 180 degrees, seed 5\n"
                     "truth axis 39 shift 2 tilt 0\n");
    EXPECT_EQ(ReadFile(dir / "s/truth.txt"), "truth axis 39 shift 2 tilt 0\n");
    EXPECT_EQ(Files(dir / "s"),
              (std::set<std::string>{"dark.tbl", "incident.tbl", "transmitted.tbl", "truth.txt",
                                     "dark_start.his", "dark_end.his", "incident_start.his",
                                     "incident_end.his", "proj_0000.his", "proj_0001.his",
                                     "proj_0002.his"}));
    // Projections one second apart from 10 s; incident and dark bursts 5 and
    // 10 s after the last one.
    // Bursts are listed with every frame.
    EXPECT_EQ(ReadFile(dir / "s/dark.tbl"), "dark_start.his:* 0.000\ndark_end.his:* 22.000\n");
    EXPECT_EQ(ReadFile(dir / "s/incident.tbl"),
              "incident_start.his:* 5.000\nincident_end.his:* 17.000\n");
    EXPECT_EQ(ReadFile(dir / "s/transmitted.tbl"),
              "proj_0000.his 10.000\nproj_0001.his 11.000\nproj_0002.his 12.000\n");

    struct Burst {
        const char* file;
        int frames;
        const char* first_comment;
    } bursts[] = {
        {"dark_start.his", 4, "scansim dark frame 1/4 t=0.000 s exposure 0.5 s"},
        {"incident_start.his", 4, "scansim incident frame 1/4 t=5.000 s exposure 0.5 s"},
        {"proj_0001.his", 1, "scansim projection frame 1/1 t=11.000 s exposure 0.5 s"},
        {"incident_end.his", 4, "scansim incident frame 1/4 t=17.000 s exposure 0.5 s"},
        {"dark_end.his", 4, "scansim dark frame 1/4 t=22.000 s exposure 0.5 s"},
    };
    for (const Burst& b : bursts) {
        std::vector<Frame> frames = ReadHis(dir / ("s/" + std::string(b.file)), b.frames);
        ASSERT_EQ(frames.size(), size_t(b.frames)) << b.file;
        EXPECT_EQ(Text(frames[0].comment), b.first_comment);
        for (const Frame& f : frames) {
            EXPECT_EQ(f.comment.size(), 96u);
            EXPECT_EQ(f.width, 64u);
            EXPECT_EQ(f.height, 16u);
        }
    }
    EXPECT_EQ(Text(ReadHis(dir / "s/dark_end.his", 4)[3].comment),
              "scansim dark frame 4/4 t=23.500 s exposure 0.5 s");

    // frameinfo walks a burst as one group and its total is the file size.
    Result walk = RunTool("frameinfo", {dir / "s/dark_start.his"});
    EXPECT_EQ(walk.status, 0);
    EXPECT_EQ(walk.out, "64\t16\t2\n64\t16\t2\n64\t16\t2\n64\t16\t2\n");
    EXPECT_EQ(walk.err, std::to_string(4 * (64 + 96 + 2 * 64 * 16)) + "\n");
}

TEST(Scansim, SameSeedSameScan) {
    TempDir dir;
    ASSERT_EQ(RunTool("scansim", {dir / "a", "64", "16", "3", "9"}).status, 0);
    ASSERT_EQ(RunTool("scansim", {dir / "b", "64", "16", "3", "9"}).status, 0);
    ASSERT_EQ(RunTool("scansim", {dir / "c", "64", "16", "3", "10"}).status, 0);
    for (const std::string& name : Files(dir / "a")) {
        const std::string a = ReadFile(dir / ("a/" + name));
        EXPECT_EQ(a, ReadFile(dir / ("b/" + name))) << name;
        bool frames = name.ends_with(".his");
        EXPECT_EQ(a != ReadFile(dir / ("c/" + name)), frames) << name;
    }
}

// With "tiff" every frame file is a TIFF file holding the first frame of the
// HIS file of the same scan: read here through its directory and strip.
TEST(Scansim, TiffFramesHoldTheFirstHisFrame) {
    TempDir dir;
    ASSERT_EQ(RunTool("scansim", {dir / "h", "64", "16", "3", "9"}).status, 0);
    Result r = RunTool("scansim", {dir / "t", "64", "16", "3", "9", "tiff"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, RunTool("scansim", {dir / "x", "64", "16", "3", "9"}).out);
    EXPECT_EQ(ReadFile(dir / "t/dark.tbl"), "dark_start.tif 0.000\ndark_end.tif 22.000\n");
    EXPECT_EQ(ReadFile(dir / "t/transmitted.tbl"),
              "proj_0000.tif 10.000\nproj_0001.tif 11.000\nproj_0002.tif 12.000\n");
    for (const char* name :
         {"dark_start", "incident_start", "proj_0000", "proj_0002", "incident_end", "dark_end"}) {
        SCOPED_TRACE(name);
        const std::string b = ReadFile(dir / ("t/" + std::string(name) + ".tif"));
        ASSERT_GE(b.size(), 8u);
        EXPECT_EQ(b.substr(0, 4), std::string("II*\0", 4));
        // The directory's entries: tag -> (type, count, value field).
        std::map<unsigned, std::tuple<unsigned, uint32_t, uint32_t>> tags;
        const size_t ifd = static_cast<uint32_t>(I32(b, 4));
        for (unsigned e = 0; e < U16(b, ifd); ++e) {
            size_t at = ifd + 2 + 12 * e;
            unsigned type = U16(b, at + 2);
            uint32_t field = type == 3 ? U16(b, at + 8) : static_cast<uint32_t>(I32(b, at + 8));
            tags[U16(b, at)] = {type, static_cast<uint32_t>(I32(b, at + 4)), field};
        }
        EXPECT_EQ(I32(b, ifd + 2 + 12 * U16(b, ifd)), 0); // one image
        using T = std::tuple<unsigned, uint32_t, uint32_t>;
        EXPECT_EQ(tags[256], T(4, 1, 64));
        EXPECT_EQ(tags[257], T(4, 1, 16));
        EXPECT_EQ(tags[258], T(3, 1, 16));
        EXPECT_EQ(tags[259], T(3, 1, 1));
        EXPECT_EQ(tags[262], T(3, 1, 1));
        EXPECT_EQ(tags[277], T(3, 1, 1));
        EXPECT_EQ(tags[279], T(4, 1, 2 * 64 * 16));
        const Frame his = ReadHis(dir / ("h/" + std::string(name) + ".his"),
                                  std::string(name).starts_with("proj") ? 1 : 4)[0];
        const auto [text_type, text_count, text_at] = tags[270];
        EXPECT_EQ(b.substr(text_at, text_count), Text(his.comment) + '\0');
        const uint32_t strip = std::get<2>(tags[273]);
        std::vector<double> counts;
        for (size_t i = 0; i < 2 * 64 * 16; i += 2) counts.push_back(U16(b, strip + i));
        EXPECT_EQ(counts, his.counts);
        EXPECT_EQ(b.size(), strip + 2 * 64 * 16);
    }
}

// Counts: a dark level near 100 that warms up, an open beam of some 30000
// counts that decays, both within 16 bits; noise whose variance is the
// mean, as counting gives.
TEST(Scansim, DetectorCounts) {
    TempDir dir;
    ASSERT_EQ(RunTool("scansim", {dir / "s", "128", "64", "2", "3"}).status, 0);
    std::vector<Frame> dark0 = ReadHis(dir / "s/dark_start.his", 4);
    std::vector<Frame> dark1 = ReadHis(dir / "s/dark_end.his", 4);
    std::vector<Frame> flat0 = ReadHis(dir / "s/incident_start.his", 4);
    std::vector<Frame> flat1 = ReadHis(dir / "s/incident_end.his", 4);
    ASSERT_EQ(dark0.size(), 4u);
    ASSERT_EQ(dark1.size(), 4u);
    ASSERT_EQ(flat0.size(), 4u);
    ASSERT_EQ(flat1.size(), 4u);
    const double d0 = Mean(dark0[0].counts), d1 = Mean(dark1[0].counts);
    const double i0 = Mean(flat0[0].counts), i1 = Mean(flat1[0].counts);
    EXPECT_GT(d0, 90);
    EXPECT_LT(d0, 140);
    EXPECT_GT(d1 - d0, 5); // warmed up
    EXPECT_GT(i0, 20000);
    EXPECT_LT((i1 - d1) / (i0 - d0), 0.95); // the beam decayed
    EXPECT_GT((i1 - d1) / (i0 - d0), 0.8);
    for (const std::vector<Frame>* burst : {&dark0, &flat0})
        for (const Frame& f : *burst)
            for (double c : f.counts) EXPECT_LE(c, 65535);

    // Two frames of one burst differ by noise alone: the variance of the
    // difference is twice the mean count.
    for (const std::vector<Frame>* burst : {&dark0, &flat0}) {
        const std::vector<double>& a = (*burst)[0].counts;
        const std::vector<double>& b = (*burst)[1].counts;
        double sum = 0, squares = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            sum += a[i];
            squares += (a[i] - b[i]) * (a[i] - b[i]);
        }
        double ratio = squares / a.size() / (2 * sum / a.size());
        EXPECT_NEAR(ratio, 1.0, 0.1);
    }
}

// Attenuation of projection `p` as the frames define it: dark and incident
// levels interpolated linearly in time between the start and end bursts.
std::vector<double> Attenuation(const std::string& dir, int p, double time) {
    Frame d0 = ReadHis(dir + "/dark_start.his", 4)[0], d1 = ReadHis(dir + "/dark_end.his", 4)[0];
    Frame i0 = ReadHis(dir + "/incident_start.his", 4)[0];
    Frame i1 = ReadHis(dir + "/incident_end.his", 4)[0];
    char name[32];
    std::snprintf(name, sizeof name, "/proj_%04d.his", p);
    Frame s = ReadHis(dir + name, 1)[0];
    // Times of the start and end frames, from the tables.
    std::istringstream dark(ReadFile(dir + "/dark.tbl")), flat(ReadFile(dir + "/incident.tbl"));
    std::string skip;
    double td0, td1, ti0, ti1;
    dark >> skip >> td0 >> skip >> td1;
    flat >> skip >> ti0 >> skip >> ti1;
    const double a = (time - td0) / (td1 - td0), b = (time - ti0) / (ti1 - ti0);
    std::vector<double> out;
    for (size_t k = 0; k < s.counts.size(); ++k) {
        double dk = d0.counts[k] * (1 - a) + d1.counts[k] * a;
        double ik = i0.counts[k] * (1 - b) + i1.counts[k] * b;
        out.push_back(std::log((ik - dk) / (s.counts[k] - dk)));
    }
    return out;
}

struct Moments {
    double mass, column, row;
};

Moments CentreOfMass(const std::vector<double>& p, int width) {
    Moments m{0, 0, 0};
    for (size_t k = 0; k < p.size(); ++k) {
        m.mass += p[k];
        m.column += p[k] * static_cast<double>(k % width);
        m.row += p[k] * static_cast<double>(k / width);
    }
    m.column /= m.mass;
    m.row /= m.mass;
    return m;
}

// A parallel beam sees the sample's centre of mass at 180 degrees where the
// reflection across the axis, then the vertical shift, take it from 0
// degrees, and the same total attenuation at every angle. The axis passes
// through column `axis` at the middle row, leaning by the tilt.
TEST(Scansim, GeometryMatchesTheTruth) {
    struct Case {
        std::vector<std::string> args; // width height projections seed {offset shift tilt}
        double axis, shift, tilt;
        const char* truth;
    } cases[] = {
        {{"96", "32", "5", "4"}, 55, 2, 0, "truth axis 55 shift 2 tilt 0\n"},
        {{"97", "24", "3", "4"}, 55.5, 2, 0, "truth axis 55.5 shift 2 tilt 0\n"},
        // (96 - 1) / 2 - 3.3 = 44.2
        {{"96", "32", "3", "4", "-3.3", "1.7", "0.8"},
         44.2,
         1.7,
         0.8,
         "truth axis 44.2 shift 1.7 tilt 0.8\n"},
        {{"97", "40", "2", "6", "5.25", "-0.6", "-1.5"},
         53.25,
         -0.6,
         -1.5,
         "truth axis 53.25 shift -0.6 tilt -1.5\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> args{dir / "s"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = RunTool("scansim", args);
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.ends_with(c.truth)) << r.out;
        const int width = std::stoi(c.args[0]), height = std::stoi(c.args[1]);
        const int projections = std::stoi(c.args[2]);
        std::vector<Moments> m;
        for (int p = 0; p < projections; ++p)
            m.push_back(CentreOfMass(Attenuation(dir / "s", p, 10 + p), width));
        const Moments &first = m.front(), &last = m.back();
        // Reflect the first centre across the line through (axis, middle row)
        // leaning by the tilt, then move it up by the shift.
        const double t = c.tilt * std::numbers::pi / 180, middle = (height - 1) / 2.0;
        const double nx = std::cos(t), ny = -std::sin(t); // normal of the axis line
        const double across = (first.column - c.axis) * nx + (first.row - middle) * ny;
        EXPECT_NEAR(last.column, first.column - 2 * across * nx, 0.05) << c.truth;
        EXPECT_NEAR(last.row, first.row - 2 * across * ny - c.shift, 0.05) << c.truth;
        for (const Moments& x : m) EXPECT_NEAR(x.mass / first.mass, 1.0, 0.005);
    }
}

} // namespace
