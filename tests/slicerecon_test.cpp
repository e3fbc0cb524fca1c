// slicerecon end to end: slices of analytic phantoms against their true
// images, the trial-axis stack, streams and messages.
//
// The sinograms are exact: the line integrals of discs averaged over each
// detector pixel in closed form, in the geometry the tool documents (a point
// X right of and Y below the axis is seen at axis + X cos t - Y sin t). The
// true slices are the discs averaged over each slice pixel by sub-sampling.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/harness.h"

using namespace harness;

namespace {

constexpr double kPi = 3.141592653589793;

struct Disc {
    double x, y, radius, mu; // centre right of and below the axis, in pixels
};

// Integral of 2 sqrt(r^2 - u^2) from -r to u, u clipped to [-r, r].
double ChordArea(double r, double u) {
    u = std::fmin(std::fmax(u, -r), r);
    return u * std::sqrt(r * r - u * u) + r * r * std::asin(u / r) + kPi * r * r / 2;
}

// One projection per angle (in degrees), in the order given.
std::vector<double> SinogramAt(const std::vector<Disc>& discs, int width,
                               const std::vector<double>& angles, double axis) {
    const int rows = static_cast<int>(angles.size());
    std::vector<double> sg(static_cast<size_t>(width) * rows, 0.0);
    for (int i = 0; i < rows; ++i) {
        const double t = angles[i] * kPi / 180;
        for (const Disc& d : discs) {
            const double centre = axis + d.x * std::cos(t) - d.y * std::sin(t);
            for (int j = 0; j < width; ++j)
                sg[static_cast<size_t>(i) * width + j] +=
                    d.mu *
                    (ChordArea(d.radius, j + 0.5 - centre) - ChordArea(d.radius, j - 0.5 - centre));
        }
    }
    return sg;
}

// R angles evenly over `degrees`, both ends included: angle i is degrees i/(R-1).
std::vector<double> EvenDegrees(int rows, double degrees) {
    std::vector<double> angles(rows);
    for (int i = 0; i < rows; ++i) angles[i] = degrees * i / (rows - 1);
    return angles;
}

// R projections over `degrees`, both ends included.
std::vector<double> Sinogram(const std::vector<Disc>& discs, int width, int rows, double degrees,
                             double axis) {
    return SinogramAt(discs, width, EvenDegrees(rows, degrees), axis);
}

// A text file of angles, one a line, as %.17g.
std::string AngleText(const std::vector<double>& angles) {
    std::string text;
    char line[64];
    for (double a : angles) {
        std::snprintf(line, sizeof line, "%.17g\n", a);
        text += line;
    }
    return text;
}

// The argument that names a file of angles.
std::string AtFile(const std::string& path) {
    std::string argument = "@";
    argument += path;
    return argument;
}

// The discs averaged over each pixel of the W x W slice, 8 x 8 samples each.
std::vector<double> TrueSlice(const std::vector<Disc>& discs, int width) {
    std::vector<double> image(static_cast<size_t>(width) * width, 0.0);
    const int c = width / 2, n = 8;
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
            for (int sy = 0; sy < n; ++sy)
                for (int sx = 0; sx < n; ++sx) {
                    const double px = x - c + (sx + 0.5) / n - 0.5;
                    const double py = y - c + (sy + 0.5) / n - 0.5;
                    for (const Disc& d : discs)
                        if ((px - d.x) * (px - d.x) + (py - d.y) * (py - d.y) <=
                            d.radius * d.radius)
                            image[static_cast<size_t>(y) * width + x] += d.mu / (n * n);
                }
    return image;
}

bool InsideCircle(int width, int x, int y) {
    const int c = width / 2;
    return (x - c) * (x - c) + (y - c) * (y - c) <= c * c;
}

// Root-mean-square difference inside the reconstruction circle.
double RmsInCircle(const std::vector<double>& a, const std::vector<double>& b, int width) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
            if (InsideCircle(width, x, y)) {
                const double d = a[static_cast<size_t>(y) * width + x] - b[y * width + x];
                sum += d * d;
                ++n;
            }
    return std::sqrt(sum / n);
}

double TotalVariation(const std::vector<double>& a, int width) {
    double sum = 0;
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            if (x + 1 < width) sum += std::fabs(a[i + 1] - a[i]);
            if (y + 1 < width) sum += std::fabs(a[i + width] - a[i]);
        }
    return sum;
}

