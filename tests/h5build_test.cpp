// h5build and h5info end to end on HDF5 files written here through the
// library's C API: NXtomo (and a plain NeXus entry), Data Exchange, paths
// given as options, dark and flat frames from other files, external links
// and a virtual dataset followed from another working folder; frames of
// every sample type; bursts before, between and after the projections and
// skipped keys. Values are checked against burst means and interpolations
// worked out here pixel by pixel; every message is checked byte for byte
// with the output it leaves behind, truncated and bit-flipped files
// included. The simulator's NXtomo scan, and the same frames in the Data
// Exchange layout, go on to the centre and a slice at the simulator's truth;
// memory does not grow with the number of frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/h5_builder.h"
#include "tests/support/harness.h"

using namespace harness;
using namespace h5test;

namespace fs = std::filesystem;

namespace {

// Frames are 3 rows by 4 columns, 12 pixels each, and every frame vector here is frame-major.
// Pixel p of frame f sits at index f * kPixels + p, in row p / kColumns and column p % kColumns,
// which is how Expected builds p from y and x.
constexpr hsize_t kRows = 3, kColumns = 4, kPixels = kRows * kColumns;

// Image keys with dark (2) and flat (1) bursts before, between and after
// the projections (0), and frames skipped (3, -1) inside runs of each kind.
const std::vector<int32_t> kKeys = {2, 2, 1, 1, 1, 0, 0, 3, 0, 0, 2, 1, 1, 0,
                                    0, -1, 0, 1, 3, 1, 2, 2, 0};

// The sample of frame `f` at pixel `p` for its key: darks near 100, flats
// near 3000, projections in between with some pixels at or below the dark
// level (where the attenuation is 0) and one above the flat level.
double Sample(int key, hsize_t f, hsize_t p) {
    // The drift of 3 per frame index makes the flats and projections change over the scan, so
    // interpolating between bursts gives different values than taking one burst would.
    const double drift = 3.0 * static_cast<double>(f);
    // Darks vary with f % 3, so the mean of a burst differs from any single frame. For example,
    // frames 0 and 1 at pixel 0 give 100 and 101, a level of 100.5.
    if (key == 2) return 100 + static_cast<double>(p) + (f % 3);
    if (key == 1) return 3000 + 10.0 * static_cast<double>(p) + drift;
    // Every dark level at pixel 0 is at least 100.5 (100.5, 101 and 101 for the three bursts), so
    // a projection sample of 100 is not above the dark level and Ln yields 0 there.
    if (p == 0) return 100;        // at the dark level or below it
    // Flats at pixel 5 are 3050 + 3f, so the projection lies above the flat. (I - D) / (S - D) is
    // then below 1, and the attenuation is negative.
    if (p == 5) return 5000 + drift; // above the flat level: a negative attenuation
    return 500 + 37.0 * static_cast<double>(p) + drift;
}

// Builds keys.size() * 12 samples, one per frame and pixel in frame-major order, from each frame's
// own key and index.
std::vector<double> FramesFor(const std::vector<int32_t>& keys) {
    std::vector<double> pixels;
    for (hsize_t f = 0; f < keys.size(); ++f)
        for (hsize_t p = 0; p < kPixels; ++p) pixels.push_back(Sample(keys[f], f, p));
    return pixels;
}

// Converts element by element with the target type's conversion, so integral types truncate. Every
// sample of kKeys stays below 5070 and fits int16 as well as uint16.
template <typename T>
std::vector<T> As(const std::vector<double>& values) {
    return std::vector<T>(values.begin(), values.end());
}

// What h5build should make, worked out directly: each level is the mean of a
// run of frames placed at the mean of their indices; a projection at index
// k takes the nearest level at or before k and the nearest at or after it,
// linearly in k, or the one on its side when there is only one.
struct Level {
    // The mean of the indices of the frames in the burst. LevelAt interpolates against projection
    // indices on this scale.
    double position;
    std::vector<double> mean;
};

struct Reference {
    std::vector<Level> darks, flats;
    // Each projection's frame index, paired with its 12 raw samples.
    std::vector<std::pair<double, std::vector<double>>> projections; // index, samples
};

// Averages frames first..last inclusive, pixel by pixel, and places the level at their mean index.
// For example, frames 2..4 give position 3 and divide each sum by 3.
Level MeanOfFrames(const std::vector<double>& pixels, hsize_t first, hsize_t last) {
    // The position uses the indices of the given array. For darks or flats held in a separate
    // array, these are 0-based within that array.
    Level level{(first + last) / 2.0, std::vector<double>(kPixels, 0.0)};
    for (hsize_t f = first; f <= last; ++f)
        for (hsize_t p = 0; p < kPixels; ++p) level.mean[p] += pixels[f * kPixels + p];
    for (double& v : level.mean) v /= static_cast<double>(last - first + 1);
    return level;
}

// Walks runs of equal keys. A run of 2s becomes one dark level and a run of 1s one flat level.
// Each 0 becomes a projection with its own index, and any other key (3 or -1) adds nothing but
// still ends the run before it.
Reference KeyedReference(const std::vector<int32_t>& keys, const std::vector<double>& pixels) {
    Reference reference;
    for (hsize_t f = 0; f < keys.size();) {
        hsize_t last = f;
        while (last + 1 < keys.size() && keys[last + 1] == keys[f]) ++last;
        if (keys[f] == 2) reference.darks.push_back(MeanOfFrames(pixels, f, last));
        if (keys[f] == 1) reference.flats.push_back(MeanOfFrames(pixels, f, last));
        if (keys[f] == 0)
            for (hsize_t k = f; k <= last; ++k)
                reference.projections.push_back(
                    {static_cast<double>(k),
                     std::vector<double>(pixels.begin() + k * kPixels,
                                         pixels.begin() + (k + 1) * kPixels)});
        // Jumps past the whole run, so each frame is visited once whatever its key.
        f = last + 1;
    }
    return reference;
}

// `levels` is in ascending position order, as KeyedReference produces it. `before` ends as the
// last level at or before k, and `after` as the first at or after k.
double LevelAt(const std::vector<Level>& levels, double k, hsize_t p) {
    const Level* before = nullptr;
    const Level* after = nullptr;
    for (const Level& level : levels) {
        if (level.position <= k) before = &level;
        if (level.position >= k && !after) after = &level;
    }
    // A projection ahead of every level takes the first level unchanged.
    if (!before) return after->mean[p];
    // A projection after every level takes the last one. When a level sits exactly at k, both
    // pointers name it, and that level is used without dividing by zero.
    if (!after || after == before) return before->mean[p];
    // This is a linear weight in the frame index. For example, projection 5 between the dark
    // bursts at 0.5 and 10 gets w = 4.5 / 9.5, about 0.474, toward the later burst.
    const double w = (k - before->position) / (after->position - before->position);
    return before->mean[p] * (1 - w) + after->mean[p] * w;
}

double Ln(double D, double I, double S) {
    return I > D && S > D ? std::log((I - D) / (S - D)) : 0;
}

// The projections over columns h1..h2 and rows v1..v2.
std::vector<double> Expected(const Reference& r, hsize_t h1 = 0, hsize_t v1 = 0,
                             hsize_t h2 = kColumns - 1, hsize_t v2 = kRows - 1) {
    // Values go projection by projection, then row by row, then column by column, within the
    // region h1..h2, v1..v2 inclusive.
    std::vector<double> values;
    for (const auto& [k, samples] : r.projections)
        for (hsize_t y = v1; y <= v2; ++y)
            for (hsize_t x = h1; x <= h2; ++x) {
                const hsize_t p = y * kColumns + x;
                values.push_back(Ln(LevelAt(r.darks, k, p), LevelAt(r.flats, k, p), samples[p]));
            }
    return values;
}

// Checks an XP stack's header and every value against `expected`.
void ExpectStack(const std::string& xp, int width, int height, const std::vector<double>& expected,
                 const std::string& label) {
    // The header is width, tab, height, tab, frame count and a newline. The count is derived as
    // expected.size() / (width * height), so `expected` must hold whole frames.
    const std::string header = std::to_string(width) + "\t" + std::to_string(height) + "\t" +
                               std::to_string(expected.size() / (width * height)) + "\n";
    ASSERT_EQ(xp.substr(0, header.size()), header) << label;
    // Everything after the header is decoded as doubles. ProjectionsBeforeABadChunkStay sizes this
    // part at 8 bytes per value.
    const std::vector<double> got = BytesToDoubles(xp.substr(header.size()));
    ASSERT_EQ(got.size(), expected.size()) << label;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-13 * std::max(1.0, std::fabs(expected[i])))
            << label << " value " << i;
}

