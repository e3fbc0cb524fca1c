// tiffexport end to end: the files are read back by tifffile (Debian's
// python3-tifffile, an independent reader) and their samples set beside
// numpy's float32 rounding of the input; every message, and what a failure
// leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/harness.h"

using namespace harness;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const std::string kChecker = std::string(FIXTURE_DIR) + "/../support/tiff_check.py";
// Debian installs tifffile for its own python3, which may not be the first
// python3 on the PATH.
const std::string kPython = "/usr/bin/python3";

bool HasTifffile() {
    return Shell(kPython + " -c 'import tifffile' 2> /dev/null").status == 0;
}

#define REQUIRE_TIFFFILE()                                                                         \
    if (!HasTifffile())                                                                            \
    GTEST_SKIP()                                                                                   \
        << "tifffile is not installed (apt-get install python3-tifffile): files not read back"

// What tiff_check.py prints for `tif`, made from projections first ..
// first + count - 1 of `source`.
std::string Check(const std::string& tif, const std::string& source, int first, int count) {
    const Result r = Shell(kPython + " '" + kChecker + "' '" + tif + "' '" + source + "' " +
                           std::to_string(first) + " " + std::to_string(count));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "tifffile's warnings on " << tif; // such as a dangling page offset
    return r.out;
}

// One page's line: every page is 32-bit IEEE float grey, uncompressed.
std::string Page(int width, int height, int rows_per_strip, int strips, long first_bytes,
                 long last_bytes) {
    return std::to_string(width) + " " + std::to_string(height) +
           " bits 32 format 3 compression 1 photometric 1 samples 1 rowsperstrip " +
           std::to_string(rows_per_strip) + " strips " + std::to_string(strips) + " first " +
           std::to_string(first_bytes) + " last " + std::to_string(last_bytes) + "\n";
}

std::string Layout(int pages) {
    return "bigtiff 0 byteorder < pages " + std::to_string(pages) + "\n";
}

// Values whose rounding to float matters: ties, subnormals, the edges of the
// float range, and what has a float of its own (NaN, infinities, zeros).
std::vector<double> Awkward(int count, int salt) {
    const double kept[] = {0.1,
                           1.0 / 3,
                           -2.0 / 3,
                           1 + std::ldexp(1, -24),     // tie: to even, 1
                           1 + 3 * std::ldexp(1, -24), // tie: to even, 1 + 2^-22
                           1e-40,                      // subnormal float
                           1e-50,                      // below the smallest: 0
                           -0.0,
                           kNaN,
                           kInf,
                           -kInf,
                           3.4028235e38,
                           0x1.fffffefffffffp+127, // just below the overflow tie: FLT_MAX
                           -0x1.fffffefffffffp+127,
                           123456789.0,
                           -1e-7};
    std::vector<double> v;
    for (int i = 0; i < count; ++i) v.push_back(kept[(i + salt) % 16] * (i % 3 == 1 ? -1 : 1));
    return v;
}