std::string Text(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Runs the single-axis form on an array file; returns the slice's samples.
std::vector<double> Reconstruct(const TempDir& dir, const std::vector<double>& sg, int width,
                                int rows, double degrees, double axis) {
    WriteFile(dir / "sg.bin", ArrayFile(width, rows, sg));
    Result r =
        RunTool("slicerecon", {dir / "sg.bin", Text(degrees), Text(axis), dir / "slice.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string bytes = ReadFile(dir / "slice.bin");
    const std::string header = std::to_string(width) + "\t" + std::to_string(width) + "\n";
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    std::vector<double> slice = BytesToDoubles(bytes.substr(header.size()));
    EXPECT_EQ(slice.size(), static_cast<size_t>(width) * width);
    return slice;
}

TEST(Slicerecon, UniformDiscComesBackAsItsValue) {
    struct Case {
        int width, rows;
        double degrees, axis;
    } cases[] = {
        {128, 181, 180, 64},
        {127, 181, 180, 63},
        {128, 361, 360, 64},
        {96, 91, 180, 47.5},
    };
    TempDir dir;
    const double mu = 0.02;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " " + Text(c.axis));
        const double radius = 0.3 * c.width;
        const std::vector<double> slice =
            Reconstruct(dir, Sinogram({{0, 0, radius, mu}}, c.width, c.rows, c.degrees, c.axis),
                        c.width, c.rows, c.degrees, c.axis);
        const int centre = c.width / 2;
        double inner = 0, outer_worst = 0;
        int inner_count = 0, nonzero_outside = 0;
        for (int y = 0; y < c.width; ++y)
            for (int x = 0; x < c.width; ++x) {
                const double v = slice[static_cast<size_t>(y) * c.width + x];
                const double r = std::hypot(x - centre, y - centre);
                if (!InsideCircle(c.width, x, y)) nonzero_outside += v != 0;
                if (r < radius - 3) {
                    inner += v;
                    ++inner_count;
                } else if (r > radius + 3 && InsideCircle(c.width, x, y)) {
                    outer_worst = std::fmax(outer_worst, std::fabs(v));
                }
            }
        EXPECT_EQ(nonzero_outside, 0);
        EXPECT_NEAR(inner / inner_count, mu, 0.01 * mu);
        EXPECT_LT(outer_worst, 0.02 * mu);
    }
}

// Discs of several values off the centre, the axis between two columns and
// off the detector's middle: a flipped or transposed slice would put the
// small discs where the truth has none.
const std::vector<Disc> kPhantom = {
    {-6, 4, 30, 0.010}, {14, -16, 6, 0.020}, {-18, -14, 4.5, 0.015}, {5, 18, 3, -0.005}};

const std::vector<Disc> kPhantom2 = {{-3, 2, 14, 0.01}, {7, -8, 4, 0.02}, {-8, -7, 3, 0.015}};

TEST(Slicerecon, OffCentrePhantomWithSubPixelAxis) {
    TempDir dir;
    const int width = 96, rows = 241;
    const double axis = 50.3;
    const std::vector<double> slice =
        Reconstruct(dir, Sinogram(kPhantom, width, rows, 180, axis), width, rows, 180, axis);
    const std::vector<double> truth = TrueSlice(kPhantom, width);
    EXPECT_LT(RmsInCircle(slice, truth, width), 0.0004);
    // Each disc's value at its centre (the big disc's under the others).
    const int c = width / 2;
    for (const Disc& d : kPhantom) {
        const size_t at = static_cast<size_t>(c + d.y) * width + static_cast<size_t>(c + d.x);
        EXPECT_NEAR(slice[at], truth[at], 0.0005) << d.x << " " << d.y;
    }
}

TEST(Slicerecon, TrialAxesMakeAStackInOrderSharpestAtTheTrueAxis) {
    TempDir dir;
    const int width = 64, rows = 121;
    const double axis = 30.5;
    const std::vector<Disc> discs = {{-3, 2, 18, 0.01}, {9, -10, 4, 0.02}, {-10, -9, 3, 0.02}};
    WriteFile(dir / "sg.bin", ArrayFile(width, rows, Sinogram(discs, width, rows, 180, axis)));
    Result r = RunTool("slicerecon", {dir / "sg.bin", "180", "28.5", "32.6", "0.5", dir / "t.xp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string stack = ReadFile(dir / "t.xp");
    const std::string header = "64\t64\t9\n";
    ASSERT_EQ(stack.substr(0, header.size()), header);
    const size_t slice_bytes = size_t{64} * 64 * 8;
    ASSERT_EQ(stack.size(), header.size() + 9 * slice_bytes);

    // A wrong axis draws arcs and doubled edges: the slice strays from the
    // truth, and its total variation (sum of the differences between
    // neighbours) grows.
    const std::vector<double> truth = TrueSlice(discs, width);
    std::vector<double> error, variation;
    for (int k = 0; k < 9; ++k) {
        const double trial = 28.5 + 0.5 * k;
        Result one = RunTool("slicerecon", {dir / "sg.bin", "180", Text(trial), "-"});
        EXPECT_TRUE(one.out.substr(6) == stack.substr(header.size() + k * slice_bytes, slice_bytes))
            << "slice " << k << " is not the one at axis " << trial;
        const std::vector<double> slice = BytesToDoubles(one.out.substr(6));
        error.push_back(RmsInCircle(slice, truth, width));
        variation.push_back(TotalVariation(slice, width));
    }
    EXPECT_EQ(std::min_element(error.begin(), error.end()) - error.begin(), 4);
    EXPECT_EQ(std::min_element(variation.begin(), variation.end()) - variation.begin(), 4);
}

// Far from the detector every ray misses it: the slice is 0. Part way off,
// the values stay finite.
TEST(Slicerecon, AxisOffTheDetector) {
    TempDir dir;
    const int width = 32, rows = 31;
    WriteFile(dir / "sg.bin",
              ArrayFile(width, rows, Sinogram({{0, 0, 9, 0.02}}, width, rows, 180, 16)));
    for (const char* axis : {"1e6", "-1e300", "-20", "50.5"}) {
        Result r = RunTool("slicerecon", {dir / "sg.bin", "180", axis, "-"});
        EXPECT_EQ(r.status, 0) << axis;
        const std::vector<double> slice = BytesToDoubles(r.out.substr(6));
        ASSERT_EQ(slice.size(), size_t{32} * 32);
        const bool far = std::fabs(std::atof(axis)) > 1000;
        for (double v : slice) {
            EXPECT_TRUE(std::isfinite(v)) << axis;
            if (far) {
                EXPECT_EQ(v, 0.0) << axis;
            }
        }
    }
}

// On a terminal the trial stack shows its progress on standard error and
// clears it before the end; elsewhere nothing is shown.
TEST(Slicerecon, ShowsProgressOnATerminalOnly) {
    TempDir dir;
    const int width = 32, rows = 31;
    WriteFile(dir / "sg.bin",
              ArrayFile(width, rows, Sinogram({{0, 0, 9, 0.02}}, width, rows, 180, 16)));
    const Result r =
        Shell("script -qec 'slicerecon sg.bin 180 15 17 1 trials.xp' /dev/null", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("slicerecon: 0/3 slices"), std::string::npos) << r.out;
    const std::string clear = "\r\033[K";
    ASSERT_GE(r.out.size(), clear.size());
    EXPECT_EQ(r.out.substr(r.out.size() - clear.size()), clear);
    EXPECT_EQ(RunTool("slicerecon", {dir / "sg.bin", "180", "15", "17", "1", dir / "t.xp"}).err,
              "");
}

TEST(Slicerecon, StreamsThroughStandardInputAndOutput) {
    TempDir dir;
    const int width = 32, rows = 31;
    WriteFile(dir / "sg.bin",
              ArrayFile(width, rows, Sinogram({{2, -3, 9, 0.02}}, width, rows, 180, 16.25)));
    Result file = RunTool("slicerecon", {dir / "sg.bin", "180", "16.25", dir / "s.bin"});
    Result piped = Shell("cat sg.bin | slicerecon -in 180 16.25 -out | cat", dir.path());
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(piped.out == ReadFile(dir / "s.bin"));
    // The header's two numbers may be followed by anything: a one-projection
    // XP header, spaces, text.
    const std::string body = ReadFile(dir / "sg.bin").substr(6);
    for (const char* header : {"32\t31\t1\n", "32 31 x\r\n", " 32  31\n"}) {
        Result r = RunTool("slicerecon", {"-", "180", "16.25", "-"}, header + body);
        EXPECT_EQ(r.status, 0) << header;
        EXPECT_TRUE(r.out == ReadFile(dir / "s.bin")) << header;
    }
    Result stack = Shell("slicerecon - 180 16 16.5 0.25 - < sg.bin", dir.path());
    EXPECT_EQ(stack.status, 0);
    const size_t slice_bytes = size_t{32} * 32 * 8;
    EXPECT_EQ(stack.out.size(), 8 + 3 * slice_bytes);
    EXPECT_EQ(stack.out.substr(0, 8), "32\t32\t3\n");
    EXPECT_TRUE(stack.out.substr(8 + slice_bytes, slice_bytes) ==
                ReadFile(dir / "s.bin").substr(6));
}

// Evenly spaced angles listed in a file give the slice of the `degrees`
// form, in row order or with the rows and their angles shuffled alike, in
// the single-axis form and the trial-axis form.
TEST(Slicerecon, RecordedEvenAnglesGiveTheDegreesSlice) {
    // Over a half turn with both ends, and over a full turn.
    TempDir dir;
    const int width = 48, rows = 61;
    const double axis = 23.5;
    const std::vector<double> angles = EvenDegrees(rows, 180);
    const std::vector<double> sg = Sinogram(kPhantom2, width, rows, 180, axis);
    WriteFile(dir / "sg.bin", ArrayFile(width, rows, sg));
    WriteFile(dir / "angles.txt", AngleText(angles));
    // Rows and angles in another order: every seventh row, round and round.
    std::vector<double> mixed_sg, mixed_angles;
    for (int k = 0; k < rows; ++k) {
        const int i = (7 * k) % rows;
        mixed_angles.push_back(angles[i]);
        mixed_sg.insert(mixed_sg.end(), sg.begin() + i * width, sg.begin() + (i + 1) * width);
    }
    WriteFile(dir / "mixed.bin", ArrayFile(width, rows, mixed_sg));
    std::string mixed_text = "\n";
    mixed_text += AngleText(mixed_angles);
    mixed_text += "  \n"; // blank lines are skipped
    WriteFile(dir / "mixed.txt", mixed_text);

    // A full turn: 0 and 360 degrees see the rays of 180 degrees again.
    WriteFile(dir / "full.bin", ArrayFile(width, 121, Sinogram(kPhantom2, width, 121, 360, axis)));
    WriteFile(dir / "full.txt", AngleText(EvenDegrees(121, 360)));

    struct Case {
        std::string sinogram, degrees; // the even form's
        std::string recorded_sinogram, angles;
        std::vector<std::string> axes;
    } cases[] = {
        {"sg.bin", "180", "sg.bin", AtFile(dir / "angles.txt"), {"23.5"}},
        {"sg.bin", "180", "mixed.bin", AtFile(dir / "mixed.txt"), {"23.5"}},
        {"sg.bin", "180", "sg.bin", AtFile(dir / "angles.txt"), {"22.5", "24", "0.5"}},
        {"full.bin", "360", "full.bin", AtFile(dir / "full.txt"), {"23.5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded_sinogram + " " + c.angles);
        std::vector<std::string> even = {dir / c.sinogram, c.degrees};
        std::vector<std::string> recorded = {dir / c.recorded_sinogram, c.angles};
        for (const std::string& a : c.axes) even.push_back(a), recorded.push_back(a);
        even.push_back("-"), recorded.push_back("-");
        const Result expected = RunTool("slicerecon", even);
        const Result r = RunTool("slicerecon", recorded);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const size_t header = c.axes.size() == 1 ? 6 : 8;
        ASSERT_EQ(r.out.size(), expected.out.size());
        EXPECT_EQ(r.out.substr(0, header), expected.out.substr(0, header));
        const std::vector<double> got = BytesToDoubles(r.out.substr(header));
        const std::vector<double> want = BytesToDoubles(expected.out.substr(header));
        for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-12) << i;
    }
}

// Angles off an even grid by up to 0.4 degrees, a range short of 180
// degrees by one step, and steps growing from nothing to 2 degrees:
// reconstructed at the recorded angles the slice is about as close to the
// truth as from evenly spaced angles, and (but for the small jitter, whose
// displacements here are below the sampling's own error) closer than when
// the angles are taken to be evenly spaced over 180 degrees.
TEST(Slicerecon, RecordedUnevenAnglesReconstructThePhantom) {
    TempDir dir;
    const int width = 96, rows = 181;
    const double axis = 47.5;
    std::vector<double> jittered = EvenDegrees(rows, 180), partial(rows), growing(rows);
    for (int i = 0; i < rows; ++i) {
        jittered[i] += 0.4 * std::sin(1.7 * i * i + 0.3 * i);
        partial[i] = i * 180.0 / rows;
        growing[i] = 180.0 * i * i / ((rows - 1.0) * (rows - 1.0));
    }
    const std::vector<double> truth = TrueSlice(kPhantom, width);
    const double even = RmsInCircle(
        Reconstruct(dir, Sinogram(kPhantom, width, rows, 180, axis), width, rows, 180, axis), truth,
        width);
    struct Case {
        const char* name;
        const std::vector<double>& angles;
        double slack; // of the recorded slice against the even one
        bool telling; // taking the angles for even ones costs more than rounding
    } cases[] = {{"jittered", jittered, 1.05, false},
                 {"partial", partial, 1.05, true},
                 {"growing", growing, 1.05, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "sg.bin", ArrayFile(width, rows, SinogramAt(kPhantom, width, c.angles, axis)));
        WriteFile(dir / "angles.txt", AngleText(c.angles));
        const Result r =
            RunTool("slicerecon", {dir / "sg.bin", AtFile(dir / "angles.txt"), Text(axis), "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        const double recorded = RmsInCircle(BytesToDoubles(r.out.substr(6)), truth, width);
        const Result blind = RunTool("slicerecon", {dir / "sg.bin", "180", Text(axis), "-"});
        const double assumed = RmsInCircle(BytesToDoubles(blind.out.substr(6)), truth, width);
        EXPECT_LT(recorded, c.slack * even);
        if (c.telling) {
            EXPECT_LT(recorded, 0.9 * assumed);
        }
    }
}

// Any finite range gives finite angles: the huge ones of a stray exponent
// make a slice of finite values (noise, but no undefined arithmetic).
TEST(Slicerecon, HugeFiniteAngleRangeStaysFinite) {
    TempDir dir;
    const int width = 16, rows = 9;
    WriteFile(dir / "sg.bin",
              ArrayFile(width, rows, Sinogram({{0, 0, 5, 0.02}}, width, rows, 180, 8)));
    WriteFile(dir / "huge.txt", AngleText({-1e307, 0, 1e307, 2e307, 3e307, 4e307, 5e307, 6e307, 1e308}));
    for (const std::string& degrees : {std::string("1e308"), std::string("-1e307"),
                                       std::string("1.7976931348623157e308"), AtFile(dir / "huge.txt")}) {
        const Result r = RunTool("slicerecon", {dir / "sg.bin", degrees, "8", "-"});
        ASSERT_EQ(r.status, 0) << degrees << r.err;
        const std::vector<double> slice = BytesToDoubles(r.out.substr(6));
        ASSERT_EQ(slice.size(), size_t{16} * 16);
        for (double v : slice) ASSERT_TRUE(std::isfinite(v)) << degrees;
    }
}

TEST(Slicerecon, BadAngleFilesAndDataAreOneLine) {
    TempDir dir;
    const std::vector<double> sg(4 * 3, 1.0);
    WriteFile(dir / "sg.bin", ArrayFile(4, 3, sg));
    std::vector<double> nan_sg = sg, inf_sg = sg;
    nan_sg[10] = std::nan("");
    inf_sg[0] = -HUGE_VAL;
    WriteFile(dir / "nan.bin", ArrayFile(4, 3, nan_sg));
    WriteFile(dir / "inf.bin", ArrayFile(4, 3, inf_sg));
    const std::string in = dir / "sg.bin", out = dir / "o.bin";
    struct Case {
        std::string angles; // the file's text, or none
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"", {in, AtFile(dir / "missing.txt"), "2", out}, dir / "missing.txt : file not found.\n"},
        {"0\n90\n", {in, "@A", "2", out}, "A : 2 angles for 3 rows.\n"},
        {"0\n90\n180\n270\n", {in, "@A", "2", out}, "A : 4 angles for 3 rows.\n"},
        {"", {in, "@A", "2", out}, "A : 0 angles for 3 rows.\n"},
        {"0\nnan\n180\n", {in, "@A", "2", out}, "A : bad angle at line 2.\n"},
        {"0\n90\n-inf\n", {in, "@A", "1", "2", "1", out}, "A : bad angle at line 3.\n"},
        {"0\n\n1e999\n", {in, "@A", "2", out}, "A : bad angle at line 3.\n"},
        {"0\n90 91\n180\n", {in, "@A", "2", out}, "A : bad angle at line 2.\n"},
        {"0\nninety\n180\n", {in, "@A", "2", out}, "A : bad angle at line 2.\n"},
        {"45\n45\n45\n", {in, "@A", "2", out}, "bad angle range.\n"},
        {"0\n180\n-360\n", {in, "@A", "2", out}, "bad angle range.\n"}, // the same rays
        {"", {dir / "nan.bin", "180", "2", out}, "sinogram data not finite.\n"},
        {"", {dir / "inf.bin", "180", "2", out}, "sinogram data not finite.\n"},
        {"0\n90\n180\n", {dir / "nan.bin", "@A", "1", "2", "1", out}, "sinogram data not finite.\n"},
    };
    for (Case& c : cases) {
        const std::string file = dir / "angles.txt";
        WriteFile(file, c.angles);
        for (std::string& a : c.args)
            if (a == "@A") a = AtFile(file);
        if (c.err.rfind("A : ", 0) == 0) c.err = file + c.err.substr(1);
        Result r = RunTool("slicerecon", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(FileExists(out)) << c.err;
    }
}

TEST(Slicerecon, Errors) {
    TempDir dir;
    const std::vector<double> sg(4 * 3, 1.0);
    WriteFile(dir / "sg.bin", ArrayFile(4, 3, sg));
    symlink((dir / "sg.bin").c_str(), (dir / "link.bin").c_str());
    WriteFile(dir / "short.bin", ArrayFile(4, 3, sg).substr(0, 4 + 8 * 11 + 3));
    WriteFile(dir / "zero.bin", "4\t0\n");
    WriteFile(dir / "one.bin", "4\n");
    WriteFile(dir / "text.bin", "abc\n");
    WriteFile(dir / "huge.bin", "2147483647\t2147483647\n" + DoubleBytes({1, 2, 3}));
    const std::string usage = "usage : slicerecon SG.bin degrees {axis OUT.bin}|"
                              "{axis1 axis2 step OUT.xp}\n";
    const std::string in = dir / "sg.bin", out = dir / "o.bin";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{in, "180", out}, usage},
        {{in, "180", "2", "3", out}, usage},
        {{in, "180", "1", "2", "0.5", "x", out}, usage},
        {{dir / "missing.bin", "180", "2", out}, "file not found.\n"},
        {{in, "nan", "2", out}, "bad angle range.\n"},
        {{in, "inf", "2", out}, "bad angle range.\n"},
        {{in, "180", "nan", out}, "bad axis.\n"},
        {{in, "180", "-inf", out}, "bad axis.\n"},
        {{in, "180", "2", "1", "0.5", out}, "bad axis range.\n"},
        {{in, "180", "1", "2", "0", out}, "bad axis range.\n"},
        {{in, "180", "1", "2", "-0.5", out}, "bad axis range.\n"},
        {{in, "180", "1", "2", "nan", out}, "bad axis range.\n"},
        {{in, "180", "0", "1e10", "1e-10", out}, "bad axis range.\n"},
        {{dir / "zero.bin", "180", "2", out}, "bad array size.\n"},
        {{dir / "one.bin", "180", "2", out}, "bad array size.\n"},
        {{dir / "text.bin", "180", "2", out}, "bad array size.\n"},
        {{dir / "short.bin", "180", "2", out}, "data read error.\n"},
        {{dir / "huge.bin", "180", "2", out}, "data read error.\n"},
        {{in, "180", "2", in}, "input and output are the same file.\n"},
        {{dir / "link.bin", "180", "2", in}, "input and output are the same file.\n"},
        {{in, "180", "2", dir / "no/such/dir/o.bin"}, "file not open.\n"},
    };
    for (const Case& c : cases) {
        Result r = RunTool("slicerecon", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(FileExists(out));
    EXPECT_EQ(ReadFile(in), ArrayFile(4, 3, sg));
}

TEST(Slicerecon, FailedWritesAreErrors) {
    TempDir dir;
    WriteFile(dir / "sg.bin", ArrayFile(4, 3, std::vector<double>(12, 1.0)));
    for (const char* command :
         {"slicerecon sg.bin 180 2 - >&-", "slicerecon sg.bin 180 2 /dev/full",
          "cat sg.bin | slicerecon - 180 1 3 1 - > /dev/full"}) {
        Result r = Shell(command, dir.path());
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "data write error.\n") << command;
    }
}

} // namespace
