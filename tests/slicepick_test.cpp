// slicepick end to end: the sinogram of one detector row, its messages and
// the partial output a short stack leaves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>

#include "tests/support/harness.h"

using namespace harness;

namespace {

// Stack of W=3, H=2, N=2 whose samples are 100 p + 10 r + c.
std::vector<double> Ramp(int w, int h, int n) {
    // Samples are pushed with the column varying fastest, then the row, then the projection, so
    // sample (p, r, c) sits at index (p h + r) w + c; for example, p=1, r=1, c=2 lands at index 11
    // with value 112.
    std::vector<double> v;
    for (int p = 0; p < n; ++p)
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) v.push_back(100 * p + 10 * r + c);
    return v;
}

TEST(Slicepick, CopiesTheRowOfEveryProjection) {
    TempDir dir;
    WriteFile(dir / "xp.bin", XpFile(3, 2, 2, Ramp(3, 2, 2)));
    Result r = RunTool("slicepick", {dir / "xp.bin", "1", dir / "sg.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Row 1 of projection 0 holds 10, 11, 12 and of projection 1 holds 110, 111, 112, so the
    // sinogram has width 3 and one row per projection.
    EXPECT_EQ(ReadFile(dir / "sg.bin"), ArrayFile(3, 2, {10, 11, 12, 110, 111, 112}));
}

TEST(Slicepick, StreamsThroughStandardInputAndOutput) {
    std::vector<double> samples = Ramp(3, 2, 1);
    samples[0] = std::numeric_limits<double>::quiet_NaN();
    samples[1] = -std::numeric_limits<double>::infinity();
    // The first and last arguments begin with "-" and the tool is expected to read standard input
    // and write standard output for them; "abc" is expected to pick row 0.
    Result r = RunTool("slicepick", {"-x", "abc", "-data.bin"}, XpFile(3, 2, 1, samples));
    EXPECT_EQ(r.status, 0);
    // The header gives width 3 and one row, and the NaN and negative infinity must come through as
    // the same doubles.
    EXPECT_EQ(r.out, "3\t1\n" + DoubleBytes({samples[0], samples[1], samples[2]}));
}

TEST(Slicepick, ShortStackKeepsTheRowsCopiedSoFar) {
    TempDir dir;
    std::string stack = XpFile(3, 2, 2, Ramp(3, 2, 2));
    // Cut inside the last row of the last projection: all slice rows arrived.
    WriteFile(dir / "xp.bin", stack.substr(0, stack.size() - 12));
    Result r = RunTool("slicepick", {dir / "xp.bin", "0", dir / "sg.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "projection data read error.\n");
    EXPECT_EQ(ReadFile(dir / "sg.bin"), ArrayFile(3, 2, {0, 1, 2, 100, 101, 102}));
}

TEST(Slicepick, Errors) {
    TempDir dir;
    WriteFile(dir / "xp.bin", XpFile(3, 2, 1, Ramp(3, 2, 1)));
    symlink((dir / "xp.bin").c_str(), (dir / "link.bin").c_str());
    WriteFile(dir / "array.bin", ArrayFile(3, 2, Ramp(3, 2, 1)));
    WriteFile(dir / "zero.bin", "3\t0\t1\n");
    // This header asks for far more data than follows, so it must fail on reading, not on size.
    WriteFile(dir / "huge.bin", "2147483647\t2147483647\t2147483647\n");
    // With 3 x 2 x 99999999999 samples the count is out of the accepted range, so it counts as a
    // bad size.
    WriteFile(dir / "overflow.bin", "3\t2\t99999999999\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "usage : slicepick XP.bin slice SG.bin\n"},
        {{dir / "xp.bin", "0"}, "usage : slicepick XP.bin slice SG.bin\n"},
        {{dir / "missing.bin", "0", dir / "o.bin"}, "file not found.\n"},
        {{dir / "array.bin", "0", dir / "o.bin"}, "bad projection data size.\n"},
        {{dir / "zero.bin", "0", dir / "o.bin"}, "bad projection data size.\n"},
        {{dir / "overflow.bin", "0", dir / "o.bin"}, "bad projection data size.\n"},
        {{dir / "xp.bin", "2", dir / "o.bin"}, "bad slice number.\n"},
        {{dir / "xp.bin", "-1", dir / "o.bin"}, "bad slice number.\n"},
        {{dir / "xp.bin", "0", dir / "no/such/dir/o.bin"}, "file not open.\n"},
        {{dir / "xp.bin", "0", dir / "xp.bin"}, "input and output are the same file.\n"},
        {{dir / "link.bin", "0", dir / "xp.bin"}, "input and output are the same file.\n"},
        {{dir / "huge.bin", "0", dir / "h.bin"}, "projection data read error.\n"},
    };
    for (const Case& c : cases) {
        Result r = RunTool("slicepick", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // No failing case may leave an output file, and the cases that name the input as output must
    // leave it untouched.
    EXPECT_FALSE(FileExists(dir / "o.bin"));
    EXPECT_EQ(ReadFile(dir / "xp.bin"), XpFile(3, 2, 1, Ramp(3, 2, 1)));
}

TEST(Slicepick, FailedWritesAreErrors) {
    TempDir dir;
    WriteFile(dir / "xp.bin", XpFile(3, 2, 1, Ramp(3, 2, 1)));
    // The three commands make the write fail: standard output is closed, /dev/full has no space
    // left, and the piped case writes into /dev/full.
    for (const char* command : {"slicepick xp.bin 0 - >&-", "slicepick xp.bin 1 /dev/full",
                                "cat xp.bin | slicepick - 1 - > /dev/full"}) {
        Result r = Shell(command, dir.path());
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "data write error.\n") << command;
    }
}

// Rows longer than a read block, and many projections, through pipes.
TEST(Slicepick, StreamsLargeStacksThroughPipes) {
    TempDir dir;
    struct Case {
        int w, h, n, slice;
    } cases[] = {{70001, 3, 2, 1}, {70001, 3, 2, 2}, {5, 4, 9000, 3}};
    for (const Case& c : cases) {
        std::vector<double> stack = Ramp(c.w, c.h, c.n), want;
        for (int p = 0; p < c.n; ++p)
            for (int col = 0; col < c.w; ++col) want.push_back(100 * p + 10 * c.slice + col);
        WriteFile(dir / "xp.bin", XpFile(c.w, c.h, c.n, stack));
        Result r =
            Shell("cat xp.bin | slicepick - " + std::to_string(c.slice) + " - | cat > sg.bin",
                  dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Comparing with == keeps a mismatch from printing both multi-megabyte byte strings.
        EXPECT_TRUE(ReadFile(dir / "sg.bin") == ArrayFile(c.w, c.n, want)) << c.w << " " << c.slice;
    }
}

} // namespace