// Angles of every frame in degrees: projections spread over 0..180.
std::vector<double> FrameAngles(const std::vector<int32_t>& keys) {
    // Only projections get angles, 22.5 degrees apart from 0, so the 8 projections of kKeys run 0
    // to 157.5. Every other frame gets -1, making one entry per frame.
    std::vector<double> angles;
    double next = 0;
    for (int32_t key : keys) {
        angles.push_back(key == 0 ? next : -1);
        if (key == 0) next += 22.5;
    }
    return angles;
}

// Writes the NXtomo layout h5build finds without options. An NXentry holds definition "NXtomo",
// the uint16 frames and image_key sit under instrument/detector, and the per-frame angles in
// degrees sit under sample. `storage` sets only the frames' chunking and filters.
void WriteNxtomo(const std::string& path, const std::vector<int32_t>& keys, const Storage& storage) {
    File f(path);
    f.Group("/entry", "NXentry").Text("/entry/definition", "NXtomo");
    f.Group("/entry/instrument/detector", "NXdetector");
    f.Frames("/entry/instrument/detector/data", {keys.size(), kRows, kColumns},
             As<uint16_t>(FramesFor(keys)), storage);
    f.Vector("/entry/instrument/detector/image_key", keys);
    f.Group("/entry/sample", "NXsample");
    f.Vector("/entry/sample/rotation_angle", FrameAngles(keys), "degree");
}

class H5Tools : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, so files written under the same name do not meet
    // across tests.
    TempDir dir;
};

// --- values -------------------------------------------------------------

TEST_F(H5Tools, NxtomoBurstsAroundAndBetweenProjectionsInEveryRegionForm) {
    // Shuffle and deflate are on, so every region is read through both filters.
    WriteNxtomo(dir / "scan.nxs", kKeys, {.deflate = true, .shuffle = true});
    const Reference r = KeyedReference(kKeys, FramesFor(kKeys));
    struct Case {
        std::vector<std::string> region;
        hsize_t h1, v1, h2, v2;
    };
    // A region of two numbers is v1 v2, rows only, with all columns kept. Four numbers are h1 v1
    // h2 v2. For example, {"1","0","2","2"} keeps columns 1..2 of rows 0..2, and {"3","1","3","1"}
    // keeps the single pixel at column 3, row 1.
    for (const Case& c : {Case{{}, 0, 0, 3, 2}, Case{{"1", "2"}, 0, 1, 3, 2},
                          Case{{"1", "0", "2", "2"}, 1, 0, 2, 2}, Case{{"3", "1", "3", "1"}, 3, 1, 3, 1}}) {
        std::vector<std::string> args = {dir / "scan.nxs"};
        args.insert(args.end(), c.region.begin(), c.region.end());
        // An output of "-" sends the stack to standard output, where run.out captures it.
        args.push_back("-");
        const Result run = RunTool("h5build", args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        ExpectStack(run.out, static_cast<int>(c.h2 - c.h1 + 1), static_cast<int>(c.v2 - c.v1 + 1),
                    Expected(r, c.h1, c.v1, c.h2, c.v2), "region " + std::to_string(c.region.size()));
    }
}

// Every sample type, through layouts found and paths given.
TEST_F(H5Tools, EveryLayoutAndSampleType) {
    const std::vector<double> pixels = FramesFor(kKeys);
    const Reference keyed = KeyedReference(kKeys, pixels);
    struct Case {
        std::string name;
        std::function<void(const std::string&)> write;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"NeXus entry without NXtomo, int16 contiguous",
         [&](const std::string& path) {
             File f(path);
             f.Group("/aaa_notes", "NXentry").Text("/aaa_notes/definition", "NXnote");
             f.Group("/scan", "NXentry").Text("/scan/definition", "NXsomething");
             f.Frames("/scan/instrument/detector/data", {kKeys.size(), kRows, kColumns},
                      As<int16_t>(pixels), {.chunked = false});
             // The first NXentry has a non-NXtomo definition and no frames. The frames under /scan
             // must still be found without options, and the keys are stored as int8, which holds
             // every key from -1 to 3.
             f.Vector("/scan/instrument/detector/image_key", As<int8_t>({kKeys.begin(), kKeys.end()}));
         },
         {}},
        {"given paths, int32 in chunks of three frames, deflate",
         [&](const std::string& path) {
             File f(path);
             f.Frames("/raw/frames", {kKeys.size(), kRows, kColumns}, As<int32_t>(pixels),
                      {.chunk_frames = 3, .deflate = true});
             f.Vector("/meta/keys", As<int64_t>({kKeys.begin(), kKeys.end()}));
         },
         {"--data=/raw/frames", "--keys=/meta/keys"}},
        {"uint32", [&](const std::string& path) {
             File f(path);
             f.Frames("/d", {kKeys.size(), kRows, kColumns}, As<uint32_t>(pixels));
             f.Vector("/k", kKeys);
         }, {"--keys=/k", "--data=/d"}},
        {"float32", [&](const std::string& path) {
             File f(path);
             f.Frames("/d", {kKeys.size(), kRows, kColumns}, As<float>(pixels));
             f.Vector("/k", kKeys);
         }, {"--data=/d", "--keys=/k"}},
        {"float64, shuffle", [&](const std::string& path) {
             File f(path);
             f.Frames("/d", {kKeys.size(), kRows, kColumns}, pixels, {.shuffle = true});
             f.Vector("/k", kKeys);
         }, {"--data=/d", "--keys=/k"}},
        {"uint8 (samples modulo 256)", [&](const std::string& path) {
             std::vector<uint8_t> small;
             // Integer division by 20 keeps every sample in 5 to 253, so nothing wraps in uint8.
             for (double v : pixels) small.push_back(static_cast<uint8_t>(static_cast<int>(v) / 20));
             File f(path);
             f.Frames("/d", {kKeys.size(), kRows, kColumns}, small);
             f.Vector("/k", kKeys);
         }, {"--data=/d", "--keys=/k"}},
        {"int8", [&](const std::string& path) {
             std::vector<int8_t> small;
             // Dividing by 50 and subtracting 60 keeps samples in -58 to 41, inside int8, and some
             // of them are negative.
             for (double v : pixels) small.push_back(static_cast<int8_t>(static_cast<int>(v) / 50 - 60));
             File f(path);
             f.Frames("/d", {kKeys.size(), kRows, kColumns}, small);
             f.Vector("/k", kKeys);
         }, {"--data=/d", "--keys=/k"}},
    };
    for (const Case& c : cases) {
        const std::string path = dir / "case.h5";
        c.write(path);
        std::vector<std::string> args = c.options;
        args.push_back(path);
        args.push_back("-");
        const Result run = RunTool("h5build", args);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        Reference r = keyed;
        // rfind(prefix, 0) == 0 tests for a prefix, and only the uint8 and int8 cases start with
        // those. Their samples were rescaled, so the reference is recomputed from the same integer
        // arithmetic.
        if (c.name.rfind("uint8", 0) == 0 || c.name.rfind("int8", 0) == 0) {
            std::vector<double> small;
            for (double v : pixels)
                small.push_back(c.name[0] == 'u' ? static_cast<int>(v) / 20 : static_cast<int>(v) / 50 - 60);
            r = KeyedReference(kKeys, small);
        }
        ExpectStack(run.out, kColumns, kRows, Expected(r), c.name);
    }
}

