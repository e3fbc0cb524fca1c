// Hostile and unlucky inputs, end to end: every run ends in status 0 or 1
// with at most one message line, in bounded time and memory, and never
// reports a wrong answer as success or destroys an input.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/map_support.h"

using namespace harness;

namespace {

// Resident memory a run may reach on a small input: the sanitizers' own
// share included, far below what the claimed sizes would take.
constexpr long kSmallRunKb = 256 * 1024;

void ExpectOneLineFailure(const Result& r, const std::string& message, const std::string& what) {
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, message + "\n") << what;
    EXPECT_LT(r.peak_kb, kSmallRunKb) << what;
}

std::string Stack(int width, int height, int count) {
    std::vector<double> samples(size_t(width) * height * count);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = double(i % 17) - 8;
    return XpFile(width, height, count, samples);
}

// A header line that never ends is not read to its end: the tools stop at
// their buffer and give their size message at once.
TEST(Robustness, HeaderLinesWithoutANewlineEndAtTheBuffer) {
    TempDir dir;
    WriteFile(dir / "ones", std::string(50 << 20, '1')); // 50 MB, no newline
    struct Case {
        std::string tool;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"slicepick", {"/dev/zero", "0", dir / "out"}, "bad projection data size."},
        {"rowmoment", {"/dev/zero", dir / "out"}, "bad projection data size."},
        {"rowderiv", {"/dev/zero", dir / "out"}, "bad projection data size."},
        {"textdump", {"/dev/zero"}, "bad array size."},
        {"axisfind",
         {"/dev/zero", "/dev/zero", "0.5", "0.5"},
         "/dev/zero : bad projection image size."},
        {"slicepick", {dir / "ones", "0", dir / "out"}, "bad projection data size."},
        {"axisfind",
         {dir / "ones", dir / "ones", "0.5", "0.5"},
         dir / "ones : bad projection image size."},
    };
    for (const Case& c : cases) ExpectOneLineFailure(RunTool(c.tool, c.args), c.message, c.tool);
}

// Sizes claimed by a few hundred bytes take memory only as the data arrive.
TEST(Robustness, ClaimedSizesCostNoMoreThanTheData) {
    TempDir dir;
    const std::string header = "1\t268435456\t1\n";
    WriteFile(dir / "tall.xp", header + std::string(820 - header.size(), '\0'));
    const std::string path = dir / "tall.xp";
    ExpectOneLineFailure(RunTool("axisfind", {path, path, "0.5", "0.5"}),
                         path + " : projection image data read error.", "file");
    ExpectOneLineFailure(RunTool("axisfind", {"-", path, "0.5", "0.5"}, ReadFile(path)),
                         "- : projection image data read error.", "pipe");
    // A projection no address space could hold.
    WriteFile(dir / "wide.xp", "2147483647\t2147483647\t1\n" + std::string(800, '\0'));
    ExpectOneLineFailure(RunTool("axisfind", {dir / "wide.xp", path, "0.5", "0.5"}),
                         "no allocatable memory for projection image.", "wide");
}

// textpack: NUL bytes end a number as they end scanf's, in bounded memory;
// sizes that do not fit an int are refused instead of wrapped.
TEST(Robustness, TextpackKeepsMemoryBoundedAndSizesExact) {
    TempDir dir;
    Result r = RunTool("textpack", {dir / "a.bin"}, "2 1 5" + std::string(50 << 20, '\0'));
    ExpectOneLineFailure(r, "data read error.", "NUL bytes");
    EXPECT_EQ(ReadFile(dir / "a.bin"), ArrayFile(2, 1, {5}));
    r = RunTool("textpack", {dir / "z.bin"}, std::string(1 << 20, '\0'));
    ExpectOneLineFailure(r, "bad array size.", "only NUL bytes");
    for (const char* text : {"4294967298 1 5 6", "99999999999999999999 1 5", "1 -2147483649 5"}) {
        r = RunTool("textpack", {dir / "w.bin"}, text);
        ExpectOneLineFailure(r, "bad array size.", text);
        EXPECT_EQ(ReadFile(dir / "w.bin"), "") << text;
    }
}

// An output that is the input behind a standard stream is refused before
// anything is written, and the input stays whole.
TEST(Robustness, OutputsNamingAnInputThroughAStreamAreRefused) {
    TempDir dir;
    const std::string stack = Stack(5, 3, 2);
    WriteFile(dir / "p0.xp", XpFile(8, 4, 1, std::vector<double>(32, 1.5)));
    WriteFile(dir / "p180.xp", XpFile(8, 4, 1, std::vector<double>(32, 2.5)));
    WriteFile(dir / "a.bin", ArrayFile(2, 1, {1, 2}));
    const std::string commands[] = {
        "rowderiv - big.xp < big.xp",
        "slicepick - 0 big.xp < big.xp",
        "rowmoment - big.xp < big.xp",
        "rowderiv big.xp - 1<> big.xp",
        "textpack a.bin < a.bin",
        "axisfind p0.xp p180.xp 0.5 0.5 p0.xp",
        "axisfind p0.xp - 0.5 0.5 p180.xp < p180.xp",
    };
    for (const std::string& command : commands) {
        WriteFile(dir / "big.xp", stack);
        const std::string before_a = ReadFile(dir / "a.bin"), before_p0 = ReadFile(dir / "p0.xp");
        const Result r = Shell(command, dir.path());
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "input and output are the same file.\n") << command;
        EXPECT_EQ(ReadFile(dir / "big.xp"), stack) << command;
        EXPECT_EQ(ReadFile(dir / "a.bin"), before_a) << command;
        EXPECT_EQ(ReadFile(dir / "p0.xp"), before_p0) << command;
    }
    // A terminal or a pipe on both sides is no reason to refuse.
    EXPECT_EQ(Shell("cat big.xp | rowderiv - - | cat > out.xp", dir.path()).status, 0);
}

