// frameinfo end to end: frame lines, group counting, the byte total, named
// files (seeks) against standard input and pipes (reads), and every message;
// the images of TIFF files in the same columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/tiff_builder.h"

using namespace harness;

namespace {

// One HIS frame laid out byte by byte: the 64-byte header, `comment` bytes
// of comment and `pixel_bytes` bytes of pixels (the test states the size the
// frame should have, instead of deriving it from the type).
std::string Frame(unsigned width, unsigned height, unsigned type, int frame_count, unsigned more,
                  unsigned comment, size_t pixel_bytes) {
    std::string f(64, '\0');
    auto put16 = [&](size_t at, unsigned v) {
        f[at] = static_cast<char>(v & 0xFF);
        f[at + 1] = static_cast<char>(v >> 8 & 0xFF);
    };
    f[0] = 'I';
    f[1] = 'M';
    put16(2, comment);
    put16(4, width);
    put16(6, height);
    f[8] = 'x'; // bytes 8..11 and 20..63 are not read
    put16(12, type);
    put16(14, static_cast<unsigned>(frame_count) & 0xFFFF);
    put16(16, static_cast<unsigned>(frame_count) >> 16);
    put16(18, more);
    f[40] = 'y';
    return f + std::string(comment, 'c') + std::string(pixel_bytes, 'p');
}

struct Walk {
    int status;
    std::string out, err;
};

// Runs frameinfo on the bytes as a named file, as standard input and through
// a pipe; the three must agree unless `same` is false.
Walk WalkAll(const std::string& bytes, bool same = true) {
    TempDir dir;
    WriteFile(dir / "f.his", bytes);
    Result named = RunTool("frameinfo", {dir / "f.his"});
    Result input = RunTool("frameinfo", {"-"}, bytes);
    Result piped = Shell("cat f.his | frameinfo /dev/stdin", dir.path());
    if (same) {
        EXPECT_EQ(input.status, named.status);
        EXPECT_EQ(input.out, named.out);
        EXPECT_EQ(input.err, named.err);
        EXPECT_EQ(piped.status, named.status);
        EXPECT_EQ(piped.out, named.out);
        EXPECT_EQ(piped.err, named.err);
    }
    return {named.status, named.out, named.err};
}

TEST(Frameinfo, OneFrame) {
    Walk w = WalkAll(Frame(4, 3, 2, 1, 0, 0, 24));
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.out, "4\t3\t2\n");
    EXPECT_EQ(w.err, "88\n");
    w = WalkAll(Frame(4, 3, 2, 1, 0, 100, 24));
    EXPECT_EQ(w.err, "188\n");
}

TEST(Frameinfo, GroupsOfMixedTypesAndComments) {
    // Group 1: three frames, another group follows; the counts in its later
    // headers are ignored. Group 2: two frames, the last group. Sizes: 16-bit 2x2 = 8 bytes,
    // 8-bit 3x3 = 9, 12-bit 3x1 = 5, 36-bit 1x1 = 5, 96-bit 2x1 = 24.
    std::string file = Frame(2, 2, 2, 3, 1, 5, 8) + Frame(3, 3, 1, 0, 0, 0, 9) +
                       Frame(3, 1, 6, 7, 0, 17, 5) + Frame(1, 1, 14, 2, 0, 0, 5) +
                       Frame(2, 1, 13, 99, 1, 1, 24);
    Walk w = WalkAll(file);
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.out, "2\t2\t2\n3\t3\t1\n3\t1\t6\n1\t1\t14\n2\t1\t13\n");
    EXPECT_EQ(w.err, std::to_string(file.size()) + "\n");
    // The same file cut to its first group ends in an error after its lines.
    w = WalkAll(file.substr(0, 64 * 3 + 5 + 8 + 9 + 17 + 5));
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.out, "2\t2\t2\n3\t3\t1\n3\t1\t6\n");
    EXPECT_EQ(w.err, "header read error.\n");
}

TEST(Frameinfo, OtherTypes) {
    Walk w = WalkAll(Frame(3, 2, 3, 2, 1, 0, 24) + Frame(5, 1, 11, 0, 0, 0, 15) +
                     Frame(1, 1, 12, 1, 0, 0, 6));
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.out, "3\t2\t3\n5\t1\t11\n1\t1\t12\n");
    EXPECT_EQ(w.err, std::to_string(64 * 3 + 24 + 15 + 6) + "\n");
}