// Data Exchange: separate dark and flat datasets, one burst each, float
// projections, angles in radians one per projection.
TEST_F(H5Tools, DataExchangeWithAnglesInRadians) {
    // All five frames are projections, so their reference comes from indices 0..4 with no keyed
    // bursts.
    const std::vector<int32_t> keys = {0, 0, 0, 0, 0};
    const std::vector<double> projections = FramesFor(keys);
    const std::vector<int32_t> dark_keys = {2, 2, 2}, flat_keys = {1, 1};
    const std::vector<double> darks = FramesFor(dark_keys), flats = FramesFor(flat_keys);
    {
        File f(dir / "dx.h5");
        // Each dataset takes a different type and storage: float contiguous projections, uint16
        // darks and deflated float64 flats.
        f.Frames("/exchange/data", {5, kRows, kColumns}, As<float>(projections), {.chunked = false});
        f.Frames("/exchange/data_dark", {3, kRows, kColumns}, As<uint16_t>(darks));
        f.Frames("/exchange/data_white", {2, kRows, kColumns}, flats, {.deflate = true});
        std::vector<double> theta;
        // The angles are i * pi / 4 radians, one per projection, that is 0, 45, 90, 135 and 180
        // degrees, as the angles listing below expects.
        for (int i = 0; i < 5; ++i) theta.push_back(i * std::numbers::pi / 4);
        f.Vector("/exchange/theta", theta, "rad");
    }
    Reference r = KeyedReference(keys, projections);
    // With exactly one dark level and one flat level, LevelAt returns them unchanged for every
    // projection, so their positions do not matter.
    r.darks = {MeanOfFrames(darks, 0, 2)};
    r.flats = {MeanOfFrames(flats, 0, 1)};
    const Result run = RunTool("h5build", {dir / "dx.h5", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectStack(run.out, kColumns, kRows, Expected(r), "Data Exchange");
    const Result angles = RunTool("h5info", {dir / "dx.h5", "angles"});
    EXPECT_EQ(angles.status, 0);
    EXPECT_EQ(angles.out, "0.000000\n45.000000\n90.000000\n135.000000\n180.000000\n");
}

// Dark and flat frames from other files replace the keyed bursts: the whole
// file one burst, its layout found or its path given.
TEST_F(H5Tools, DarksAndFlatsFromOtherFiles) {
    WriteNxtomo(dir / "scan.nxs", kKeys, {});
    // dark.nxs keys all four frames 2, so the whole file is one dark burst found through its
    // NXtomo layout. The flats file has no keys and is given with an explicit dataset path.
    const std::vector<int32_t> dark_keys = {2, 2, 2, 2}, flat_keys = {1, 1, 1};
    const std::vector<double> darks = FramesFor(dark_keys), flats = FramesFor(flat_keys);
    WriteNxtomo(dir / "dark.nxs", dark_keys, {});
    {
        // This file name itself holds a colon, while the --flats option below appends
        // ":/some/flats". The test therefore covers a FILE:PATH value whose file part contains a
        // colon.
        File f(dir / "flat:1.h5");
        f.Frames("/some/flats", {3, kRows, kColumns}, As<float>(flats));
    }
    Reference r = KeyedReference(kKeys, FramesFor(kKeys));
    // The keyed bursts inside scan.nxs are ignored, and each of these single levels applies to
    // every projection.
    r.darks = {MeanOfFrames(darks, 0, 3)};
    r.flats = {MeanOfFrames(flats, 0, 2)};
    const Result run = RunTool("h5build", {"--darks=" + (dir / "dark.nxs"),
                                           "--flats=" + (dir / "flat:1.h5") + ":/some/flats",
                                           dir / "scan.nxs", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectStack(run.out, kColumns, kRows, Expected(r), "files apart");
}

// An external link to frames in a subfolder, relative to the linking file,
// and a virtual dataset over two files beside it, both read from another
// working folder.
TEST_F(H5Tools, ExternalLinksAndVirtualDatasetsFromAnotherFolder) {
    const std::vector<double> pixels = FramesFor(kKeys);
    fs::create_directories(dir / "scan/raw");
    fs::create_directories(dir / "elsewhere");
    {
        File raw(dir / "scan/raw/frames.h5");
        raw.Frames("/data", {kKeys.size(), kRows, kColumns}, As<uint16_t>(pixels), {.deflate = true});
    }
    // The virtual dataset's two sources split the 23 frames 9 + 14, so the burst at frame 10 falls
    // in the second file.
    const hsize_t half = 9;
    {
        File a(dir / "scan/part_a.h5");
        a.Frames("/frames", {half, kRows, kColumns},
                 As<uint16_t>(std::vector<double>(pixels.begin(), pixels.begin() + half * kPixels)));
        File b(dir / "scan/part_b.h5");
        b.Frames("/frames", {kKeys.size() - half, kRows, kColumns},
                 As<uint16_t>(std::vector<double>(pixels.begin() + half * kPixels, pixels.end())));
    }
    // The same scan file is rewritten once with an external link and once with a virtual dataset,
    // and each form is checked through both tools.
    for (const bool virtual_set : {false, true}) {
        {
            File f(dir / "scan/scan.nxs");
            f.Group("/entry", "NXentry").Text("/entry/definition", "NXtomo");
            f.Group("/entry/instrument/detector");
            if (virtual_set)
                f.Virtual<uint16_t>("/entry/instrument/detector/data", kRows, kColumns,
                                    {{"part_a.h5", "/frames", half},
                                     {"part_b.h5", "/frames", kKeys.size() - half}});
            else
                f.ExternalLink("/entry/instrument/detector/data", "raw/frames.h5", "/data");
            f.Vector("/entry/instrument/detector/image_key", kKeys);
        }
        // The scan is named relative to "elsewhere", so the link and source targets resolve only
        // if they are taken relative to the scan file, not the working folder.
        const Result run = Shell("h5build ../scan/scan.nxs out.xp", dir / "elsewhere");
        ASSERT_EQ(run.status, 0) << run.err;
        ExpectStack(ReadFile(dir / "elsewhere/out.xp"), kColumns, kRows,
                    Expected(KeyedReference(kKeys, pixels)), virtual_set ? "virtual" : "link");
        const Result info = Shell("h5info ../scan/scan.nxs", dir / "elsewhere");
        EXPECT_EQ(info.status, 0) << info.err;
        // h5info describes the storage of what the link or virtual dataset leads to. For the link,
        // that is the chunks of raw/frames.h5 (one frame each); for the virtual dataset, it is its
        // two sources.
        EXPECT_NE(info.out.find(virtual_set ? "storage: virtual, 2 sources: part_a.h5:/frames "
                                              "part_b.h5:/frames\n"
                                            : "storage: chunked, chunks of 1 x 3 x 4\n"),
                  std::string::npos)
            << info.out;
    }
    // Their targets gone: one line naming what is missing.
    fs::remove(dir / "scan/part_b.h5");
    Result run = Shell("h5build ../scan/scan.nxs out.xp", dir / "elsewhere");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "../scan/scan.nxs : /entry/instrument/detector/data maps frames from "
                       "part_b.h5:/frames, which is missing.\n");
    {
        File f(dir / "scan/scan.nxs");
        f.Group("/entry", "NXentry").Text("/entry/definition", "NXtomo");
        // This rewrite has a dangling external link and no image_key. The error must come from the
        // link, before keys are looked for.
        f.ExternalLink("/entry/instrument/detector/data", "raw/gone.h5", "/data");
    }
    for (const char* tool : {"h5build ../scan/scan.nxs out.xp", "h5info ../scan/scan.nxs"}) {
        run = Shell(tool, dir / "elsewhere");
        EXPECT_EQ(run.status, 1) << tool;
        EXPECT_EQ(run.err, "../scan/scan.nxs : /entry/instrument/detector/data is a dangling link "
                           "to raw/gone.h5:/data.\n")
            << tool;
    }
}

// --- h5info -------------------------------------------------------------

TEST_F(H5Tools, InfoSummaryAndAngles) {
    WriteNxtomo(dir / "scan.nxs", kKeys, {.deflate = true, .shuffle = true});
    const Result info = RunTool("h5info", {dir / "scan.nxs"});
    ASSERT_EQ(info.status, 0) << info.err;
    // Every count and range here follows from kKeys. Projections run "frames 5 to 22", the first
    // and last projection indices, and angles cover 0 to 157.5 from FrameAngles.
    EXPECT_EQ(info.out, "file: " + (dir / "scan.nxs") +
                            "\n"
                            "layout: NXtomo, entry /entry\n"
                            "frames: /entry/instrument/detector/data\n"
                            "keys: /entry/instrument/detector/image_key\n"
                            "angles: /entry/sample/rotation_angle, degrees, one per frame\n"
                            "shape: 23 frames of 3 rows x 4 columns\n"
                            "type: uint16\n"
                            "storage: chunked, chunks of 1 x 3 x 4\n"
                            "filters: shuffle (2), deflate (1)\n"
                            "dark frames: 5 in 3 bursts: 0-1 10-10 20-21\n"
                            "flat frames: 7 in 4 bursts: 2-4 11-12 17-17 19-19\n"
                            "projection frames: 8, frames 5 to 22\n"
                            "skipped frames: 3\n"
                            "angle range: 0.000000 to 157.500000 degrees, first 0.000000, last "
                            "157.500000\n");
    const Result angles = RunTool("h5info", {dir / "scan.nxs", "angles"});
    EXPECT_EQ(angles.status, 0);
    EXPECT_EQ(angles.out, "0.000000\n22.500000\n45.000000\n67.500000\n90.000000\n112.500000\n"
                          "135.000000\n157.500000\n");
    // Angles given one per projection in radians under another path.
    {
        File f(dir / "scan.nxs");
        f.Group("/entry", "NXentry").Text("/entry/definition", "NXtomo");
        f.Frames("/entry/instrument/detector/data", {kKeys.size(), kRows, kColumns},
                 As<uint16_t>(FramesFor(kKeys)));
        f.Vector("/entry/instrument/detector/image_key", kKeys);
        // There are eight angles, one per projection rather than per frame, with units "radians",
        // under a path only --angles names.
        f.Vector("/alt/theta", std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.125f}, "radians");
    }
    const Result radians = RunTool("h5info", {"--angles=/alt/theta", dir / "scan.nxs", "angles"});
    EXPECT_EQ(radians.status, 0) << radians.err;
    std::string want;
    for (float a : {0.f, 0.5f, 1.f, 1.5f, 2.f, 2.5f, 3.f, 3.125f}) {
        char line[32];
        // Builds the expected listing from the float angles widened to double and turned into
        // degrees, printed with six decimals like the listing above.
        std::snprintf(line, sizeof line, "%.6f\n", static_cast<double>(a) * 180 / std::numbers::pi);
        want += line;
    }
    EXPECT_EQ(radians.out, want);
    // Without --angles, only the standard path is looked at, and the rewrite left no
    // rotation_angle, so the angle listing fails.
    const Result none = RunTool("h5info", {dir / "scan.nxs", "angles"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, dir / "scan.nxs" + " : no angles found; name them with --angles=PATH.\n");
}

// --- messages -------------------------------------------------------------

struct BadCase {
    std::string name;
    // Writes nothing at all for the "missing" case, so the scan path does not exist.
    std::function<void(const std::string&)> write; // writes the scan file
    std::vector<std::string> args;                   // SCAN stands for the scan's path
    std::string message;                             // SCAN stands for the scan's path
    // When true, h5info run with the same arguments minus the output path must fail with the same
    // line. Checks of keys against bursts are left to h5build.
    bool info_too;                                   // h5info says the same
};

// Replaces every "SCAN" in the text with the scan's path, also inside option values such as
// "--darks=SCAN:/dd". Each pass searches again from the start.
std::string Replace(std::string text, const std::string& path) {
    for (size_t at; (at = text.find("SCAN")) != std::string::npos;) text.replace(at, 4, path);
    return text;
}

// Writes uint16 frames for `keys` at /d and, when asked, the keys at /k. Then `extra` adds
// whatever dataset the case is about.
void WriteWith(const std::string& path, const std::function<void(File&)>& extra,
               const std::vector<int32_t>& keys = kKeys, bool write_keys = true) {
    File f(path);
    f.Frames("/d", {keys.size(), kRows, kColumns}, As<uint16_t>(FramesFor(keys)));
    if (write_keys) f.Vector("/k", keys);
    extra(f);
}

TEST_F(H5Tools, BadInputIsOneLineAndStatusOne) {
    const auto none = [](File&) {};
    const std::vector<BadCase> cases = {
        {"not HDF5", [](const std::string& p) { WriteFile(p, "plain text, not a scan\n"); },
         {"SCAN", "-"}, "SCAN : not an HDF5 file.\n", true},
        {"missing", [](const std::string&) {}, {"SCAN", "-"}, "SCAN : file not open.\n", true},
        {"no layout", [&](const std::string& p) { WriteWith(p, none); }, {"SCAN", "-"},
         "SCAN : no NXtomo or Data Exchange layout found; name the frames with --data=PATH.\n", true},
        {"no such dataset", [&](const std::string& p) { WriteWith(p, none); },
         {"--data=/nothing", "SCAN", "-"}, "SCAN : /nothing not found.\n", true},
        {"a group", [&](const std::string& p) { WriteWith(p, [](File& f) { f.Group("/g"); }); },
         {"--data=/g", "SCAN", "-"}, "SCAN : /g is not a dataset.\n", true},
        {"wrong rank", [&](const std::string& p) { WriteWith(p, none); },
         {"--data=/k", "SCAN", "-"}, "SCAN : /k is not 3-D (frames x rows x columns).\n", true},
        {"string frames",
         [&](const std::string& p) {
             WriteWith(p, [](File& f) { f.Text("/t", "x"); });
         },
         {"--data=/t", "SCAN", "-"}, "SCAN : /t is not 3-D (frames x rows x columns).\n", true},
        {"keys too short",
         [&](const std::string& p) {
             // Only 3 keys are given for 23 frames, so the keys cannot be matched to frames.
             WriteWith(p, [](File& f) { f.Vector("/short", std::vector<int32_t>{0, 1, 2}); });
         },
         {"--data=/d", "--keys=/short", "SCAN", "-"},
         "SCAN : /short does not hold one key per frame.\n", true},
        {"float keys",
         [&](const std::string& p) {
             WriteWith(p, [](File& f) { f.Vector("/fk", std::vector<double>(kKeys.size(), 0)); });
         },
         {"--data=/d", "--keys=/fk", "SCAN", "-"}, "SCAN : /fk holds keys that are not integers.\n",
         true},
        {"angles of wrong length",
         [&](const std::string& p) {
             // Three angles match neither the 23 frames nor the 8 projections of kKeys.
             WriteWith(p, [](File& f) { f.Vector("/a", std::vector<double>{1, 2, 3}); });
         },
         {"--data=/d", "--keys=/k", "--angles=/a", "SCAN", "-"},
         "SCAN : /a holds neither one angle per frame nor one per projection.\n", true},
        {"non-finite angle",
         [&](const std::string& p) {
             WriteWith(p, [](File& f) {
                 // Eight angles make one per projection, so the length check passes and the
                 // infinite value alone triggers the message.
                 std::vector<double> a(8, 1.0);
                 a[6] = INFINITY;
                 f.Vector("/a", a);
             });
         },
         {"--data=/d", "--keys=/k", "--angles=/a", "SCAN", "-"},
         "SCAN : /a holds an angle that is not finite.\n", true},
        {"angle units",
         [&](const std::string& p) {
             WriteWith(p, [](File& f) { f.Vector("/a", std::vector<double>(8, 1.0), "grad"); });
         },
         {"--data=/d", "--keys=/k", "--angles=/a", "SCAN", "-"},
         "SCAN : /a gives angles in units not read (degrees or radians).\n", true},
        {"no projections",
         [&](const std::string& p) { WriteWith(p, none, {2, 2, 1, 1, 3}); },
         {"--data=/d", "--keys=/k", "SCAN", "-"}, "SCAN : no projection frames.\n", false},
        {"no darks", [&](const std::string& p) { WriteWith(p, none, {1, 0, 0, 1}); },
         {"--data=/d", "--keys=/k", "SCAN", "-"}, "SCAN : no dark frames.\n", false},
        {"no flats", [&](const std::string& p) { WriteWith(p, none, {2, 0, 0, 3}); },
         {"--data=/d", "--keys=/k", "SCAN", "-"}, "SCAN : no flat frames.\n", false},
        {"region outside", [&](const std::string& p) { WriteWith(p, none); },
         {"--data=/d", "--keys=/k", "SCAN", "0", "3", "-"}, "bad image area.\n", false},
        {"region reversed", [&](const std::string& p) { WriteWith(p, none); },
         {"--data=/d", "--keys=/k", "SCAN", "2", "0", "1", "0", "-"}, "bad image area.\n", false},
        {"output is the scan", [&](const std::string& p) { WriteWith(p, none); },
         {"--data=/d", "--keys=/k", "SCAN", "SCAN"}, "input and output are the same file.\n", false},
        {"missing filter",
         [&](const std::string& p) {
             File f(p);
             f.Frames("/d", {kKeys.size(), kRows, kColumns}, As<uint16_t>(FramesFor(kKeys)),
                      {.test_filter = true});
         },
         {"--data=/d", "SCAN", "-"},
         "SCAN : data compressed with HDF5 filter 32008, which is not installed.\n", true},
        {"darks of another size",
         [&](const std::string& p) {
             WriteWith(p, [](File& f) {
                 // These darks have 5 columns against the scan's 4, so they cannot be subtracted
                 // pixel by pixel.
                 f.Frames("/dd", {2, kRows, kColumns + 1}, std::vector<uint16_t>(2 * kRows * (kColumns + 1), 1));
             });
         },
         {"--data=/d", "--keys=/k", "--darks=SCAN:/dd", "SCAN", "-"},
         "SCAN : /dd holds frames of another size than the scan's.\n", true},
        {"frames claimed beyond the data",
         [&](const std::string& p) {
             File f(p);
             // The dataset declares 2 x 20000 x 20000 samples but is written with no values, so
             // the declared size exceeds what the file holds.
             f.Frames<uint16_t>("/d", {2, 20000, 20000}, {});
         },
         {"--data=/d", "SCAN", "-"}, "SCAN : /d claims frames larger than the data it holds.\n",
         true},
        {"empty darks",
         [&](const std::string& p) {
             WriteWith(p, [](File& f) { f.Frames<uint16_t>("/dd", {0, kRows, kColumns}, {}); });
         },
         {"--data=/d", "--keys=/k", "--darks=SCAN:/dd", "SCAN", "-"},
         "SCAN : /dd holds no frames.\n", true},
    };
    for (const BadCase& c : cases) {
        const std::string scan = dir / "bad.h5";
        // Deleting first leaves the "missing" case with no file and makes every other case write
        // into a fresh path.
        fs::remove(scan);
        c.write(scan);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(Replace(a, scan));
        const Result run = RunTool("h5build", args);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, Replace(c.message, scan)) << c.name;
        if (!c.info_too) continue;
        // Every case with info_too ends in "-", so dropping the last argument leaves h5info the
        // same options and scan.
        args.pop_back(); // the XP path
        const Result info = RunTool("h5info", args);
        EXPECT_EQ(info.status, 1) << c.name;
        EXPECT_EQ(info.out, "") << c.name;
        EXPECT_EQ(info.err, Replace(c.message, scan)) << c.name;
    }
}

TEST_F(H5Tools, UsageAndOptions) {
    WriteNxtomo(dir / "scan.nxs", kKeys, {});
    const std::string build_usage = "usage : h5build {options} SCAN.h5 {v1 v2}|{h1 v1 h2 v2} XP\n";
    const std::string info_usage = "usage : h5info {options} SCAN.h5 {angles}\n";
    const std::string scan = dir / "scan.nxs";
    // Each of these must give the usage line. They cover a missing output, one or three region
    // numbers, an option without "=" or with an empty value, an unknown option, a repeated option,
    // and --darks with an empty file part.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {scan},
                                               {scan, "1", "-"},
                                               {scan, "1", "2", "3", "-"},
                                               {"--data", scan, "-"},
                                               {"--data=", scan, "-"},
                                               {"--frames=/x", scan, "-"},
                                               {"--data=/a", "--data=/b", scan, "-"},
                                               {"--darks=:/x", scan, "-"}}) {
        const Result run = RunTool("h5build", args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, build_usage);
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {scan, "angle"}, {scan, "angles", "x"}, {"--keys=/k", "--keys=/k", scan}}) {
        const Result run = RunTool("h5info", args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, info_usage);
    }
    // An output in a folder that does not exist must be reported with the output's path before
    // anything is written.
    const Result output = RunTool("h5build", {scan, dir / "no/such/folder.xp"});
    EXPECT_EQ(output.status, 1);
    EXPECT_EQ(output.err, dir / "no/such/folder.xp" + " : file not open.\n");
    // The reader of the pipe stops after three bytes while the stack is still being written, and
    // the whole pipeline must still finish.
    const Result closed = Shell("h5build '" + scan + "' - | head -c 3 > /dev/null; echo $?");
    EXPECT_EQ(closed.out, "0\n");
}

