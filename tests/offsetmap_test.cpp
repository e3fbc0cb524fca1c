// offsetmap: the scan's sums bit for bit against the one-shift-at-a-time
// loop, the tool's maps against an independent computation, its argument
// forms, messages and the reader's reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "shiftmap/shiftmap.h"
#include "tests/support/harness.h"
#include "tests/support/map_support.h"
#include "tools/offsetmap/scan.h"

using namespace harness;
using namespace map_support;

namespace {

// ---- The scan -------------------------------------------------------------

struct Cells {
    // Each picture row is copied into its own vector, so pointers can hand the scan an array of
    // row starts.
    std::vector<std::vector<uint16_t>> rows;
    std::vector<const uint16_t*> pointers;
    explicit Cells(const Picture& p) {
        for (int y = 0; y < p.height; ++y)
            rows.emplace_back(p.samples.begin() + y * p.width,
                              p.samples.begin() + (y + 1) * p.width);
        // The pointers are taken only after every row is in place, so growing rows cannot move a
        // buffer after its pointer has been taken.
        for (auto& row : rows) pointers.push_back(row.data());
    }
};

// The sum of one shift as the scan defines it: overlap rows in order, each
// row's columns in order, d = (p1 step1 + c0) - p2 step2, sum += d d.
double PlainSum(const ScanImages& s, int dx, int dy) {
    // For dx >= 0, image 1 starts at column dx and image 2 at column 0; for dx < 0 it is the other
    // way round, and rows work the same with dy.
    const int x1 = std::max(0, dx), x2 = std::max(0, -dx), y1 = std::max(0, dy),
              y2 = std::max(0, -dy);
    // For example, w1 = 13, w2 = 9 and dx = -3 give x1 = 0, x2 = 3 and nx = min(13, 6) - 0 = 6,
    // which are image 2's columns 3 .. 8.
    const int nx = std::min(s.w1, s.w2 + dx) - x1, ny = std::min(s.h1, s.h2 + dy) - y1;
    double sum = 0;
    for (int k = 0; k < ny; ++k)
        for (int j = 0; j < nx; ++j) {
            // Each step is stored in a volatile double and so rounded on its own, which keeps the
            // compiler from fusing the multiply and add or reordering them; the bit-for-bit check
            // needs exactly this order.
            const volatile double p1 = s.cell1[y1 + k][x1 + j], p2 = s.cell2[y2 + k][x2 + j];
            const volatile double scaled1 = p1 * s.step1;
            const volatile double value1 = scaled1 + s.c0;
            const volatile double value2 = p2 * s.step2;
            const volatile double d = value1 - value2;
            const volatile double square = d * d;
            sum = sum + square;
        }
    return sum;
}

struct ScanCase {
    const char* name;
    int w1, h1, w2, h2;
    double base1, step1, base2, step2;
};

// Every shift of the full range, in calls of every width from 1 up to the
// whole row, against the plain sums, bit for bit.
void ExpectPlainSums(const ScanCase& c, ScanVectors vectors, std::mt19937& random,
                     const std::string& what) {
    const Picture a = RandomPicture(c.w1, c.h1, random), b = RandomPicture(c.w2, c.h2, random);
    const Cells cells1(a), cells2(b);
    const ScanImages s{c.w1,
                       c.h1,
                       c.w2,
                       c.h2,
                       cells1.pointers.data(),
                       cells2.pointers.data(),
                       c.step1,
                       c.step2,
                       c.base1 - c.base2};
    ScanRows rows;
    ASSERT_TRUE(AllocateScanRows(s, &rows));
    // lo .. hi is the full dx range, 1 - w2 .. w1 - 1, and the same bounds for dy are used below.
    const int lo = 1 - c.w2, hi = c.w1 - 1;
    std::vector<double> sums(hi - lo + 1);
    for (int dy = 1 - c.h2; dy < c.h1; ++dy)
        for (int width = 1; width <= hi - lo + 1; width += width < 20 ? 1 : 7)
            for (int first = lo; first <= hi; first += width) {
                // The calls tile the row; the last one is clipped at hi, so it may be narrower
                // than width.
                const int last = std::min(hi, first + width - 1);
                // sums[0] holds dx = first, which is why the results are read back at dx - first.
                SumShifts(s, rows, dy, first, last, sums.data(), vectors);
                for (int dx = first; dx <= last; ++dx) {
                    const double plain = PlainSum(s, dx, dy);
                    // memcmp compares the bits, so 0 against -0 and any rounding difference in the
                    // last bit count as mismatches.
                    ASSERT_EQ(std::memcmp(&sums[dx - first], &plain, sizeof plain), 0)
                        << what << " at " << dx << ", " << dy << " in calls of " << width << ": "
                        << sums[dx - first] << " against " << plain;
                }
            }
    ReleaseScanRows(&rows);
}

// With the processor's widest vectors and with the portable ones.
TEST(OffsetmapScan, SumsEqualThePlainLoopBitForBit) {
    const ScanCase cases[] = {
        {"one pixel each", 1, 1, 1, 1, 0.5, 1.25, -3, 0.75},
        {"equal sizes", 23, 6, 23, 6, 1e3, 0.1, 999.5, 0.1 + 1e-12},
        {"first wider", 70, 4, 19, 5, -2.5, 1.0 / 3, 7.25, 0.3},
        {"second wider", 17, 5, 64, 3, 100, -0.7, 0, 0.9},
        {"both wide", 90, 3, 80, 4, 0.5, 1.5, 4.25, 1.375},
        {"narrow rows, no common columns", 3, 5, 2, 4, 0, 1.1, 0, 0.9},
        {"large level", 41, 3, 37, 4, 6.5e7, 3.3, 6.5e7 + 1, 3.3},
        {"one column each", 1, 9, 1, 7, 0, 1, 0, 1},
    };
    std::mt19937 random(11);
    // Both vector kinds get the same cases, from one random stream that keeps advancing, so the
    // pictures differ between the two passes.
    for (ScanVectors vectors : {ScanVectors::kWidest, ScanVectors::kPortable})
        for (const ScanCase& c : cases)
            ExpectPlainSums(c, vectors, random,
                            std::string(vectors == ScanVectors::kPortable ? "portable, " : "") +
                                c.name);
}

TEST(OffsetmapLines, NoValuePrintsWithAMinusSign) {
    testing::internal::CaptureStdout();
    // A negative zero must print as 0.000000, without a sign.
    PrintMapLine(-3, 2, -0.0);
    PrintMapLine(4, -5, -std::numeric_limits<double>::quiet_NaN());
    // The int extremes print in full, and 1234.5678915 rounds to six decimals as 1234.567892.
    PrintMapLine(-2147483647 - 1, 2147483647, 1234.5678915);
    // stdout is flushed before the capture ends so that buffered output is included in what is
    // read back.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "-3\t2\t0.000000\n4\t-5\tnan\n-2147483648\t2147483647\t1234.567892\n");
}

// ---- The tool ---------------------------------------------------------------

constexpr const char* kUsage =
    "usage : offsetmap TIFF1 base1 step1 TIFF2 base2 step2 {Dx1 Dy1 Dx2 Dy2}\n";

TEST(Offsetmap, OnePixelImagesGiveTheirDifference) {
    TempDir dir;
    Picture a{1, 1, {200}}, b{1, 1, {7}};
    // The second image is 8-bit, so one run reads two depths.
    b.bits = 8;
    WritePicture(dir / "a.tif", a);
    WritePicture(dir / "b.tif", b);
    // 0.5 + 0.25 * 200 - (-1 + 3 * 7) = 30.5
    Result r = RunTool("offsetmap", {dir / "a.tif", "0.5", "0.25", dir / "b.tif", "-1", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "0\t0\t30.500000\n");
}

TEST(Offsetmap, MapsMatchTheIndependentSum) {
    TempDir dir;
    std::mt19937 random(5);
    struct Case {
        const char* name;
        int w1, h1, w2, h2;
        double base1, step1, base2, step2;
        bool with_range;
        Range range;
    } cases[] = {
        {"different sizes, every shift", 13, 7, 9, 11, 0, 1, 0, 1, false, {}},
        {"rules of their own", 10, 8, 12, 6, -30.5, 0.01, 12.25, -0.02, false, {}},
        {"positive shifts", 16, 12, 11, 10, 0, 1, 100, 0.5, true, {3, 2, 15, 11}},
        {"negative shifts", 16, 12, 11, 10, 0, 1, 100, 0.5, true, {-10, -9, -4, -1}},
        {"straddling zero", 16, 12, 11, 10, 0, 1, 100, 0.5, true, {-5, -3, 6, 4}},
        {"one column of shifts", 9, 9, 9, 9, 1, 2, 3, 4, true, {2, -8, 2, 8}},
        {"one shift", 9, 9, 9, 9, 1, 2, 3, 4, true, {-3, 5, -3, 5}},
        {"rows of more shifts than one call takes", 3000, 1, 2500, 2, 0, 1, 0, 1, false, {}},
    };
    for (const auto& c : cases) {
        const Picture a = RandomPicture(c.w1, c.h1, random), b = RandomPicture(c.w2, c.h2, random);
        WritePicture(dir / "a.tif", a);
        WritePicture(dir / "b.tif", b);
        const Range range = c.with_range ? c.range : FullRange(a, b);
        Result r =
            RunTool("offsetmap", Arguments(dir / "a.tif", c.base1, c.step1, dir / "b.tif", c.base2,
                                           c.step2, c.with_range ? &range : nullptr));
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        ExpectSameMap(ParseMap(r.out),
                      ReferenceMap(a, c.base1, c.step1, b, c.base2, c.step2, range), 1e-6, c.name);
    }
}

TEST(Offsetmap, RangeBoundsAndTheirChecks) {
    TempDir dir;
    std::mt19937 random(9);
    const Picture a = RandomPicture(6, 5, random, 0, 255), b = RandomPicture(4, 3, random, 0, 255);
    WritePicture(dir / "a.tif", a);
    WritePicture(dir / "b.tif", b);
    auto run = [&](std::vector<std::string> bounds) {
        std::vector<std::string> args = {dir / "a.tif", "0", "1", dir / "b.tif", "0", "1"};
        args.insert(args.end(), bounds.begin(), bounds.end());
        return RunTool("offsetmap", args);
    };
    // The widest range the checks accept is the default one.
    const Result all = run({});
    EXPECT_EQ(all.status, 0);
    // (6 + 4 - 1) x (5 + 3 - 1) = 9 x 7 shifts.
    EXPECT_EQ(ParseMap(all.out).size(), 9u * 7u);
    const Result widest = run({"-3", "-2", "5", "4"});
    EXPECT_EQ(widest.status, 0);
    EXPECT_EQ(widest.out, all.out);
    // A bound that is no number reads as 0; trailing text is ignored.
    const Result zero = run({"abc", "-1x", "0", "+1 "});
    EXPECT_EQ(zero.status, 0);
    EXPECT_EQ(zero.out, run({"0", "-1", "0", "1"}).out);
    // Bounds 0 -1 0 1 leave dx = 0 and dy = -1 .. 1: three lines.
    EXPECT_EQ(ParseMap(zero.out).size(), 3u);

    const std::vector<std::string> bad[] = {
        {"1", "0", "0", "0"},   // Dx1 > Dx2
        {"-4", "0", "0", "0"},  // Dx1 = -W2
        {"0", "0", "6", "0"},   // Dx2 = W1
        {"0", "1", "0", "0"},   // Dy1 > Dy2
        {"0", "-3", "0", "0"},  // Dy1 = -H2
        {"0", "0", "0", "5"},   // Dy2 = H1
        {"9", "9", "-9", "-9"}, // everything wrong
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

TEST(Offsetmap, CoveringShiftComparesEveryPixelOfTheSmallerImage) {
    TempDir dir;
    // Image 2 (2 x 2) lies inside image 1 (4 x 3) at shift (1, 1).
    Picture a{4, 3, {0, 0, 0, 0, /**/ 0, 10, 20, 0, /**/ 0, 30, 40, 0}}, b{2, 2, {11, 22, 33, 44}};
    WritePicture(dir / "a.tif", a);
    WritePicture(dir / "b.tif", b);
    Result r = RunTool("offsetmap",
                       {dir / "a.tif", "0", "1", dir / "b.tif", "0", "1", "1", "1", "1", "1"});
    EXPECT_EQ(r.status, 0);
    // sqrt((1 + 4 + 9 + 16) / 4)
    EXPECT_EQ(r.out, "1\t1\t2.738613\n");
}

TEST(Offsetmap, SameImageTwiceIsZeroAtZeroShift) {
    TempDir dir;
    std::mt19937 random(3);
    WritePicture(dir / "a.tif", RandomPicture(7, 5, random));
    Result r = RunTool("offsetmap", {dir / "a.tif", "2.5", "0.3", dir / "a.tif", "2.5", "0.3", "0",
                                     "0", "0", "0"});
    EXPECT_EQ(r.status, 0);
    // With equal bases c0 is 0, so each d is p step - p step, exactly 0, and the direct sum prints
    // an exact 0.000000.
    EXPECT_EQ(r.out, "0\t0\t0.000000\n");
}

TEST(Offsetmap, NotANumberPrintsWithoutSign) {
    // inf - inf is a NaN whose sign bit is set on common processors.
    TempDir dir;
    WritePicture(dir / "a.tif", Picture{2, 1, {1, 2}});
    // c0 = inf - inf is already NaN, so every sum is NaN.
    Result r = RunTool("offsetmap", {dir / "a.tif", "inf", "1", dir / "a.tif", "inf", "1"});
    EXPECT_EQ(r.status, 0);
    // A 2 x 1 image against itself gives dx -1 .. 1, three lines, each nan with no minus sign.
    EXPECT_EQ(r.out, "-1\t0\tnan\n0\t0\tnan\n1\t0\tnan\n");
}

TEST(Offsetmap, ReaderWarningsPassAndTheMapFollows) {
    TempDir dir;
    Picture a{3, 2, {1, 2, 3, 4, 5, 6}}, b{2, 1, {4, 4}};
    a.extra_bytes = 3; // an uncompressed strip with bytes to spare
    b.packbits = true;
    b.extra_bytes = 1; // a packed strip with a byte to spare
    WritePicture(dir / "a.tif", a);
    WritePicture(dir / "b.tif", b);
    Result r = RunTool("offsetmap",
                       {dir / "a.tif", "0", "1", dir / "b.tif", "0", "1", "0", "1", "0", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, dir / "a.tif" + " : too many codes (warning).\n" + dir / "b.tif" +
                         " : MPB too many code (warning).\n");
    EXPECT_EQ(r.out, "0\t1\t0.707107\n"); // (4, 5) against (4, 4)
}

TEST(Offsetmap, Messages) {
    TempDir dir;
    WritePicture(dir / "a.tif", Picture{3, 2, {1, 2, 3, 4, 5, 6}});
    // "IM" is neither TIFF byte-order mark, so the reader reports a bad magic number.
    WriteFile(dir / "bad.tif", "IM*\0\0\0\0\0");
    const std::string a = dir / "a.tif", bad = dir / "bad.tif", missing = dir / "missing.tif";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, kUsage},
        {{a, "0", "1", a, "0"}, kUsage},
        {{a, "0", "1", a, "0", "1", "0"}, kUsage},
        {{a, "0", "1", a, "0", "1", "0", "0"}, kUsage},
        {{a, "0", "1", a, "0", "1", "0", "0", "0"}, kUsage},
        {{a, "0", "1", a, "0", "1", "0", "0", "0", "0", "0"}, kUsage},
        {{missing, "0", "1", a, "0", "1"}, missing + " : file not found.\n"},
        {{bad, "0", "1", missing, "0", "1"}, bad + " : bad magic number.\n"},
        {{a, "0", "1", missing, "0", "1"}, missing + " : file not found.\n"},
        // The images are loaded before any other argument is looked at.
        {{a, "0", "1", missing, "0", "1", "9", "9", "-9", "-9"}, missing + " : file not found.\n"},
        {{a, "0", "1", "-", "0", "1"}, "- : file not found.\n"},
        {{a, "0", "1", a, "0", "1", "3", "0", "3", "0"}, "bad range of distance.\n"},
    };
    for (const Case& c : cases) {
        Result r = RunTool("offsetmap", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Offsetmap, ClosedStandardOutputIsAWriteError) {
    TempDir dir;
    WritePicture(dir / "a.tif", Picture{3, 2, {1, 2, 3, 4, 5, 6}});
    Result r = Shell("offsetmap a.tif 0 1 a.tif 0 1 >&-", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "data write error.\n");
}

TEST(Offsetmap, RowsThatCannotBeAllocated) {
    // Rows of 2^22 samples take 8 MB each in the cells, and 32 MB each as
    // rows of values: 64 MB more than the cells, which fit in 48 MB.
    TempDir dir;
    // 2^22 samples at 2 bytes each make 8 MB.
    Picture wide{1 << 22, 1, std::vector<uint16_t>(1 << 22, 9)};
    wide.packbits = true;
    WritePicture(dir / "wide.tif", wide);
    Result r =
        RunWithLittleMemory("offsetmap wide.tif 0 1 wide.tif 0 1 0 0 0 0", 48, 16, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "memory allocation error.\n");
    EXPECT_EQ(r.out, "");
}

} // namespace