TEST(Tiffexport, EveryProjectionOfAStackAsPages) {
    REQUIRE_TIFFFILE();
    TempDir dir;
    std::vector<double> samples;
    for (int p = 0; p < 3; ++p) {
        const std::vector<double> page = Awkward(20, p);
        samples.insert(samples.end(), page.begin(), page.end());
    }
    WriteFile(dir / "s.xp", XpFile(5, 4, 3, samples));
    Result r = RunTool("tiffexport", {dir / "s.xp", dir / "s.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::string page = Page(5, 4, 4, 1, 80, 80);
    EXPECT_EQ(Check(dir / "s.tif", dir / "s.xp", 0, 3),
              Layout(3) + page + page + page + "samples same\n");
    // One projection, from a file and from standard input.
    r = RunTool("tiffexport", {dir / "s.xp", "2", dir / "p2.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Check(dir / "p2.tif", dir / "s.xp", 2, 1), Layout(1) + page + "samples same\n");
    r = RunTool("tiffexport", {"-", "1", dir / "p1.tif"}, ReadFile(dir / "s.xp"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Check(dir / "p1.tif", dir / "s.xp", 1, 1), Layout(1) + page + "samples same\n");
    // Without a projection, standard input gives every page too.
    r = Shell("cat s.xp | tiffexport -x all.tif", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "all.tif"), ReadFile(dir / "s.tif"));
}

TEST(Tiffexport, ArrayFileIsOnePage) {
    REQUIRE_TIFFFILE();
    TempDir dir;
    WriteFile(dir / "a.bin", ArrayFile(7, 3, Awkward(21, 5)));
    const Result r = RunTool("tiffexport", {dir / "a.bin", dir / "a.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Check(dir / "a.tif", dir / "a.bin", 0, 1),
              Layout(1) + Page(7, 3, 3, 1, 84, 84) + "samples same\n");
}

TEST(Tiffexport, StripsOfAboutOneMebibyte) {
    REQUIRE_TIFFFILE();
    struct Case {
        int width, height, rows_per_strip, strips;
        long first, last;
    } cases[] = {
        // 4000-byte rows: 262 rows make 1048000 bytes; 600 = 262 + 262 + 76.
        {1000, 600, 262, 3, 1048000, 304000},
        // A row beyond 1 MiB is a strip of its own.
        {300000, 2, 1, 2, 1200000, 1200000},
        // Exactly 1 MiB of rows: 256 rows of 4096 bytes.
        {1024, 512, 256, 2, 1048576, 1048576},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<double> samples(size_t(c.width) * c.height * 2);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(double(i)) * 1e3;
        WriteFile(dir / "s.xp", XpFile(c.width, c.height, 2, samples));
        const Result r = RunTool("tiffexport", {dir / "s.xp", dir / "s.tif"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string page =
            Page(c.width, c.height, c.rows_per_strip, c.strips, c.first, c.last);
        EXPECT_EQ(Check(dir / "s.tif", dir / "s.xp", 0, 2),
                  Layout(2) + page + page + "samples same\n")
            << c.width;
    }
}

TEST(Tiffexport, ValueBeyondTheFloatRangeNamesItsProjection) {
    REQUIRE_TIFFFILE();
    // 2^128 - 2^103 is FLT_MAX plus half its last place: a tie that rounds
    // to infinity; the double below it still rounds to FLT_MAX (see Awkward).
    const double overflow = std::ldexp(1, 128) - std::ldexp(1, 103);
    for (double bad : {overflow, -overflow, 1e39, -1e300, std::numeric_limits<double>::max()}) {
        TempDir dir;
        std::vector<double> samples = Awkward(36, 0);
        samples[2 * 12 + 7] = bad; // projection 2 of 3, 4 x 3
        WriteFile(dir / "s.xp", XpFile(4, 3, 3, samples));
        Result r = RunTool("tiffexport", {dir / "s.xp", dir / "s.tif"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "projection 2 : value outside the float range.\n");
        // The two pages before it stay, whole and readable.
        const std::string page = Page(4, 3, 3, 1, 48, 48);
        EXPECT_EQ(Check(dir / "s.tif", dir / "s.xp", 0, 2),
                  Layout(2) + page + page + "samples same\n");
        // Alone, the projection leaves no file.
        r = RunTool("tiffexport", {dir / "s.xp", "2", dir / "p2.tif"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "projection 2 : value outside the float range.\n");
        EXPECT_FALSE(FileExists(dir / "p2.tif"));
    }
}

TEST(Tiffexport, ShortDataKeepsTheWholePagesBeforeIt) {
    REQUIRE_TIFFFILE();
    TempDir dir;
    // Three projections announced, two and a half present.
    const std::vector<double> samples = Awkward(30, 1);
    const std::string xp = XpFile(4, 3, 3, samples);
    WriteFile(dir / "s.xp", xp);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{dir / "s.xp", dir / "s.tif"},
          std::vector<std::string>{"-", dir / "s.tif"}}) {
        const Result r = RunTool("tiffexport", args, xp);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "projection data read error.\n");
        const std::string page = Page(4, 3, 3, 1, 48, 48);
        EXPECT_EQ(Check(dir / "s.tif", dir / "s.xp", 0, 2),
                  Layout(2) + page + page + "samples same\n");
    }
}

TEST(Tiffexport, FailedWriteKeepsTheWholePagesBeforeIt) {
    REQUIRE_TIFFFILE();
    // Pages of 16384 bytes; a file size limit of 40 KiB (bash counts in
    // KiB) stops the third one part way, with writes failing instead of a
    // signal.
    TempDir dir;
    std::vector<double> samples(64 * 64 * 3);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = double(i) / 7;
    WriteFile(dir / "s.xp", XpFile(64, 64, 3, samples));
    const Result r =
        Shell("bash -c \"trap '' XFSZ; ulimit -f 40; tiffexport s.xp s.tif\"", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "data write error.\n");
    const std::string page = Page(64, 64, 64, 1, 16384, 16384);
    EXPECT_EQ(Check(dir / "s.tif", dir / "s.xp", 0, 2), Layout(2) + page + page + "samples same\n");
}

TEST(Tiffexport, Messages) {
    TempDir dir;
    WriteFile(dir / "s.xp", XpFile(2, 2, 3, std::vector<double>(12, 1.5)));
    WriteFile(dir / "short.xp", XpFile(2, 2, 3, std::vector<double>(5, 1.5)));
    WriteFile(dir / "bad.xp", "2 0 3\n");
    WriteFile(dir / "huge.xp", "2147483647 2147483647 9\n");
    const std::string usage = "usage : tiffexport IN {projection} OUT.tif\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{dir / "s.xp"}, usage},
        {{dir / "s.xp", "0", "1", dir / "o.tif"}, usage},
        {{dir / "s.xp", "-"}, "output must be a named file.\n"},
        {{dir / "s.xp", "0", "-o.tif"}, "output must be a named file.\n"},
        {{dir / "missing.xp", dir / "o.tif"}, "file not found.\n"},
        {{dir / "bad.xp", dir / "o.tif"}, "bad projection data size.\n"},
        {{dir / "s.xp", "3", dir / "o.tif"}, "bad projection number.\n"},
        {{dir / "s.xp", "-1", dir / "o.tif"}, "bad projection number.\n"},
        {{dir / "huge.xp", "8", dir / "o.tif"}, "bad projection data size.\n"},
        {{dir / "huge.xp", dir / "o.tif"}, "projection data read error.\n"},
        {{dir / "short.xp", "1", dir / "o.tif"}, "projection data read error.\n"},
        {{dir / "s.xp", dir / "s.xp"}, "input and output are the same file.\n"},
        {{dir / "s.xp", dir / "no/such/folder.tif"}, "file not open.\n"},
        {{dir / "s.xp", "/dev/full"}, "data write error.\n"},
    };
    for (const Case& c : cases) {
        const Result r = RunTool("tiffexport", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(FileExists(dir / "o.tif")) << c.err;
    }
    // The input is untouched by a refused same-file run.
    EXPECT_EQ(ReadFile(dir / "s.xp"), XpFile(2, 2, 3, std::vector<double>(12, 1.5)));
    const Result r = Shell("tiffexport - o.tif < s.xp && tiffexport - s.xp < s.xp", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "input and output are the same file.\n");
}

} // namespace