// A filter that comes as a plugin (LZ4, from Debian's hdf5-filter-plugin,
// where installed) is found in the library's plugin folder; without the
// plugin, one line names the filter.
TEST_F(H5Tools, PluginFilterFoundOrNamed) {
    constexpr H5Z_filter_t kLz4 = 32004;
    // H5Zfilter_avail returns a positive value only when the filter can be used. Zero or an error
    // means the plugin is absent, and the test is skipped rather than failed.
    if (H5Zfilter_avail(kLz4) <= 0) GTEST_SKIP() << "the LZ4 filter plugin is not installed";
    const std::string scan = dir / "lz4.h5";
    {
        File f(scan);
        f.Frames("/d", {kKeys.size(), kRows, kColumns}, As<uint16_t>(FramesFor(kKeys)),
                 {.plugin = kLz4});
        f.Vector("/k", kKeys);
    }
    const Result run = RunTool("h5build", {"--data=/d", "--keys=/k", scan, "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectStack(run.out, kColumns, kRows, Expected(KeyedReference(kKeys, FramesFor(kKeys))), "LZ4");
    // An empty folder given as HDF5_PLUGIN_PATH gives the library nowhere to load the filter from.
    // The path is relative to dir, where the commands run.
    fs::create_directory(dir / "no_plugins");
    for (const char* tool : {"h5build --data=/d --keys=/k lz4.h5 -", "h5info --data=/d lz4.h5"}) {
        const Result missing =
            Shell(std::string("HDF5_PLUGIN_PATH=no_plugins ") + tool, dir.path());
        EXPECT_EQ(missing.status, 1) << tool;
        EXPECT_EQ(missing.out, "") << tool;
        // The file is named as it appeared on the command line, here relative, in the message of
        // both tools.
        EXPECT_EQ(missing.err, "lz4.h5 : data compressed with HDF5 filter 32004, which is not "
                               "installed.\n")
            << tool;
    }
}

// A chunk that does not decompress: the projections before it stay in the
// output, then one line.
TEST_F(H5Tools, ProjectionsBeforeABadChunkStay) {
    const std::string scan = dir / "scan.nxs";
    WriteNxtomo(scan, kKeys, {.deflate = true});
    // Frame 13 is the fifth projection.
    const auto [address, size] = ChunkOf(scan, "/entry/instrument/detector/data", 13);
    std::string bytes = ReadFile(scan);
    // Fills the whole chunk with 0xA5, so it no longer decompresses and reading frame 13 fails.
    for (hsize_t i = 0; i < size; ++i) bytes[address + i] = static_cast<char>(0xA5);
    WriteFile(scan, bytes);
    const Result run = RunTool("h5build", {scan, dir / "out.xp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, scan + " : data read error.\n");
    std::vector<double> want = Expected(KeyedReference(kKeys, FramesFor(kKeys)));
    // Projections 5, 6, 8 and 9 come before frame 13, so exactly four frames of 12 values each
    // must have been written.
    want.resize(4 * kPixels);
    // The header announces all eight; the first four follow it.
    const std::string xp = ReadFile(dir / "out.xp");
    // The header is written before any frame, so it already announces all 8 projections even
    // though only 4 follow.
    const std::string header = "4\t3\t8\n";
    ASSERT_EQ(xp.substr(0, header.size()), header);
    // The size check is the header plus 4 frames of 12 values at 8 bytes each, that is 384 bytes
    // after the header. Nothing of the failed frame may follow.
    ASSERT_EQ(xp.size(), header.size() + want.size() * 8);
    // The header is swapped for one with a count of 4, because ExpectStack derives the count from
    // the expected values.
    ExpectStack("4\t3\t4\n" + xp.substr(header.size()), kColumns, kRows, want,
                "before the bad chunk");
}

// Truncated and bit-flipped files: every run ends with status 0, or with
// status 1 and one line on standard error; never a crash, never a hang.
TEST_F(H5Tools, TruncatedAndBitFlippedFiles) {
    const std::string scan = dir / "scan.nxs";
    WriteNxtomo(scan, kKeys, {.deflate = true, .shuffle = true});
    const std::string bytes = ReadFile(scan);
    std::vector<std::string> variants;
    // The cuts include the empty file and files missing only their last byte or last 200 bytes.
    for (size_t cut : {size_t{0}, size_t{7}, size_t{100}, bytes.size() / 4, bytes.size() / 2,
                       bytes.size() - 200, bytes.size() - 1})
        variants.push_back(bytes.substr(0, cut));
    // A step of size / 97 + 1 flips at most 97 bytes, spread over the whole file.
    for (size_t at = 0; at < bytes.size(); at += bytes.size() / 97 + 1) {
        std::string flipped = bytes;
        // The flipped bit cycles through 0..7 with the byte offset, so different bits of the
        // structures get hit.
        flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 8)));
        variants.push_back(flipped);
    }
    int failures = 0;
    for (size_t v = 0; v < variants.size(); ++v) {
        WriteFile(dir / "bad.nxs", variants[v]);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"h5build", dir / "bad.nxs", dir / "out.xp"},
              std::vector<std::string>{"h5info", dir / "bad.nxs"},
              std::vector<std::string>{"h5info", dir / "bad.nxs", "angles"}}) {
            const Result run =
                RunTool(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
            // Any other status, such as one from a signal or a timeout, means the tool did not end
            // in its own error path.
            ASSERT_TRUE(run.status == 0 || run.status == 1)
                << args[0] << " variant " << v << " status " << run.status << ": " << run.err;
            if (run.status == 1) {
                ++failures;
                // Exactly one newline: a failure must be a single line, not a trail of library
                // diagnostics.
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1)
                    << args[0] << " variant " << v << ": " << run.err;
                // rfind(..., 0) == 0 checks that the line starts with the file's path and " : ".
                EXPECT_EQ(run.err.rfind(dir / "bad.nxs" + " : ", 0), 0)
                    << args[0] << " variant " << v << ": " << run.err;
            } else {
                EXPECT_EQ(run.err, "") << args[0] << " variant " << v;
            }
        }
    }
    // More than 20 failing runs are required, so the damaged files really reach the readers
    // instead of all passing untouched.
    EXPECT_GT(failures, 20);
}

} // namespace

