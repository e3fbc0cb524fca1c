// The main job end to end, as the demo runs it: a simulated scan through
// frameinfo, attenbuild, axisfind (files and one stream), slicepick,
// rowmoment, rowderiv and textdump. Fails when the axis or the vertical
// shift found is not the one the simulator used.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"

using namespace harness;

namespace {

const std::string kPipeline = std::string(FIXTURE_DIR) + "/../../demo/pipeline.sh";

Result RunPipeline(const std::string& bin, const std::string& work, const std::string& scan) {
    return Shell("sh '" + kPipeline + "' '" + bin + "' '" + work + "' " + scan);
}

struct Pgm {
    int width = 0, height = 0, top = 0;
    std::vector<int> values;
};

// A plain (P2) PGM image.
Pgm ReadPgm(const std::string& path) {
    std::istringstream in(ReadFile(path));
    std::string magic;
    Pgm p;
    in >> magic >> p.width >> p.height >> p.top;
    EXPECT_EQ(magic, "P2") << path;
    for (int v; in >> v;) p.values.push_back(v);
    EXPECT_EQ(p.values.size(), size_t(p.width) * p.height) << path;
    return p;
}

struct Case {
    const char* scan;   // width height projections seed
    const char* truth;  // the simulator's truth line
    const char* report; // axisfind's two lines, the same through files and a stream
    int sinogram_width, sinogram_height;
    int dx, dy; // window half-widths of the deviation map
    int found_dx, found_dy;
};

// The axis lies 7.5 columns right of the centre: column 55 of 96 (a whole
// column), 55.5 of 97 (a half column). axisfind searches a quarter of the
// width and a fifth of the height either way, and reports the axis as
// (width - 1 + shift) / 2: shift 15 in both.
const Case kCases[] = {
    {"96 48 31 7", "truth axis 55 shift 2", "35.5\t59.5\t55\n-9\t9\t2\n", 96, 31, 24, 9, 15, 2},
    {"97 40 19 11", "truth axis 55.5 shift 2", "36\t60\t55.5\n-8\t8\t2\n", 97, 19, 24, 8, 15, 2},
};

TEST(Demo, FindsTheTruthOfSimulatedScans) {
    for (const Case& c : kCases) {
        TempDir dir;
        Result r = RunPipeline(TOOL_BIN_DIR, dir / "work", c.scan);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(c.truth), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("result: the axis and the vertical shift found equal the truth\n"),
                  std::string::npos)
            << r.out;
        // axisfind's own report, through two files and through one stream.
        EXPECT_EQ(ReadFile(dir / "work/axis_files.txt"), c.report) << c.scan;
        EXPECT_EQ(ReadFile(dir / "work/axis_stream.txt"), c.report) << c.scan;

        // The sinogram image: a row per projection, grey levels stretched
        // over the full range.
        Pgm sinogram = ReadPgm(dir / "work/sinogram.pgm");
        EXPECT_EQ(sinogram.width, c.sinogram_width);
        EXPECT_EQ(sinogram.height, c.sinogram_height);
        EXPECT_EQ(sinogram.top, 255);
        EXPECT_EQ(*std::min_element(sinogram.values.begin(), sinogram.values.end()), 0);
        EXPECT_EQ(*std::max_element(sinogram.values.begin(), sinogram.values.end()), 255);

        // The deviation map: four pixels a shift, black at the shift found.
        Pgm map = ReadPgm(dir / "work/deviation.pgm");
        EXPECT_EQ(map.width, 4 * (2 * c.dx + 1));
        EXPECT_EQ(map.height, 4 * (2 * c.dy + 1));
        const int x = 4 * (c.found_dx + c.dx) + 2, y = 4 * (c.found_dy + c.dy) + 2;
        if (map.values.size() == size_t(map.width) * map.height) {
            EXPECT_EQ(map.values[size_t(y) * map.width + x], 0);
        }

        for (const char* file : {"scan.xp", "p000.xp", "p180.xp", "sinogram.bin", "moments.bin",
                                 "derivative.xp", "ends.xp", "deviation.txt"})
            EXPECT_TRUE(FileExists(dir / ("work/" + std::string(file)))) << file;
    }
}

// With an axisfind that reports the wrong column the run must fail.
TEST(Demo, MismatchFails) {
    TempDir dir;
    std::filesystem::create_directory(dir / "bin");
    for (const char* tool :
         {"scansim", "frameinfo", "attenbuild", "slicepick", "rowmoment", "rowderiv", "textdump"})
        std::filesystem::create_symlink(ToolPath(tool), dir / ("bin/" + std::string(tool)));
    // Real map and report, but the axis moved by one column.
    WriteFile(dir / "bin/axisfind", "#!/bin/sh\n'" + ToolPath("axisfind") +
                                        "' \"$@\" | awk 'NR == 1 { $3 += 1 } { print }'\n");
    std::filesystem::permissions(dir / "bin/axisfind", std::filesystem::perms::owner_all);
    Result r = RunPipeline(dir / "bin", dir / "work", "96 48 3 1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("result: MISMATCH between what was found and the truth\n"),
              std::string::npos)
        << r.out;
}

TEST(Demo, Usage) {
    Result r = Shell("sh '" + kPipeline + "' bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "usage : pipeline.sh BIN_DIR WORK_DIR {width height projections seed}\n");
    EXPECT_EQ(r.out, "");
}

} // namespace