TEST(Frameinfo, BytesAfterTheLastGroupAreNotLookedAt) {
    Walk w = WalkAll(Frame(1, 1, 1, 2, 0, 0, 1) + Frame(1, 1, 1, 0, 0, 0, 1) + "garbage");
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.out, "1\t1\t1\n1\t1\t1\n");
    EXPECT_EQ(w.err, "130\n");
}

TEST(Frameinfo, CountsThatRunPastTheData) {
    struct Case {
        std::string file, out;
    } cases[] = {
        {"", ""},
        {"IM" + std::string(61, '\0'), ""},
        {"MI" + Frame(1, 1, 1, 1, 0, 0, 1).substr(2), ""},
        // frameCount 3 with two frames present.
        {Frame(1, 1, 1, 3, 0, 0, 1) + Frame(2, 1, 1, 0, 0, 0, 2), "1\t1\t1\n2\t1\t1\n"},
        // moreFrames set on the last group.
        {Frame(1, 1, 1, 1, 1, 0, 1), "1\t1\t1\n"},
        // frameCount 0 and below: the walk goes on until no header is left.
        {Frame(1, 1, 1, 0, 0, 0, 1) + Frame(1, 1, 1, 0, 0, 0, 1), "1\t1\t1\n1\t1\t1\n"},
        {Frame(1, 1, 1, -5, 0, 0, 1) + Frame(1, 1, 1, 1, 0, 0, 1), "1\t1\t1\n1\t1\t1\n"},
        // A header whose magic is wrong after a good frame.
        {Frame(1, 1, 1, 2, 0, 0, 1) + "IN" + Frame(1, 1, 1, 0, 0, 0, 1).substr(2), "1\t1\t1\n"},
    };
    for (const Case& c : cases) {
        Walk w = WalkAll(c.file);
        EXPECT_EQ(w.status, 1) << c.out;
        EXPECT_EQ(w.out, c.out);
        EXPECT_EQ(w.err, "header read error.\n");
    }
}

TEST(Frameinfo, TruncatedLastFrame) {
    // Named file: the seek past the end succeeds and the counts end the walk,
    // so the total exceeds the file by the missing bytes.
    std::string file = Frame(10, 10, 2, 2, 0, 0, 200) + Frame(10, 10, 2, 0, 0, 0, 200);
    file.resize(file.size() - 150);
    Walk w = WalkAll(file);
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.out, "10\t10\t2\n10\t10\t2\n");
    EXPECT_EQ(w.err, "528\n");
    // With counts asking for more, a named file fails on the next header,
    // while a stream ends at its end of data and prints the total.
    file = Frame(10, 10, 2, 5, 0, 0, 200) + Frame(10, 10, 2, 0, 0, 0, 50);
    w = WalkAll(file, false);
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.out, "10\t10\t2\n10\t10\t2\n");
    EXPECT_EQ(w.err, "header read error.\n");
    for (const char* command :
         {"frameinfo - < f.his", "cat f.his | frameinfo -x", "cat f.his | frameinfo /dev/stdin"}) {
        TempDir dir;
        WriteFile(dir / "f.his", file);
        Result r = Shell(command, dir.path());
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out, "10\t10\t2\n10\t10\t2\n");
        EXPECT_EQ(r.err, "528\n");
    }
}

TEST(Frameinfo, UnknownTypePrintsItsLineFirst) {
    for (unsigned type : {0u, 4u, 5u, 7u, 10u, 15u, 65535u}) {
        Walk w = WalkAll(Frame(2, 2, 2, 2, 0, 0, 8) + Frame(3, 4, type, 0, 0, 0, 8));
        EXPECT_EQ(w.status, 1);
        EXPECT_EQ(w.out, "2\t2\t2\n3\t4\t" + std::to_string(static_cast<short>(type)) + "\n");
        EXPECT_EQ(w.err, "unkonown file type.\n");
    }
}

TEST(Frameinfo, SixteenBitFieldsAboveTheSignedRange) {
    // Printed as signed numbers, but sized as unsigned: the walk moves
    // forward over the 40000-byte comment and 40000-pixel row to the next
    // frame, on a named file and on a stream alike.
    std::string file = Frame(40000, 1, 1, 2, 0, 40000, 40000) + Frame(1, 32768, 1, 0, 0, 0, 32768);
    Walk w = WalkAll(file);
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.out, "-25536\t1\t1\n1\t-32768\t1\n");
    EXPECT_EQ(w.err, std::to_string(file.size()) + "\n");
}