namespace {

// Reads a whole dataset of the file as doubles, with its dimensions.
std::vector<double> ReadAll(const std::string& file_name, const std::string& path,
                            std::vector<hsize_t>* dims) {
    // Opens, reads and closes everything within the call. H5Dread converts any numeric stored type
    // to double.
    hid_t file = H5Fopen(file_name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t set = H5Dopen2(file, path.c_str(), H5P_DEFAULT);
    hid_t space = H5Dget_space(set);
    // dims gets one entry per dimension, so a 3-D frame set gives {frames, rows, columns}.
    dims->assign(static_cast<size_t>(H5Sget_simple_extent_ndims(space)), 0);
    H5Sget_simple_extent_dims(space, dims->data(), nullptr);
    std::vector<double> values(static_cast<size_t>(H5Sget_simple_extent_npoints(space)));
    H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Sclose(space);
    H5Dclose(set);
    H5Fclose(file);
    return values;
}

// The frames of the given keys, in order, as one dataset of another file.
std::vector<double> FramesOfKey(const std::vector<double>& frames, const std::vector<double>& keys,
                                int key, size_t pixels, hsize_t* count) {
    // Copies, in file order, each frame whose key equals `key` and counts them in *count. Keys
    // arrive as doubles read by ReadAll.
    std::vector<double> kept;
    *count = 0;
    for (size_t f = 0; f < keys.size(); ++f)
        if (keys[f] == key) {
            kept.insert(kept.end(), frames.begin() + f * pixels, frames.begin() + (f + 1) * pixels);
            ++*count;
        }
    return kept;
}

// The simulated scan as scansim writes it (NXtomo) and converted to Data
// Exchange: h5build's stack, then its last projection, on one stream give
// axisfind the simulator's axis and shift; the stack gives a slice.
TEST(H5Scan, SimulatedScanInBothLayoutsFindsTheTruth) {
    TempDir dir;
    const Result sim = Shell("scansim s 96 48 31 7 h5", dir.path());
    ASSERT_EQ(sim.status, 0) << sim.err;
    // The simulator prints its true axis and shift, which the axis search below must find again.
    EXPECT_NE(sim.out.find("truth axis 55 shift 2 tilt 0\n"), std::string::npos);
    // In h5 mode, the simulator writes neither the table nor the HIS files of its other modes.
    EXPECT_FALSE(FileExists(dir / "s/dark.tbl"));
    EXPECT_FALSE(FileExists(dir / "s/proj_0000.his"));

    std::vector<hsize_t> dims, key_dims, angle_dims;
    const std::string nxs = dir / "s/scan.nxs";
    const std::vector<double> frames = ReadAll(nxs, "/entry/data/data", &dims);
    const std::vector<double> keys = ReadAll(nxs, "/entry/data/image_key", &key_dims);
    const std::vector<double> angles = ReadAll(nxs, "/entry/sample/rotation_angle", &angle_dims);
    // 47 frames of 48 rows by 96 columns: 4 darks, 4 flats, 31 projections, 4 flats and 4 darks,
    // as want_keys spells out.
    ASSERT_EQ(dims, (std::vector<hsize_t>{47, 48, 96}));
    std::vector<double> want_keys(4, 2);
    for (int k : {1, 1, 1, 1}) want_keys.push_back(k);
    want_keys.insert(want_keys.end(), 31, 0);
    for (int k : {1, 1, 1, 1, 2, 2, 2, 2}) want_keys.push_back(k);
    EXPECT_EQ(keys, want_keys);
    // Projections start at frame 8 and are 6 degrees apart, so the 16th (index 8 + 15) is at 90
    // and the 31st (index 8 + 30) at 180.
    EXPECT_EQ(angles[8], 0);
    EXPECT_EQ(angles[8 + 15], 90);
    EXPECT_EQ(angles[8 + 30], 180);

    // The same frames in the Data Exchange layout, angles in radians.
    const size_t pixels = 48 * 96;
    hsize_t projections, darks, flats;
    const std::vector<double> p = FramesOfKey(frames, keys, 0, pixels, &projections);
    const std::vector<double> d = FramesOfKey(frames, keys, 2, pixels, &darks);
    const std::vector<double> w = FramesOfKey(frames, keys, 1, pixels, &flats);
    {
        File f(dir / "s/exchange.h5");
        f.Frames("/exchange/data", {projections, 48, 96}, As<uint16_t>(p), {.deflate = true});
        f.Frames("/exchange/data_dark", {darks, 48, 96}, As<uint16_t>(d));
        f.Frames("/exchange/data_white", {flats, 48, 96}, As<uint16_t>(w));
        std::vector<double> theta;
        // pi * i / 30 radians gives the same 0 to 180 degrees in 6-degree steps for i = 0..30, one
        // angle per projection.
        for (hsize_t i = 0; i < projections; ++i) theta.push_back(std::numbers::pi * i / 30);
        f.Vector("/exchange/theta", theta, "rad");
    }
    for (const char* scan : {"scan.nxs", "exchange.h5"}) {
        const std::string s = scan;
        // sed keeps only the first and last lines of the angle listing, which must read 0 and 180
        // in both layouts.
        const Result info = Shell("h5info " + s + " && h5info " + s + " angles | sed -n '1p;$p'",
                                  dir / "s");
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("projection frames: 31"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("0.000000\n180.000000\n"), std::string::npos) << info.out;
        // axisfind reads two stacks from one stream: the whole stack, then a one-frame stack made
        // of a header and the last 36864 bytes. That is 96 * 48 * 8 bytes, the final projection as
        // doubles.
        const Result axis = Shell("h5build " + s + " stack.xp && { cat stack.xp; "
                                  "printf '96\\t48\\t1\\n'; tail -c 36864 stack.xp; } | "
                                  "axisfind - - 0.25 0.2 && slicepick stack.xp 24 sino.bin && "
                                  "slicerecon sino.bin 180 55 slice.bin && head -n 1 slice.bin",
                                  dir / "s");
        EXPECT_EQ(axis.status, 0) << scan << ": " << axis.err;
        // The second field of the first and second lines (55 and 2) must be the simulator's axis
        // and shift. The last line comes from the slice.
        EXPECT_EQ(axis.out, "35.5\t59.5\t55\n-9\t9\t2\n96\t96\n") << scan;
    }
}

// The frames of the simulator's NXtomo file are those of its HIS files of
// the same seed, in acquisition order.
TEST(H5Scan, SimulatorWritesTheSamePixelsAsItsHisFiles) {
    TempDir dir;
    // Both runs use the same numbers, so the HIS files and the NXtomo file come from one simulated
    // scan.
    ASSERT_EQ(Shell("scansim his 64 16 3 5 > /dev/null && scansim h5 64 16 3 5 h5 > /dev/null",
                    dir.path())
                  .status,
              0);
    std::vector<hsize_t> dims;
    const std::vector<double> frames = ReadAll(dir / "h5/scan.nxs", "/entry/instrument/detector/data", &dims);
    // 19 frames of 16 rows by 64 columns: two burst files of four frames at each end, and three
    // projections.
    ASSERT_EQ(dims, (std::vector<hsize_t>{19, 16, 64}));
    // HIS files: a 64-byte header, a comment of the length it gives, then
    // the pixels; a burst file holds four frames.
    size_t frame = 0;
    // Listed in acquisition order, so the frame counter walks the NXtomo frames in step.
    for (const char* name : {"dark_start", "incident_start", "proj_0000", "proj_0001", "proj_0002",
                             "incident_end", "dark_end"}) {
        const std::string his = ReadFile(dir / ("his/" + std::string(name) + ".his"));
        size_t at = 0;
        while (at < his.size()) {
            // The comment length is read little-endian from header bytes 2 and 3, the field the
            // HIS frames in frameinfo_test also use.
            const size_t comment = static_cast<uint8_t>(his[at + 2]) | static_cast<uint8_t>(his[at + 3]) << 8;
            at += 64 + comment;
            for (size_t p = 0; p < 64 * 16; ++p, at += 2) {
                // Pixels are 16-bit little-endian, 2 bytes each, right after the comment.
                const unsigned value = static_cast<uint8_t>(his[at]) | static_cast<uint8_t>(his[at + 1]) << 8;
                ASSERT_EQ(frames[frame * 64 * 16 + p], value) << name << " pixel " << p;
            }
            ++frame;
        }
    }
    EXPECT_EQ(frame, 19u);
}

// Memory follows a frame and the burst levels, not the number of frames.
TEST(H5Scan, MemoryDoesNotGrowWithTheFrames) {
#ifdef UNDER_ASAN
    // Freed blocks kept back by the sanitizer would count toward the peak and hide whether memory
    // is really released.
    GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine";
#endif
    TempDir dir;
    const hsize_t side = 256;
    long peaks[2];
    for (int run = 0; run < 2; ++run) {
        // The second run has 380 more projections. At 128 KiB each as uint16, or 512 KiB as
        // doubles, holding them all would add about 48 MiB or more, far past the 4096 KiB
        // allowance.
        const hsize_t projections = run == 0 ? 20 : 400;
        std::vector<int32_t> keys = {2, 2, 1, 1};
        keys.insert(keys.end(), projections, 0);
        keys.insert(keys.end(), {1, 1});
        {
            // Released before the tool runs: a child's peak counts the pages
            // it shares with this process until it starts the tool.
            std::vector<uint16_t> pixels(keys.size() * side * side);
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = static_cast<uint16_t>(100 + i % 3000);
            File f(dir / "scan.h5");
            f.Frames("/d", {keys.size(), side, side}, pixels, {.deflate = true});
            f.Vector("/k", keys);
        }
        // Output to /dev/null keeps the run to reading and computing, with no stack kept on disk.
        const Result run_result = RunTool("h5build", {"--data=/d", "--keys=/k", dir / "scan.h5", "/dev/null"});
        ASSERT_EQ(run_result.status, 0) << run_result.err;
        peaks[run] = run_result.peak_kb;
    }
    // A peak that stays within 4 MiB of the 20-projection run shows the memory does not scale with
    // the frame count.
    EXPECT_LT(peaks[1], peaks[0] + 4096) << peaks[0] << " KiB for 20 projections, " << peaks[1]
                                         << " KiB for 400";
}

} // namespace