// Data whose squares overflow: the direct and the FFT map agree on inf,
// and axisfind refuses the map instead of reporting its corner.
TEST(Robustness, OverflowingDeviationsAreNeverAPerfectMatch) {
    TempDir dir;
    std::mt19937 random(5);
    map_support::WritePicture(dir / "a.tif", map_support::RandomPicture(6, 5, random));
    map_support::WritePicture(dir / "b.tif", map_support::RandomPicture(6, 5, random));
    const std::vector<std::string> args = {dir / "a.tif", "0",  "1e160", dir / "b.tif", "0",
                                           "1",           "-1", "-1",    "1",           "1"};
    const Result direct = RunTool("offsetmap", args), fft = RunTool("offsetmap_fft", args);
    ASSERT_EQ(direct.status, 0) << direct.err;
    ASSERT_EQ(fft.status, 0) << fft.err;
    EXPECT_EQ(fft.out, direct.out);
    EXPECT_NE(direct.out.find("\tinf\n"), std::string::npos) << direct.out;

    std::vector<double> p(64 * 16), q(64 * 16);
    for (size_t i = 0; i < p.size(); ++i) {
        p[i] = 1e160 * double((i * 7919) % 97);
        q[i] = 1e160 * double((i * 104729) % 89);
    }
    WriteFile(dir / "p0.xp", XpFile(64, 16, 1, p));
    WriteFile(dir / "p180.xp", XpFile(64, 16, 1, q));
    const Result r = RunTool("axisfind", {dir / "p0.xp", dir / "p180.xp", "0.25", "0.25"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "projection image data too large.\n");
}

// Files the simulator makes are plain files, whatever its folder is called.
TEST(Robustness, ScansimWritesPlainFilesForAnyFolderName) {
    TempDir dir;
    const Result r = Shell("scansim ./-sim 64 16 2 1", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("IM"), std::string::npos);
    EXPECT_LT(r.out.size(), 200u) << "frames went to standard output";
    EXPECT_TRUE(FileExists(dir / "-sim/transmitted.tbl"));
    // Named as it stands, the folder would read as a stream: refused.
    const Result refused = Shell("scansim -s 64 16 2 1", dir.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "bad output folder.\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_FALSE(FileExists(dir / "-s"));
}

// A TIFF file that cannot seek is read whole; a directory says so.
TEST(Robustness, TiffImagesFromPipesAndDirectories) {
    TempDir dir;
    std::mt19937 random(9);
    map_support::WritePicture(dir / "a.tif", map_support::RandomPicture(7, 4, random));
    const Result named = Shell("offsetmap a.tif 0 1 a.tif 0 1", dir.path());
    const Result piped = Shell("mkfifo pipe.tif && (cat a.tif > pipe.tif &) && "
                               "offsetmap pipe.tif 0 1 a.tif 0 1",
                               dir.path());
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, named.out);
    const Result folder = Shell("mkdir d && offsetmap d 0 1 a.tif 0 1", dir.path());
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "d : is a directory.\n");
}

// Every saved fuzz input (seeds and inputs that once broke a reader) run
// through the tools that read that kind of file: status 0 or 1, at most
// one message line besides reader warnings, little memory.
TEST(Robustness, FuzzInputsThroughTheTools) {
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path fuzz = fs::path(FIXTURE_DIR).parent_path().parent_path() / "fuzz";
    struct Reader {
        const char* kind;
        std::vector<std::vector<std::string>> runs; // IN stands for the input
    } readers[] = {
        {"stack",
         {{"slicepick", "IN", "0", "OUT"},
          {"rowmoment", "IN", "OUT"},
          {"rowderiv", "IN", "OUT"},
          {"textdump", "IN"},
          {"axisfind", "IN", "IN", "0.5", "0.5"}}},
        {"his", {{"frameinfo", "IN"}}},
        {"text", {{"textpack", "OUT"}}},
        {"tiff", {{"offsetmap", "IN", "0", "1", "IN", "0", "1", "0", "0", "0", "0"}}},
    };
    for (const Reader& reader : readers)
        for (const char* folder : {"corpus", "regressions"})
            for (const fs::directory_entry& e :
                 fs::directory_iterator(fuzz / folder / reader.kind)) {
                if (e.path().extension() == ".c" || e.path().extension() == ".sh") continue;
                const std::string input = ReadFile(e.path());
                for (const std::vector<std::string>& run : reader.runs) {
                    std::vector<std::string> args(run.begin() + 1, run.end());
                    for (std::string& a : args)
                        a = a == "IN" ? e.path().string() : a == "OUT" ? dir / "out" : a;
                    const Result r = RunTool(run[0], args, input);
                    const std::string what = run[0] + " " + e.path().string();
                    EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": " << r.status;
                    size_t lines = 0;
                    for (size_t at = 0; (at = r.err.find('\n', at)) != std::string::npos; ++at)
                        if (r.err.rfind(" (warning).", at) + 11 != at) ++lines;
                    EXPECT_LE(lines, 1u) << what << ": " << r.err;
                    EXPECT_LT(r.peak_kb, kSmallRunKb) << what;
                }
            }
}

} // namespace
