// The main job end to end, as the demo runs it: a simulated scan through
// frameinfo, attenbuild, axisfind (files and one stream), slicepick,
// rowmoment, rowderiv, textdump, and pictures through pngdump and
// slicerecon; the same scan as an NXtomo file through h5info and h5build. Fails when the axis or the vertical shift found is not the
// one the simulator used.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/png_reader.h"

using namespace harness;

namespace {

const std::string kPipeline = std::string(FIXTURE_DIR) + "/../../demo/pipeline.sh";

Result RunPipeline(const std::string& bin, const std::string& work, const std::string& scan) {
    return Shell("sh '" + kPipeline + "' '" + bin + "' '" + work + "' " + scan);
}

png_reader::Picture ReadPicture(const std::string& path) {
    png_reader::Picture p = png_reader::Decode(ReadFile(path));
    EXPECT_TRUE(p.ok) << path;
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
        // The same scan as an NXtomo file, through h5build and one stream.
        EXPECT_EQ(ReadFile(dir / "work/axis_h5.txt"), c.report) << c.scan;
        EXPECT_EQ(ReadPicture(dir / "work/h5/slice.png").width, c.sinogram_width);

        // The sinogram picture: a row per projection, grey levels stretched
        // over the full range.
        const png_reader::Picture sinogram = ReadPicture(dir / "work/sinogram.png");
        EXPECT_EQ(sinogram.width, c.sinogram_width);
        EXPECT_EQ(sinogram.height, c.sinogram_height);
        if (!sinogram.pixels.empty()) {
            EXPECT_EQ(*std::min_element(sinogram.pixels.begin(), sinogram.pixels.end()), 0);
            EXPECT_EQ(*std::max_element(sinogram.pixels.begin(), sinogram.pixels.end()), 255);
        }

        // The deviation map: 4 x 4 pixels a shift, black at the shift
        // found, white but for the best 1 % of the shifts, which lie close
        // around it: a sharp dark spot.
        const png_reader::Picture map = ReadPicture(dir / "work/deviation.png");
        EXPECT_EQ(map.width, 4 * (2 * c.dx + 1));
        EXPECT_EQ(map.height, 4 * (2 * c.dy + 1));
        if (map.pixels.size() == size_t(map.width) * map.height) {
            const int shifts = (2 * c.dx + 1) * (2 * c.dy + 1);
            int grey = 0;
            for (int y = 0; y < map.height; ++y)
                for (int x = 0; x < map.width; ++x) {
                    const int level = map.pixels[size_t(y) * map.width + x];
                    const int dx = x / 4 - c.dx - c.found_dx, dy = y / 4 - c.dy - c.found_dy;
                    if (dx == 0 && dy == 0) {
                        EXPECT_EQ(level, 0) << x << " " << y;
                    }
                    if (level == 255) continue;
                    ++grey;
                    EXPECT_LE(dx * dx + dy * dy, 10 * 10) << x << " " << y;
                }
            EXPECT_LE(grey, 16 * (shifts / 100 + 1));
        }

        // The leaning axis of the second scan, at row 3H/16: C + tan(T)
        // (row - (H - 1)/2) from axisfit, beside the same from the truth.
        std::istringstream words(c.scan), truth(ReadFile(dir / "work/tilted/truth.txt"));
        int width, height;
        words >> width >> height;
        std::string word;
        double axis, tilt;
        truth >> word >> word >> axis >> word >> word >> word >> tilt;
        const int row = height * 3 / 16;
        const double expected = axis + std::tan(tilt * M_PI / 180) * (row - (height - 1) / 2.0);
        const double found = std::stod(ReadFile(dir / "work/tilted/row_axis.txt"));
        EXPECT_NEAR(found, expected, 0.1) << c.scan;
        EXPECT_GT(std::fabs(found - axis), 0.4) << "the row's axis is not the middle row's";
        for (const std::string& picture :
             {std::to_string(row), std::to_string(row) + "_middle_axis"})
            EXPECT_EQ(ReadPicture(dir / ("work/tilted/slice_" + picture + ".png")).width, width);

        // The slice at the axis found, and five trial centres around it.
        const png_reader::Picture slice = ReadPicture(dir / "work/slice.png");
        EXPECT_EQ(slice.width, c.sinogram_width);
        EXPECT_EQ(slice.height, c.sinogram_width);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(ReadPicture(dir / ("work/trial_" + std::to_string(i) + ".png")).width,
                      c.sinogram_width);

        for (const char* file : {"scan.xp", "p000.xp", "p180.xp", "sinogram.bin", "moments.bin",
                                 "derivative.xp", "ends.xp", "deviation.txt"})
            EXPECT_TRUE(FileExists(dir / ("work/" + std::string(file)))) << file;
    }
}

// With an axisfind that reports the wrong column the run must fail.
TEST(Demo, MismatchFails) {
    TempDir dir;
    std::filesystem::create_directory(dir / "bin");
    for (const char* tool : {"scansim", "frameinfo", "attenbuild", "slicepick", "rowmoment",
                             "rowderiv", "textdump", "textpack", "pngdump", "slicerecon",
                             "axisfit", "h5info", "h5build", "projpick"})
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
