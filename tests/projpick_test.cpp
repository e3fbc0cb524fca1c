// projpick end to end: the projection asked for, bit for bit, from files and
// streams, the rest of a stream read so that a pipe ends cleanly, and every
// message with no output left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/harness.h"

using namespace harness;

namespace {

// A stack of `count` projections of `width` x `height`, each sample telling
// its projection, row and column; a few special values kept as bits.
std::vector<double> Samples(int width, int height, int count) {
    std::vector<double> samples;
    for (int p = 0; p < count; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) samples.push_back(p * 1000 + y * 10 + x + 0.125);
    samples[1] = -0.0;
    samples[samples.size() - 1] = std::numeric_limits<double>::quiet_NaN();
    samples[width * height + 2] = -std::numeric_limits<double>::infinity();
    return samples;
}

// Projection p of the samples as an array file.
std::string Projection(const std::vector<double>& samples, int width, int height, int p) {
    const size_t n = static_cast<size_t>(width) * height;
    return ArrayFile(width, height,
                     std::vector<double>(samples.begin() + p * n, samples.begin() + (p + 1) * n));
}

TEST(Projpick, EveryProjectionOfFilesAndStreams) {
    TempDir dir;
    const int width = 5, height = 3, count = 4;
    const std::vector<double> samples = Samples(width, height, count);
    const std::string stack = XpFile(width, height, count, samples);
    WriteFile(dir / "s.xp", stack);
    for (int k = 0; k < count; ++k) {
        SCOPED_TRACE(k);
        const std::string expected = Projection(samples, width, height, k);
        Result file = RunTool("projpick", {dir / "s.xp", std::to_string(k), dir / "p.bin"});
        EXPECT_EQ(file.status, 0) << file.err;
        EXPECT_EQ(file.err, "");
        EXPECT_EQ(file.out, "");
        EXPECT_TRUE(ReadFile(dir / "p.bin") == expected);
        Result stream = RunTool("projpick", {"-", std::to_string(k), "-"}, stack);
        EXPECT_EQ(stream.status, 0) << stream.err;
        EXPECT_TRUE(stream.out == expected);
    }
    // An array file is a stack of one projection.
    WriteFile(dir / "a.bin", Projection(samples, width, height, 2));
    Result array = RunTool("projpick", {dir / "a.bin", "0", "-"});
    EXPECT_EQ(array.status, 0);
    EXPECT_TRUE(array.out == Projection(samples, width, height, 2));
}

// At the end of a pipe the producer is not cut off: the rest of the stack
// is read, and the producer sees no broken pipe (its status would be 141).
TEST(Projpick, EndsAPipeCleanly) {
    TempDir dir;
    const int width = 64, height = 64, count = 64; // 2 MB, more than a pipe holds
    const std::vector<double> samples = Samples(width, height, count);
    WriteFile(dir / "s.xp", XpFile(width, height, count, samples));
    Result r = Shell("bash -c 'set -o pipefail; cat s.xp | projpick - 1 p.bin'", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadFile(dir / "p.bin") == Projection(samples, width, height, 1));
}

// The 0 and 180-degree pair picked from a simulated scan's stack gives
// axisfind the answer it gives on the pair built from one-frame tables.
TEST(Projpick, PairForAxisfindFromAStack) {
    TempDir dir;
    Result r = Shell(
        "scansim s 64 32 5 3 > /dev/null && cd s &&"
        " attenbuild dark.tbl incident.tbl transmitted.tbl scan.xp &&"
        " projpick scan.xp 0 p0.bin && projpick scan.xp 4 p4.bin &&"
        " head -n 1 transmitted.tbl > first.tbl && tail -n 1 transmitted.tbl > last.tbl &&"
        " attenbuild dark.tbl incident.tbl first.tbl a0.xp &&"
        " attenbuild dark.tbl incident.tbl last.tbl a4.xp &&"
        " axisfind p0.bin p4.bin 0.25 0.2 && axisfind a0.xp a4.xp 0.25 0.2",
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t half = r.out.size() / 2;
    ASSERT_GT(half, 0u);
    EXPECT_EQ(r.out.substr(0, half), r.out.substr(half));
}

TEST(Projpick, MessagesLeaveNoOutput) {
    TempDir dir;
    const std::vector<double> samples = Samples(2, 2, 3);
    WriteFile(dir / "s.xp", XpFile(2, 2, 3, samples));
    const std::string full = XpFile(2, 2, 3, samples);
    WriteFile(dir / "short.xp", full.substr(0, full.size() - 9)); // the last sample cut
    WriteFile(dir / "huge.xp", "2147483647\t2147483647\t2147483647\n" + DoubleBytes({1, 2}));
    WriteFile(dir / "long.xp", "2147483647\t2\t2147483647\n" + DoubleBytes({1, 2}));
    WriteFile(dir / "zero.xp", "2\t0\t3\n");
    WriteFile(dir / "text.xp", "two\n");
    const std::string usage = "usage : projpick STACK.xp k OUT.bin\n";
    const std::string in = dir / "s.xp", out = dir / "o.bin";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{in, "0"}, usage},
        {{in, "0", out, "x"}, usage},
        {{dir / "missing.xp", "0", out}, "file not found.\n"},
        {{dir / "zero.xp", "0", out}, "bad projection data size.\n"},
        {{dir / "text.xp", "0", out}, "bad projection data size.\n"},
        {{in, "3", out}, "bad projection number.\n"},
        {{in, "-1", out}, "bad projection number.\n"},
        {{in, "x", out}, "projection data read error.\n"}, // atoi: 0, but see below
        {{dir / "short.xp", "2", out}, "projection data read error.\n"},
        {{dir / "huge.xp", "0", out}, "bad projection data size.\n"},
        {{dir / "long.xp", "0", out}, "projection data read error.\n"},
        {{dir / "long.xp", "2147483646", out}, "projection data read error.\n"},
        {{in, "0", in}, "input and output are the same file.\n"},
        {{in, "0", dir / "no/such/dir/o.bin"}, "file not open.\n"},
    };
    for (Case& c : cases) {
        if (c.args.size() == 3 && c.args[1] == "x") {
            // "x" reads as projection 0, which the stack holds.
            Result r = RunTool("projpick", c.args);
            EXPECT_EQ(r.status, 0);
            std::remove(out.c_str());
            continue;
        }
        Result r = RunTool("projpick", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(FileExists(out)) << c.err;
    }
    EXPECT_TRUE(ReadFile(in) == full);
    // A full disk is a write error.
    Result r = RunTool("projpick", {in, "1", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "data write error.\n");
}

} // namespace
