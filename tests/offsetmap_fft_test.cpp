// offsetmap_fft: its maps against offsetmap's and against an independent
// computation, on generated images and on the TIFF reader's fixtures; the
// argument forms, messages and reader reports it shares with offsetmap.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/map_support.h"

using namespace harness;
using namespace map_support;

namespace {

// offsetmap_fft prints this exact line, naming offsetmap, for every wrong argument count in
// Messages below.
constexpr const char* kUsage =
    "usage : offsetmap TIFF1 base1 step1 TIFF2 base2 step2 {Dx1 Dy1 Dx2 Dy2}\n";

// Printed values of the two tools may differ by rounding, a few units of
// the sixth decimal.
constexpr double kRounding = 3e-6;

// Runs both tools on the same arguments and expects the same lines, values
// within rounding; returns offsetmap_fft's map.
std::vector<Line> ExpectSameAsOffsetmap(const std::vector<std::string>& args,
                                        const std::string& what) {
    // Both tools get identical arguments, so any difference in status, messages or map comes from
    // the tools themselves and not from their inputs.
    const Result direct = RunTool("offsetmap", args);
    const Result fft = RunTool("offsetmap_fft", args);
    EXPECT_EQ(direct.status, 0) << what;
    EXPECT_EQ(fft.status, 0) << what;
    // Messages are compared whole, so reader warnings must match word for word and come out in the
    // same order.
    EXPECT_EQ(fft.err, direct.err) << what;
    const std::vector<Line> map = ParseMap(fft.out);
    // Each output is parsed, and the maps are compared value by value within kRounding.
    ExpectSameMap(map, ParseMap(direct.out), kRounding, what);
    // The map is returned so that callers can also check it against ReferenceMap, which is
    // computed independently of both tools.
    return map;
}

TEST(OffsetmapFft, SmallestImages) {
    TempDir dir;
    WritePicture(dir / "one.tif", Picture{1, 1, {300}});
    WritePicture(dir / "two.tif", Picture{2, 1, {10, 40}});
    // 0.5 + 0.25 * 300 - (2 + 3 * 300) = -826.5
    Result r =
        RunTool("offsetmap_fft", {dir / "one.tif", "0.5", "0.25", dir / "one.tif", "2", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The printed value is the root of the mean square, so the sign of the difference is lost:
    // sqrt((-826.5)^2) / 1 = 826.5.
    EXPECT_EQ(r.out, "0\t0\t826.500000\n");
    // A row of two pixels against one: |10 - 300| at (0, 0), |40 - 300| at (1, 0).
    r = RunTool("offsetmap_fft", {dir / "two.tif", "0", "1", dir / "one.tif", "0", "1"});
    EXPECT_EQ(r.status, 0);
    // With W1 = 2 and W2 = 1, the default dx runs from 1 - W2 = 0 to W1 - 1 = 1, and each shift
    // overlaps a single pixel.
    EXPECT_EQ(r.out, "0\t0\t290.000000\n1\t0\t260.000000\n");
}

TEST(OffsetmapFft, SameMapsAsOffsetmap) {
    TempDir dir;
    // A fixed seed keeps the random pictures, and so any failure, the same from run to run.
    std::mt19937 random(17);
    struct Case {
        const char* name;
        int w1, h1, w2, h2;
        double base1, step1, base2, step2;
        bool with_range;
        // The bounds are Dx1 Dy1 Dx2 Dy2; for example, (20, -11) is W1 - 1 and 1 - H2 for 21 x 15
        // against 17 x 12, a corner overlap of one pixel.
        Range range;
    } cases[] = {
        {"every shift, different sizes", 13, 7, 9, 11, 0, 1, 0, 1, false, {}},
        {"every shift, second larger", 5, 4, 14, 11, -7.5, 0.5, 3, -0.25, false, {}},
        {"x and y positive", 21, 15, 17, 12, 0, 1, 50, 0.9, true, {3, 2, 20, 14}},
        {"x and y negative", 21, 15, 17, 12, 0, 1, 50, 0.9, true, {-16, -11, -2, -1}},
        {"x and y straddling zero", 21, 15, 17, 12, 0, 1, 50, 0.9, true, {-6, -4, 9, 3}},
        {"x positive, y negative", 21, 15, 17, 12, 10, 1, 0, 1, true, {1, -11, 12, -3}},
        {"x negative, y straddling", 21, 15, 17, 12, 10, 1, 0, 1, true, {-16, -2, -5, 2}},
        {"x straddling, y positive", 21, 15, 17, 12, 10, 1, 0, 1, true, {-2, 5, 2, 14}},
        {"one shift far out", 21, 15, 17, 12, 0, 1, 0, 1, true, {20, -11, 20, -11}},
        {"one column of shifts", 9, 9, 9, 9, 1, 2, 3, 4, true, {2, -8, 2, 8}},
        {"one row each", 40, 1, 33, 1, 0, 0.1, 0, 0.1, false, {}},
        {"one column each", 1, 30, 1, 41, 0, 1, 0, 1, false, {}},
        {"negative values only", 12, 10, 12, 10, -70000, 1, -70000.5, 1.02, true, {-5, -5, 5, 5}},
        {"values straddling zero", 12, 10, 12, 10, -32768, 1, -32000, 0.98, false, {}},
        {"large bases", 12, 10, 11, 9, 1e9, 1, 1e9 - 3, 1, true, {-4, -4, 6, 6}},
    };
    // Every case writes a.tif and b.tif afresh, so no picture carries over from the case before.
    for (const auto& c : cases) {
        const Picture a = RandomPicture(c.w1, c.h1, random), b = RandomPicture(c.w2, c.h2, random);
        WritePicture(dir / "a.tif", a);
        WritePicture(dir / "b.tif", b);
        // Without bounds the tools get none (nullptr below), so their default range must equal
        // FullRange for the reference to line up.
        const Range range = c.with_range ? c.range : FullRange(a, b);
        const auto args = Arguments(dir / "a.tif", c.base1, c.step1, dir / "b.tif", c.base2,
                                    c.step2, c.with_range ? &range : nullptr);
        const std::vector<Line> map = ExpectSameAsOffsetmap(args, c.name);
        ExpectSameMap(map, ReferenceMap(a, c.base1, c.step1, b, c.base2, c.step2, range), kRounding,
                      c.name);
    }
}

TEST(OffsetmapFft, NearlyEqualImagesNearTheTopOfSixteenBits) {
    // Deviations of a few units on values near 65535 (and near 10^9 with a
    // base): Q and 2X are huge next to Q - 2X.
    TempDir dir;
    std::mt19937 random(23);
    Picture a = RandomPicture(31, 27, random, 65500, 65535), b = a;
    std::uniform_int_distribution<int> change(-2, 2);
    // Samples start at 65500 or above, so a change of -2 cannot wrap below zero, and std::min
    // keeps +2 from passing 65535.
    for (uint16_t& s : b.samples) s = static_cast<uint16_t>(std::min(65535, s + change(random)));
    WritePicture(dir / "a.tif", a);
    WritePicture(dir / "b.tif", b);
    const Range range{-6, -5, 7, 4};
    // The same base on both sides leaves every difference unchanged and only makes the values
    // about 10^9 larger.
    for (double base : {0.0, 1e9}) {
        const auto args = Arguments(dir / "a.tif", base, 1, dir / "b.tif", base, 1, &range);
        const std::vector<Line> map = ExpectSameAsOffsetmap(args, "base " + Number(base));
        ExpectSameMap(map, ReferenceMap(a, base, 1, b, base, 1, range), kRounding,
                      "base " + Number(base));
    }
}

TEST(OffsetmapFft, EqualImagesGiveZeroWithoutSign) {
    TempDir dir;
    std::mt19937 random(29);
    WritePicture(dir / "a.tif", RandomPicture(9, 8, random, 0, 255));
    WritePicture(dir / "flat.tif", Picture{6, 5, std::vector<uint16_t>(30, 1000)});
    Result r = RunTool("offsetmap_fft",
                       {dir / "a.tif", "0.5", "2", dir / "a.tif", "0.5", "2", "0", "0", "0", "0"});
    EXPECT_EQ(r.status, 0);
    const std::vector<Line> zero = ParseMap(r.out);
    ASSERT_EQ(zero.size(), 1u);
    // At shift zero this tool need not give an exact 0 for identical images, so a bound within
    // rounding is enough.
    EXPECT_LT(zero[0].value, 2e-6);
    // Flat images equal everywhere: every value is zero, none printed as -0.
    for (const char* step : {"1", "0"}) {
        r = RunTool("offsetmap_fft", {dir / "flat.tif", "0", step, dir / "flat.tif", "0", step});
        EXPECT_EQ(r.status, 0);
        const std::vector<Line> map = ParseMap(r.out);
        // The default range of two 6 x 5 images gives (6 + 6 - 1) x (5 + 5 - 1) = 11 x 9 shifts.
        EXPECT_EQ(map.size(), 11u * 9u);
        for (const Line& line : map) EXPECT_EQ(line.value, 0.0);
    }
}

// The TIFF reader's fixtures hold one 75 x 96 picture at several depths:
// the top half a ramp, the bottom half noise.
uint16_t FixturePixel(int x, int y, int bits) {
    // top is the largest sample at the given depth, for example 255 for 8 bits.
    const uint64_t top = (uint64_t{1} << bits) - 1;
    uint64_t v;
    // The ramp's denominator is 74 * 5 + 47 * 3 = 511, so it climbs from 0 at (0, 0) to top at
    // (74, 47).
    if (y < 48)
        v = (uint64_t(x) * 5 + uint64_t(y) * 3) * top / (74 * 5 + 47 * 3);
    else
        v = ((uint64_t(x) * 73856093) ^ (uint64_t(y) * 19349663)) & 0xFFFFFFFF & top;
    return static_cast<uint16_t>(v);
}

Picture FixturePicture(int bits) {
    // The samples are pushed row by row, 75 per row, for 96 rows.
    Picture p{75, 96, {}};
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 75; ++x) p.samples.push_back(FixturePixel(x, y, bits));
    return p;
}

TEST(OffsetmapFft, ReaderFixtures) {
    const std::string fixtures = std::string(FIXTURE_DIR) + "/tiff/";
    const Range range{-3, 44, 4, 50}; // across the edge between ramp and noise
    struct Case {
        const char* file1;
        int bits1;
        double step1;
        const char* file2;
        int bits2;
    } cases[] = {
        {"im_16_le.tif", 16, 1, "tc_16_lzw.tif", 16},
        {"im_16_be.tif", 16, 1, "tc_16_packbits.tif", 16},
        {"im_8_le.tif", 8, 257, "tc_16_lzw2_r7_be.tif", 16},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.file1) + " against " + c.file2;
        const auto args =
            Arguments(fixtures + c.file1, 0, c.step1, fixtures + c.file2, 0, 1, &range);
        const std::vector<Line> map = ExpectSameAsOffsetmap(args, what);
        ExpectSameMap(
            map,
            ReferenceMap(FixturePicture(c.bits1), 0, c.step1, FixturePicture(c.bits2), 0, 1, range),
            kRounding, what);
    }
    // The same picture in two files: nothing between them at (0, 0).
    const Result r =
        RunTool("offsetmap_fft", {fixtures + "im_16_le.tif", "0", "1", fixtures + "tc_16_lzw.tif",
                                  "0", "1", "0", "0", "0", "0"});
    const std::vector<Line> map = ParseMap(r.out);
    ASSERT_EQ(map.size(), 1u);
    // Both files decode to the same 16-bit picture, so the value at (0, 0) must come out within
    // rounding of zero.
    EXPECT_LT(map[0].value, 1e-5);
}

TEST(OffsetmapFft, ReaderWarningsPassAndTheMapFollows) {
    TempDir dir;
    Picture a{3, 2, {1, 2, 3, 4, 5, 6}}, b{2, 1, {4, 4}};
    a.extra_bytes = 3;
    b.packbits = true;
    b.extra_bytes = 1;
    WritePicture(dir / "a.tif", a);
    WritePicture(dir / "b.tif", b);
    Result r = RunTool("offsetmap_fft",
                       {dir / "a.tif", "0", "1", dir / "b.tif", "0", "1", "0", "1", "0", "1"});
    EXPECT_EQ(r.status, 0);
    // The warnings come in argument order, the first file's before the second's.
    EXPECT_EQ(r.err, dir / "a.tif" + " : too many codes (warning).\n" + dir / "b.tif" +
                         " : MPB too many code (warning).\n");
    // Shift (0, 1) overlaps row 1 of a, {4, 5}, with b's {4, 4}: sqrt((0 + 1) / 2) = 0.707107.
    EXPECT_EQ(r.out, "0\t1\t0.707107\n");
}

TEST(OffsetmapFft, RangesAsOffsetmap) {
    TempDir dir;
    std::mt19937 random(31);
    WritePicture(dir / "a.tif", RandomPicture(6, 5, random, 0, 255));
    WritePicture(dir / "b.tif", RandomPicture(4, 3, random, 0, 255));
    auto run = [&](std::vector<std::string> bounds) {
        std::vector<std::string> args = {dir / "a.tif", "0", "1", dir / "b.tif", "0", "1"};
        args.insert(args.end(), bounds.begin(), bounds.end());
        return RunTool("offsetmap_fft", args);
    };
    const Result all = run({});
    EXPECT_EQ(all.status, 0);
    // For 6 x 5 against 4 x 3 these are the widest bounds, 1 - W2 .. W1 - 1 and 1 - H2 .. H1 - 1,
    // which is the default.
    EXPECT_EQ(run({"-3", "-2", "5", "4"}).out, all.out);
    // The text bounds must read exactly as offsetmap reads them: no number gives 0, and trailing
    // text is dropped.
    EXPECT_EQ(run({"abc", "-1x", "0", "+1 "}).out, run({"0", "-1", "0", "1"}).out);
    // Each of the first six puts a single bound one step past its limit: -4 = -W2, 6 = W1, -3 =
    // -H2 and 5 = H1; the last covers the full int extremes.
    const std::vector<std::string> bad[] = {
        {"1", "0", "0", "0"},
        {"-4", "0", "0", "0"},
        {"0", "0", "6", "0"},
        {"0", "1", "0", "0"},
        {"0", "-3", "0", "0"},
        {"0", "0", "0", "5"},
        {"-2147483648", "0", "2147483647", "0"},
    };
    for (const auto& bounds : bad) {
        Result r = run(bounds);
        EXPECT_EQ(r.status, 1) << bounds[0] << " " << bounds[1] << " " << bounds[2] << " "
                               << bounds[3];
        EXPECT_EQ(r.err, "bad range of distance.\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(OffsetmapFft, Messages) {
    TempDir dir;
    WritePicture(dir / "a.tif", Picture{3, 2, {1, 2, 3, 4, 5, 6}});
    // Three bytes are shorter than any TIFF header, so the reader runs out of data.
    WriteFile(dir / "short.tif", "II*");
    // With a missing file as both images, only the first is named, since loading stops at the
    // first failure.
    const std::string a = dir / "a.tif", cut = dir / "short.tif", missing = dir / "missing.tif";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, kUsage},
        {{a}, kUsage},
        {{a, "0", "1", a, "0"}, kUsage},
        {{a, "0", "1", a, "0", "1", "0"}, kUsage},
        {{a, "0", "1", a, "0", "1", "0", "0", "0"}, kUsage},
        {{a, "0", "1", a, "0", "1", "0", "0", "0", "0", "0"}, kUsage},
        {{missing, "0", "1", missing, "0", "1"}, missing + " : file not found.\n"},
        {{cut, "0", "1", a, "0", "1"}, cut + " : unexpected end of file.\n"},
        {{a, "0", "1", cut, "0", "1"}, cut + " : unexpected end of file.\n"},
        {{a, "0", "1", missing, "0", "1", "9", "9", "-9", "-9"}, missing + " : file not found.\n"},
        {{a, "0", "1", a, "0", "1", "0", "2", "0", "2"}, "bad range of distance.\n"},
    };
    for (const Case& c : cases) {
        Result r = RunTool("offsetmap_fft", c.args);
        // Every failure must exit with status 1 and print no map lines.
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(OffsetmapFft, ClosedStandardOutputIsAWriteError) {
    TempDir dir;
    WritePicture(dir / "a.tif", Picture{3, 2, {1, 2, 3, 4, 5, 6}});
    // In the shell, ">&-" closes standard output, so the tool's writes fail, and the tool must
    // report this rather than exit with 0. The shell runs in dir, so a.tif is a relative path.
    Result r = Shell("offsetmap_fft a.tif 0 1 a.tif 0 1 >&-", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "data write error.\n");
}

TEST(OffsetmapFft, GridThatCannotBeAllocated) {
    // Cells of 2 MB and 8 KB; every shift takes a sum table of 17 MB and a
    // grid of 512 rows of 8192 complex values, 64 MB.
    TempDir dir;
    Picture row{4096, 1, std::vector<uint16_t>(4096, 7)};
    Picture block{4096, 256, std::vector<uint16_t>(4096 * 256, 9)};
    // Constant samples pack into short runs, which keeps the files small although the pictures are
    // large.
    row.packbits = block.packbits = true;
    WritePicture(dir / "row.tif", row);
    WritePicture(dir / "block.tif", block);
    // Each shift's 64 MB grid is more than the 48 MB limit, so allocation must fail cleanly before
    // any line is printed.
    Result r = RunWithLittleMemory("offsetmap_fft block.tif 0 1 row.tif 0 1", 48, 16, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "memory allocation error.\n");
    EXPECT_EQ(r.out, "");
}

} // namespace