TEST(Frameinfo, HugeFramesAreSizedIn64Bits) {
    // A 65535 x 65535 frame of 96-bit pixels announces 51539214336 bytes of
    // pixels; a named file is walked by seeking, so nothing of that size is
    // read. The stream stops at its end of data instead.
    TempDir dir;
    WriteFile(dir / "f.his", Frame(65535, 65535, 13, 1, 0, 65535, 0));
    Result r = RunTool("frameinfo", {dir / "f.his"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-1\t-1\t13\n");
    EXPECT_EQ(r.err, std::to_string(64 + 65535 + 12ull * 65535 * 65535) + "\n");
    r = RunTool("frameinfo", {"-"}, ReadFile(dir / "f.his"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::to_string(64 + 65535 + 12ull * 65535 * 65535) + "\n");
}

TEST(Frameinfo, CommandLineAndOutputErrors) {
    TempDir dir;
    WriteFile(dir / "f.his", Frame(1, 1, 1, 1, 0, 0, 1));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "usage : frameinfo HIS_file\n"},
        {{dir / "f.his", dir / "f.his"}, "usage : frameinfo HIS_file\n"},
        {{dir / "missing.his"}, "file not found.\n"},
        {{dir.path()}, "header read error.\n"},
    };
    for (const Case& c : cases) {
        Result r = RunTool("frameinfo", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    Result r = Shell("frameinfo f.his >&-", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "data write error.\n");
    r = Shell("frameinfo f.his > /dev/full", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "data write error.\n");
}

// ---- TIFF files ----------------------------------------------------------

using tiffbuild::Long;

uint32_t FirstDirectoryOffset(const std::string& file) {
    return static_cast<uint32_t>(
        static_cast<unsigned char>(file[4]) | static_cast<unsigned char>(file[5]) << 8 |
        static_cast<unsigned char>(file[6]) << 16 | static_cast<unsigned char>(file[7]) << 24);
}

// A little-endian file of one directory at its end, given `copies` more
// directories: copies of the first (their values stay where they are), each
// linked from the one before, the last followed by `next` as its next offset.
std::string WithCopies(const std::string& file, int copies, uint32_t next) {
    const std::string directory = file.substr(FirstDirectoryOffset(file));
    std::string out = file.substr(0, file.size() - 4);
    for (int i = 0; i < copies; ++i)
        out += Long(static_cast<uint32_t>(out.size() + 4), false) +
               directory.substr(0, directory.size() - 4);
    return out + Long(next, false);
}

Result Info(const TempDir& dir, const std::string& name, const std::string& bytes) {
    WriteFile(dir / name, bytes);
    return RunTool("frameinfo", {dir / name});
}

TEST(FrameinfoTiff, TheFramesOfASimulatedTiffScan) {
    // One 16-bit image a file, uncompressed: the total is the file's size.
    TempDir dir;
    ASSERT_EQ(Shell("scansim s 64 32 5 2 tiff > /dev/null", dir.path()).status, 0);
    for (const char* name : {"dark_start.tif", "proj_0004.tif"}) {
        const Result r = RunTool("frameinfo", {dir / ("s/" + std::string(name))});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "64\t32\t16\n");
        EXPECT_EQ(r.err, std::to_string(ReadFile(dir / ("s/" + std::string(name))).size()) + "\n");
    }
}

TEST(FrameinfoTiff, EveryImageOfAMultiPageFile) {
    // tiffexport's pages: 32-bit floats in strips of about 1 MiB, the
    // directories after the strips they describe.
    TempDir dir;
    WriteFile(dir / "s.xp", XpFile(1000, 300, 3, std::vector<double>(900000, 0.5)));
    ASSERT_EQ(RunTool("tiffexport", {dir / "s.xp", dir / "s.tif"}).status, 0);
    Result r = RunTool("frameinfo", {dir / "s.tif"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1000\t300\t32\n1000\t300\t32\n1000\t300\t32\n");
    EXPECT_EQ(r.err, std::to_string(ReadFile(dir / "s.tif").size()) + "\n");

    // Two directories of either byte order, in strips or tiles; the
    // builder keeps the pixels first and the directory last.
    tiffbuild::Image image;
    image.width = 3;
    image.height = 2;
    image.bits = 12;
    image.strips = {"abcdefghij"};
    const std::string two = WithCopies(image.Build(), 1, 0);
    r = Info(dir, "two.tif", two);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3\t2\t12\n3\t2\t12\n");
    EXPECT_EQ(r.err, std::to_string(two.size()) + "\n");

    image.big = true;
    image.width = 70000;
    image.bits = 16;
    r = Info(dir, "big.tif", image.Build());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "70000\t2\t16\n");
    EXPECT_EQ(r.err, std::to_string(image.Build().size()) + "\n");

    // Tiles of 16 x 16, the second said to run 1000 bytes, far beyond the
    // end of the file: the total is where it would end.
    tiffbuild::Builder tiled;
    const uint32_t tile = tiled.Data(std::string(256, 'x'));
    tiled.LongTag(256, 20).LongTag(257, 10).Short(258, 8).LongTag(322, 16).LongTag(323, 16);
    tiled.Values(324, tiffbuild::kLong, {tile, tile + 128});
    tiled.Values(325, tiffbuild::kLong, {128, 1000});
    r = Info(dir, "tiled.tif", tiled.Build());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "20\t10\t8\n");
    EXPECT_EQ(r.err, std::to_string(8 + 128 + 1000) + "\n");
}

TEST(FrameinfoTiff, CutFilesAndLoops) {
    TempDir dir;
    tiffbuild::Image image;
    image.width = 4;
    image.height = 2;
    image.strips = {std::string(8, 'p')};
    const std::string one = image.Build();
    // A strip said to run beyond the end of the file: the directory still
    // tells, and the total says how far the file should reach.
    tiffbuild::Image cut = image;
    cut.byte_counts = {1000};
    Result r = Info(dir, "short.tif", cut.Build());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4\t2\t8\n");
    EXPECT_EQ(r.err, "1008\n");

    // Cut within the second directory: the first image's line, then the
    // reader's message naming the file.
    const std::string two = WithCopies(one, 1, 0);
    r = Info(dir, "cut.tif", two.substr(0, two.size() - 10));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "4\t2\t8\n");
    EXPECT_EQ(r.err, dir / "cut.tif" + " : unexpected end of file.\n");

    // Directories sharing their strip tables (two strips: stored outside
    // the directory), which no sound file has: the third needs more bytes
    // than the file holds, and the walk stops there, after the lines of the
    // two before it.
    tiffbuild::Image halves = image;
    halves.rows_per_strip = 1;
    halves.strips = {"abcd", "efgh"};
    r = Info(dir, "shared.tif", WithCopies(halves.Build(), 2, 0));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "4\t2\t8\n4\t2\t8\n");
    EXPECT_EQ(r.err, dir / "shared.tif" + " : overlapping directories.\n");

    // A second directory that links back to the first, or to itself.
    for (uint32_t next : {FirstDirectoryOffset(one), static_cast<uint32_t>(one.size())}) {
        r = Info(dir, "loop.tif", WithCopies(one, 1, next));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "4\t2\t8\n4\t2\t8\n");
        EXPECT_EQ(r.err, dir / "loop.tif" + " : directory loop.\n");
    }
}

TEST(FrameinfoTiff, OnlyANamedFileIsReadAsTiff) {
    // Standard input and pipes are walked front to back as HIS frames, so
    // a TIFF file there is no HIS file; a HIS file by name is unchanged.
    TempDir dir;
    tiffbuild::Image image;
    image.strips = {std::string(8, 'p')};
    WriteFile(dir / "f.tif", image.Build());
    for (const char* command : {"frameinfo - < f.tif", "cat f.tif | frameinfo /dev/stdin"}) {
        const Result r = Shell(command, dir.path());
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "header read error.\n");
    }
    // A BigTIFF file is named by the reader, which does not read it.
    const Result big = Info(dir, "big.tif", std::string("II+\0", 4) + std::string(60, '\0'));
    EXPECT_EQ(big.status, 1);
    EXPECT_EQ(big.out, "");
    EXPECT_EQ(big.err, dir / "big.tif" + " : bad magic number.\n");
    // Starting like a TIFF file of the other byte order's magic is not enough.
    const Result r = Info(dir, "mixed.his", std::string("II\0*", 4) + std::string(60, '\0'));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "header read error.\n");
}

} // namespace
