// attenbuild end to end on HIS files and frame tables written here: values
// against ln((I - D) / (S - D)) worked out from the known pixels, the
// interpolation and extrapolation in time, the region forms, tables on
// standard input, and every message with the output it leaves behind; TIFF
// frames (plain, Deflate, tiled, mixed with HIS) against the same pixels in
// HIS files, byte for byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/tiff_builder.h"

using namespace harness;

namespace {

// The attenuation of one pixel from its dark level D, incident level I and
// transmitted sample S, or 0 where it is not defined.
double Ln(double D, double I, double S) {
    return I > D && S > D ? std::log((I - D) / (S - D)) : 0;
}

// A HIS file laid out byte by byte: one frame of `width` x `height` pixels of
// the given type with a comment block, then `rest` (further bytes).
std::string HisBytes(unsigned width, unsigned height, const std::vector<unsigned>& pixels,
                     unsigned comment = 0, unsigned type = 2, const std::string& rest = "") {
    std::string f(64, '\0');
    auto put16 = [&](size_t at, unsigned v) {
        f[at] = static_cast<char>(v & 0xFF);
        f[at + 1] = static_cast<char>(v >> 8);
    };
    f[0] = 'I';
    f[1] = 'M';
    put16(2, comment);
    put16(4, width);
    put16(6, height);
    put16(12, type);
    put16(14, 1);
    f += std::string(comment, '#');
    for (unsigned p : pixels) {
        f += static_cast<char>(p & 0xFF);
        if (type == 2) f += static_cast<char>(p >> 8);
    }
    return f + rest;
}

// The ways a TIFF frame is stored here.
enum class TiffKind { kPlain, kDeflateBigEndianRows, kTiledDifferenced, kEightBits };

// A TIFF file of one grey image of `width` x `height` pixels, 16-bit (but
// for kEightBits, which keeps the low bytes).
std::string TiffBytes(unsigned width, unsigned height, const std::vector<unsigned>& pixels,
                      TiffKind kind = TiffKind::kPlain) {
    using namespace tiffbuild;
    const bool big = kind == TiffKind::kDeflateBigEndianRows;
    Builder b(big);
    auto sample = [&](unsigned x, unsigned y) {
        return x < width && y < height ? pixels[y * width + x] : 0;
    };
    b.LongTag(256, width).LongTag(257, height).Short(262, 1);
    b.Short(258, kind == TiffKind::kEightBits ? 8 : 16);
    if (kind == TiffKind::kTiledDifferenced) {
        // Tiles of 16 x 16, each row stored as differences.
        std::vector<uint32_t> offsets, counts;
        for (unsigned ty = 0; ty < height; ty += 16)
            for (unsigned tx = 0; tx < width; tx += 16) {
                std::vector<unsigned> tile;
                for (unsigned y = ty; y < ty + 16; ++y)
                    for (unsigned x = tx; x < tx + 16; ++x)
                        tile.push_back((sample(x, y) - (x > tx ? sample(x - 1, y) : 0)) & 0xFFFF);
                offsets.push_back(b.Data(PackRow(tile, 16)));
                counts.push_back(2 * 16 * 16);
            }
        b.LongTag(322, 16).LongTag(323, 16).Values(324, kLong, offsets).Values(325, kLong, counts);
        b.Short(317, 2);
        return b.Build();
    }
    std::vector<uint32_t> offsets, counts;
    const unsigned rows_per_strip = kind == TiffKind::kDeflateBigEndianRows ? 1 : height;
    for (unsigned y = 0; y < height; y += rows_per_strip) {
        std::vector<unsigned> rows(pixels.begin() + y * width,
                                   pixels.begin() + (y + rows_per_strip) * width);
        std::string strip = PackRow(rows, kind == TiffKind::kEightBits ? 8 : 16, big);
        if (kind == TiffKind::kDeflateBigEndianRows) {
            uLongf size = compressBound(strip.size());
            std::string packed(size, '\0');
            compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                     reinterpret_cast<const Bytef*>(strip.data()), strip.size());
            packed.resize(size);
            strip = packed;
        }
        offsets.push_back(b.Data(strip));
        counts.push_back(static_cast<uint32_t>(strip.size()));
    }
    b.Short(259, kind == TiffKind::kDeflateBigEndianRows ? 8 : 1).LongTag(278, rows_per_strip);
    b.Values(273, kLong, offsets).Values(279, kLong, counts);
    return b.Build();
}

// A HIS file of several frames of `width` x `height` 16-bit pixels, the
// first header opening a group of all of them; frame k has a comment block
// of comments[k] bytes.
std::string MultiFrameHis(unsigned width, unsigned height,
                          const std::vector<std::vector<unsigned>>& frames,
                          const std::vector<unsigned>& comments) {
    std::string file;
    for (size_t k = 0; k < frames.size(); ++k) {
        std::string frame = HisBytes(width, height, frames[k], comments[k]);
        frame[14] = static_cast<char>(k == 0 ? frames.size() : 1);
        file += frame;
    }
    return file;
}

std::string Word(uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string Long(uint32_t v) {
    return Word(v & 0xFFFF) + Word(v >> 16);
}

// A little-endian TIFF file of several uncompressed 16-bit grey images of
// one strip each: every page's samples, then a directory pointing at the
// next one (the last at none).
std::string MultiPageTiff(unsigned width, unsigned height,
                          const std::vector<std::vector<unsigned>>& pages) {
    auto entry = [](unsigned tag, unsigned type, uint32_t value) {
        return Word(tag) + Word(type) + Long(1) + (type == 3 ? Word(value) + Word(0) : Long(value));
    };
    constexpr uint32_t kDirectoryBytes = 2 + 8 * 12 + 4;
    std::string file = "II*";
    file += '\0';
    file += Long(8);
    for (size_t p = 0; p < pages.size(); ++p) {
        const uint32_t strip = static_cast<uint32_t>(file.size());
        for (unsigned v : pages[p]) file += Word(v);
        const uint32_t bytes = static_cast<uint32_t>(file.size()) - strip;
        const uint32_t directory = static_cast<uint32_t>(file.size());
        if (p == 0) file.replace(4, 4, Long(directory));
        const uint32_t next =
            p + 1 < pages.size() ? directory + kDirectoryBytes + bytes : 0; // after the next strip
        file += Word(8) + entry(256, 4, width) + entry(257, 4, height) + entry(258, 3, 16) +
                entry(259, 3, 1) + entry(262, 3, 1) + entry(273, 4, strip) +
                entry(278, 4, height) + entry(279, 4, bytes) + Long(next);
    }
    return file;
}

// A scan folder: HIS files and tables are written into it by name and
// referred to by absolute path.
class Scan {
  public:
    std::string His(const std::string& name, unsigned width, unsigned height,
                    const std::vector<unsigned>& pixels, unsigned comment = 0) {
        return Raw(name, HisBytes(width, height, pixels, comment));
    }
    std::string Tiff(const std::string& name, unsigned width, unsigned height,
                     const std::vector<unsigned>& pixels, TiffKind kind = TiffKind::kPlain) {
        return Raw(name, TiffBytes(width, height, pixels, kind));
    }
    std::string Raw(const std::string& name, const std::string& bytes) {
        WriteFile(dir / name, bytes);
        return dir / name;
    }
    // A table of "path time" lines; `lines` are the text after each path.
    std::string Table(const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& lines) {
        return Raw(name, Text(lines));
    }
    static std::string Text(const std::vector<std::pair<std::string, std::string>>& lines) {
        std::string text;
        for (const auto& [path, time] : lines) text += path + " " + time + "\n";
        return text;
    }
    std::string operator/(const std::string& name) const { return dir / name; }
    const std::string& path() const { return dir.path(); }

  private:
    TempDir dir;
};

// The stack must be the header line and then exactly the expected values;
// zeros must be +0, other values equal within 1e-12 relative.
void ExpectStack(const std::string& bytes, const std::string& header,
                 const std::vector<double>& expected) {
    ASSERT_EQ(bytes.substr(0, header.size()), header);
    const std::string body = bytes.substr(header.size());
    ASSERT_EQ(body.size(), expected.size() * 8);
    const std::vector<double> got = BytesToDoubles(body);
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == 0)
            EXPECT_EQ(body.substr(i * 8, 8), std::string(8, '\0')) << "value " << i;
        else
            EXPECT_NEAR(got[i], expected[i], 1e-12 * std::fabs(expected[i])) << "value " << i;
    }
}

TEST(Attenbuild, AttenuationOfEveryPixel) {
    Scan s;
    // Single dark and incident frames; the transmitted times 0 and 4 give the
    // weights 0 and 1 over the span of all times, so the levels are exact.
    std::string d = s.Table("d.tbl", {{s.His("d.his", 3, 2, {100, 100, 100, 500, 100, 0}), "0"}});
    std::string i =
        s.Table("i.tbl", {{s.His("i.his", 3, 2, {1000, 60000, 100, 400, 2000, 65535}, 33), "0"}});
    std::string t = s.Table("t.tbl", {{s.His("t1.his", 3, 2, {500, 30000, 200, 600, 2000, 1}), "0"},
                                      {s.His("t2.his", 3, 2, {100, 65535, 50, 501, 99, 0}), "4"}});
    Result r = RunTool("attenbuild", {d, i, t, s / "xp.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Pixels 2 to 5: incident equal to dark, incident below dark, transmitted
    // equal to incident (ln 1), transmitted and dark at the extremes; in the
    // second frame transmitted equal to or below dark.
    ExpectStack(ReadFile(s / "xp.bin"), "3\t2\t2\n",
                {Ln(100, 1000, 500), Ln(100, 60000, 30000), 0, 0, 0, Ln(0, 65535, 1), //
                 0, Ln(100, 60000, 65535), 0, 0, 0, 0});
    EXPECT_DOUBLE_EQ(Ln(0, 65535, 1), std::log(65535.0));
}

TEST(Attenbuild, InterpolatesAndExtrapolatesInTime) {
    Scan s;
    // Dark frames listed out of order at 10, 0, 20; incident at 0 and 20.
    // Pixel 1 has constant levels 1000 and 20000.
    std::string d = s.Table("d.tbl", {{s.His("d10.his", 2, 1, {200, 1000}), "10"},
                                      {s.His("d0.his", 2, 1, {100, 1000}), "0"},
                                      {s.His("d20.his", 2, 1, {400, 1000}, 5), "20"}});
    std::string i = s.Table("i.tbl", {{s.His("i0.his", 2, 1, {10000, 20000}), "0.0"},
                                      {s.His("i20.his", 2, 1, {12000, 20000}), "2e1"}});
    // The transmitted table is not sorted: its order is the output's order.
    struct Case {
        const char* time;
        double D, I; // pixel 0's levels, worked out by hand
    } cases[] = {
        {"15", 300, 11500}, // dark pair 10, 20 at 0.5; incident at 0.75
        {"10", 200, 11000}, // the pair 10, 20 at weight 0
        {"5", 150, 10500},  // the pair 0, 10
        {"-10", 0, 9000},   // extrapolated from the first pairs
        {"25", 500, 12500}, // dark a = 1.5, incident b = 1.25
        {"30", 600, 13000}, // a = 2
        {"20", 400, 12000}, // the last times exactly
        {"0", 100, 10000},  // the first times exactly
    };
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<double> expected;
    int n = 0;
    for (const Case& c : cases) {
        lines.push_back({s.His(std::to_string(n++) + ".his", 2, 1, {5000, 3000}), c.time});
        expected.push_back(Ln(c.D, c.I, 5000));
        expected.push_back(Ln(1000, 20000, 3000));
    }
    std::string t = s.Table("t.tbl", lines);
    Result r = RunTool("attenbuild", {d, i, t, s / "xp.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectStack(ReadFile(s / "xp.bin"), "2\t1\t8\n", expected);
}

// Levels between two frames are each product rounded, then their sum
// (e (1 - a) + l a), on every pixel and whatever vector unit the machine
// has: a fused multiply-add would round once and move the logarithm of a
// small difference I - D by many ulps. Frames of 7 pixels at 29 times go
// through the vector lanes and the scalar rest of the loop.
TEST(Attenbuild, InterpolatedLevelsRoundEachProduct) {
    Scan s;
    const int w = 21; // vectors of 4 and 8 and a rest
    std::mt19937 random(5);
    std::vector<unsigned> d0, d3, i0, i3;
    for (int p = 0; p < w; ++p) {
        d0.push_back(59000 + random() % 1000);
        d3.push_back(59000 + random() % 1000);
        i0.push_back(60100 + random() % 1000);
        i3.push_back(60100 + random() % 1000);
    }
    std::string d =
        s.Table("d.tbl", {{s.His("d0.his", w, 1, d0), "0"}, {s.His("d3.his", w, 1, d3), "3"}});
    std::string i =
        s.Table("i.tbl", {{s.His("i0.his", w, 1, i0), "0"}, {s.His("i3.his", w, 1, i3), "3"}});
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<double> want;
    const std::vector<unsigned> transmitted(w, 60050);
    for (int k = 1; k < 30; ++k) {
        char time[16], name[16];
        std::snprintf(time, sizeof time, "0.%d", k);
        std::snprintf(name, sizeof name, "t%d.his", k);
        lines.push_back({s.His(name, w, 1, transmitted), time});
        const double a = std::strtod(time, nullptr) / 3, keep = 1 - a;
        for (int p = 0; p < w; ++p) {
            const double dark_early = d0[p] * keep, dark_late = d3[p] * a;
            const double incident_early = i0[p] * keep, incident_late = i3[p] * a;
            want.push_back(Ln(dark_early + dark_late, incident_early + incident_late, 60050));
        }
    }
    Result r = RunTool("attenbuild", {d, i, s.Table("t.tbl", lines), s / "xp.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = ReadFile(s / "xp.bin");
    const std::string header = "21\t1\t29\n";
    ASSERT_EQ(file.substr(0, header.size()), header);
    const std::vector<double> got = BytesToDoubles(file.substr(header.size()));
    ASSERT_EQ(got.size(), want.size());
    for (size_t v = 0; v < want.size(); ++v) // the logarithm may be 1 ulp from std::log
        EXPECT_LE(std::fabs(got[v] - want[v]), std::fabs(std::nextafter(want[v], 0.0) - want[v]))
            << "value " << v;
}

TEST(Attenbuild, EqualTimes) {
    Scan s;
    // Every time of the three tables equal: the single dark and incident
    // frames serve as they are, never a projection of zeros.
    std::string d = s.Table("d.tbl", {{s.His("d.his", 2, 1, {100, 200}), "7"}});
    std::string i = s.Table("i.tbl", {{s.His("i.his", 2, 1, {1000, 2000}), "7"}});
    std::string t = s.Table("t.tbl", {{s.His("t1.his", 2, 1, {300, 1500}), "7"},
                                      {s.His("t2.his", 2, 1, {900, 250}), "7"}});
    Result r = RunTool("attenbuild", {d, i, t, s / "xp.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectStack(ReadFile(s / "xp.bin"), "2\t1\t2\n",
                {Ln(100, 1000, 300), Ln(200, 2000, 1500), Ln(100, 1000, 900), Ln(200, 2000, 250)});

    // Two dark frames at one time are a burst: their mean is the level at
    // that time (200), paired with the frame at 9 (900); the transmitted
    // frame at 5 takes the mean, the one at 1 the pair extrapolated back,
    // 200 - (4 / 4) * 700.
    d = s.Table("d.tbl", {{s.His("d5a.his", 2, 1, {100, 0}), "5"},
                          {s.His("d5b.his", 2, 1, {300, 0}), "5"},
                          {s.His("d9.his", 2, 1, {900, 0}), "9"}});
    i = s.Table("i.tbl", {{s.His("i0.his", 2, 1, {4000, 10}), "0"},
                          {s.His("i8.his", 2, 1, {4000, 10}), "8"}});
    t = s.Table("t.tbl",
                {{s.His("t5.his", 2, 1, {1000, 5}), "5"}, {s.His("t1.his", 2, 1, {1000, 5}), "1"}});
    r = RunTool("attenbuild", {d, i, t, s / "xp.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectStack(ReadFile(s / "xp.bin"), "2\t1\t2\n",
                {Ln(200, 4000, 1000), Ln(0, 10, 5), Ln(-500, 4000, 1000), Ln(0, 10, 5)});
}

TEST(Attenbuild, SingleFramesServeEveryTime) {
    Scan s;
    // Dark at 5 and incident at 3 span the transmitted times 1, 2 and 9.
    std::string d = s.Table("d.tbl", {{s.His("d.his", 1, 1, {50}), "5"}});
    std::string i = s.Table("i.tbl", {{s.His("i.his", 1, 1, {3000}), "3"}});
    std::string t = s.Table("t.tbl", {{s.His("t1.his", 1, 1, {70}), "1"},
                                      {s.His("t2.his", 1, 1, {700}), "2"},
                                      {s.His("t3.his", 1, 1, {2999}), "9"}});
    Result r = RunTool("attenbuild", {d, i, t, s / "xp.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectStack(ReadFile(s / "xp.bin"), "1\t1\t3\n",
                {Ln(50, 3000, 70), Ln(50, 3000, 700), Ln(50, 3000, 2999)});
}

// A level the same at both ends of its pair is that level exactly at every
// time, whatever the weight: a transmitted sample equal to the dark level
// gives 0, not the logarithm of a rounding error, with a single dark frame,
// a burst, or two frames of the same samples at two times.
TEST(Attenbuild, EqualLevelsAreExactAtEveryTime) {
    Scan s;
    const std::string d = s.His("d.his", 2, 1, {21, 21});
    const std::string d_again = s.His("d_again.his", 2, 1, {21, 21});
    const std::string i = s.Table("i.tbl", {{s.His("i.his", 2, 1, {121, 3000}), "0"}});
    std::vector<std::pair<std::string, std::string>> rows;
    for (int k = 1; k <= 8; ++k)
        rows.push_back({s.His(std::to_string(k) + ".his", 2, 1, {21, 70}), std::to_string(k)});
    rows.push_back({rows[0].first, "9"});
    const std::string t = s.Table("t.tbl", rows);
    std::vector<double> expected;
    for (int k = 1; k <= 9; ++k) expected.insert(expected.end(), {0.0, Ln(21, 3000, 70)});
    for (const std::string& dark :
         {d + " 0\n", d + " 0\n" + d + " 0\n", d + " 0\n" + d_again + " 9\n"}) {
        const Result r = RunTool("attenbuild", {s.Raw("d.tbl", dark), i, t, s / "xp.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
        ExpectStack(ReadFile(s / "xp.bin"), "2\t1\t9\n", expected);
    }
}

TEST(Attenbuild, LargeFrameOfVariedPixels) {
    // 70 x 65 pixels, more than one block of the tool's loop, with dark,
    // incident and transmitted samples drawn so that every case of the
    // comparisons occurs. Dark pair at 0 and 8, incident pair at 0 and 4;
    // transmitted at 2 and 10: weights 0.25 and 1.25, 0.5 and 2.5.
    Scan s;
    const unsigned W = 70, H = 65;
    uint32_t state = 12345;
    auto next = [&](unsigned range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    std::vector<unsigned> d0, d8, i0, i4, t2, t10;
    for (unsigned n = 0; n < W * H; ++n) {
        d0.push_back(next(400));
        d8.push_back(next(400));
        i0.push_back(next(6) == 0 ? next(400) : 300 + next(65000));
        i4.push_back(next(6) == 0 ? next(400) : 300 + next(65000));
        t2.push_back(next(5) == 0 ? next(500) : next(65536));
        t10.push_back(next(5) == 0 ? next(500) : next(65536));
    }
    const std::string dt =
        s.Table("d.tbl", {{s.His("d8.his", W, H, d8, 3), "8"}, {s.His("d0.his", W, H, d0), "0"}});
    const std::string it =
        s.Table("i.tbl", {{s.His("i0.his", W, H, i0), "0"}, {s.His("i4.his", W, H, i4, 1), "4"}});
    const std::string tt =
        s.Table("t.tbl", {{s.His("t2.his", W, H, t2), "2"}, {s.His("t10.his", W, H, t10), "10"}});
    std::vector<double> expected;
    int invalid = 0;
    for (auto [t, a, b] : {std::tuple{&t2, 0.25, 0.5}, std::tuple{&t10, 1.25, 2.5}}) {
        for (unsigned n = 0; n < W * H; ++n) {
            const double D = d0[n] + a * (double(d8[n]) - d0[n]);
            const double I = i0[n] + b * (double(i4[n]) - i0[n]);
            expected.push_back(Ln(D, I, (*t)[n]));
            invalid += expected.back() == 0;
        }
    }
    ASSERT_GT(invalid, 1000);
    Result r = RunTool("attenbuild", {dt, it, tt, "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectStack(r.out, "70\t65\t2\n", expected);
}

// A 4 x 3 scan with dark 0 and incident 1000 everywhere and a transmitted
// frame of 10 (v + 1) + h + 1 at row v, column h; files with different
// comment blocks and a second frame behind the transmitted one.
class RegionScan : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<unsigned> pixels;
        for (unsigned v = 0; v < 3; ++v)
            for (unsigned h = 0; h < 4; ++h) pixels.push_back(10 * (v + 1) + h + 1);
        d = s.His("d.his", 4, 3, std::vector<unsigned>(12, 0), 7);
        i = s.His("i.his", 4, 3, std::vector<unsigned>(12, 1000), 300);
        t = s.Raw("t.his", HisBytes(4, 3, pixels, 0, 2, HisBytes(4, 3, pixels, 0)));
    }
    static std::vector<double> Expected(int h1, int v1, int h2, int v2) {
        std::vector<double> values;
        for (int v = v1; v <= v2; ++v)
            for (int h = h1; h <= h2; ++h)
                values.push_back(std::log(1000.0 / (10 * (v + 1) + h + 1)));
        return values;
    }
    Scan s;
    std::string d, i, t;
};

TEST_F(RegionScan, RegionForms) {
    std::string tables = s.Table("d.tbl", {{d, "0"}}) + " " + s.Table("i.tbl", {{i, "0"}}) + " " +
                         s.Table("t.tbl", {{t, "0"}});
    std::string input =
        Scan::Text({{d, "0"}}) + "\n" + Scan::Text({{i, "0"}}) + "\n" + Scan::Text({{t, "0"}});
    struct Case {
        std::string command, header;
        std::vector<double> expected;
    } cases[] = {
        {"attenbuild " + tables + " xp.bin", "4\t3\t1\n", Expected(0, 0, 3, 2)},
        {"attenbuild " + tables + " 1 2 xp.bin", "4\t2\t1\n", Expected(0, 1, 3, 2)},
        {"attenbuild " + tables + " 0 0 xp.bin", "4\t1\t1\n", Expected(0, 0, 3, 0)},
        {"attenbuild " + tables + " abc 0x5 xp.bin", "4\t1\t1\n", Expected(0, 0, 3, 0)},
        {"attenbuild " + tables + " 1 0 2 1 xp.bin", "2\t2\t1\n", Expected(1, 0, 2, 1)},
        {"attenbuild " + tables + " 3 2 3 2 xp.bin", "1\t1\t1\n", Expected(3, 2, 3, 2)},
        {"attenbuild " + tables + " 0 0 3 2 -data.bin > xp.bin", "4\t3\t1\n", Expected(0, 0, 3, 2)},
        {"attenbuild xp.bin < in.txt", "4\t3\t1\n", Expected(0, 0, 3, 2)},
        {"attenbuild 2 2 xp.bin < in.txt", "4\t1\t1\n", Expected(0, 2, 3, 2)},
        {"attenbuild 2 1 3 1 - < in.txt > xp.bin", "2\t1\t1\n", Expected(2, 1, 3, 1)},
    };
    WriteFile(s / "in.txt", input);
    for (const Case& c : cases) {
        Result r = Shell(c.command, s.path());
        EXPECT_EQ(r.status, 0) << c.command << ": " << r.err;
        EXPECT_EQ(r.err, "");
        SCOPED_TRACE(c.command);
        ExpectStack(ReadFile(s / "xp.bin"), c.header, c.expected);
    }
}

TEST_F(RegionScan, BadRegions) {
    std::string tables = s.Table("d.tbl", {{d, "0"}}) + " " + s.Table("i.tbl", {{i, "0"}}) + " " +
                         s.Table("t.tbl", {{t, "0"}});
    for (const char* region : {"-1 0", "0 3", "2 1", "1 0 0 1", "0 1 0 0", "0 0 4 2", "-1 0 3 2",
                               "0 -1 3 2", "0 0 3 3", "0 0 99999999999 2"}) {
        Result r = Shell("attenbuild " + tables + " " + region + " xp.bin", s.path());
        EXPECT_EQ(r.status, 1) << region;
        EXPECT_EQ(r.err, "bad image area.\n");
        EXPECT_FALSE(FileExists(s / "xp.bin"));
    }
}

TEST_F(RegionScan, ThreeTablesOnStandardInput) {
    // Tables ended by an empty line, by a path without a time and by the end
    // of the input; entries with further words and a second transmitted one.
    std::string t2 = s.His("t2.his", 4, 3, std::vector<unsigned>(12, 500));
    std::string input = d + " 0\n\n" + i + "\t0 incident, open beam\n" + i + "\n" + t +
                        " 1e0 first\n" + t2 + " 2\n";
    Result r = RunTool("attenbuild", {"-"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<double> expected = Expected(0, 0, 3, 2);
    expected.insert(expected.end(), 12, std::log(2.0));
    ExpectStack(r.out, "4\t3\t2\n", expected);

    // One table on standard input among named ones, through a "-x" path.
    std::string dt = s.Table("d.tbl", {{d, "0"}}), tt = s.Table("t.tbl", {{t, "0"}});
    r = RunTool("attenbuild", {dt, "-x", tt, "0", "0", "-"}, i + " 3\n");
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectStack(r.out, "4\t1\t1\n", Expected(0, 0, 3, 0));
}

TEST_F(RegionScan, LinesLongerThanTheBufferSplit) {
    // A line of more than 1023 characters is read as two; the rest of the
    // line, a word without a time, ends the table, so t2 is never listed.
    std::string t2 = s.His("t2.his", 4, 3, std::vector<unsigned>(12, 500));
    std::string dt = s.Table("d.tbl", {{d, "0"}}), it = s.Table("i.tbl", {{i, "0"}});
    std::string tt = s.Raw("t.tbl", t + " 0 " + std::string(1100, 'x') + "\n" + t2 + " 1\n");
    Result r = RunTool("attenbuild", {dt, it, tt, s / "xp.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectStack(ReadFile(s / "xp.bin"), "4\t3\t1\n", Expected(0, 0, 3, 2));
}

TEST(Attenbuild, FailuresNameTheFileConcerned) {
    Scan s;
    const std::string d = s.His("d.his", 2, 2, {1, 2, 3, 4});
    const std::string i = s.His("i.his", 2, 2, {9, 9, 9, 9});
    const std::string t = s.His("t.his", 2, 2, {5, 5, 5, 5});
    const std::string dt = s.Table("d.tbl", {{d, "0"}}), it = s.Table("i.tbl", {{i, "0"}});
    const std::string tt = s.Table("t.tbl", {{t, "1"}});
    const std::string missing = s / "missing.his";
    const std::string magic = s.Raw("magic.his", "MI" + HisBytes(2, 2, {1, 2, 3, 4}).substr(2));
    const std::string one = s.Raw("one.his", "I");
    const std::string three = s.Raw("three.his", "IMx");
    const std::string six = s.Raw("six.his", HisBytes(2, 2, {}).substr(0, 6));
    const std::string wide = s.His("wide.his", 3, 2, {1, 2, 3, 4, 5, 6});
    const std::string tall = s.His("tall.his", 2, 1, {1, 2});
    const std::string byte8 = s.Raw("byte8.his", HisBytes(2, 2, {1, 2, 3, 4}, 0, 1));
    const std::string cut_type = s.Raw("cut.his", HisBytes(2, 2, {}).substr(0, 13));
    const std::string short_pixels = s.Raw("short.his", HisBytes(2, 2, {1, 2, 3}));
    auto table = [&](const std::string& name, const std::string& text) {
        return s.Raw(name, text);
    };
    const std::string usage = "usage : attenbuild {d.tbl i.tbl t.tbl} {v1 v2}|{h1 v1 h2 v2} XP\n";
    const std::string xp = s / "xp.bin";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{dt, xp}, usage},
        {{dt, it, tt, "0", "0", "1", xp}, usage},
        {{dt, it, tt, "0", "0", "1", "1", xp, xp}, usage},
        {{s / "none.tbl", it, tt, xp}, s / "none.tbl : file not found.\n"},
        {{dt, it, table("t1.tbl", missing + " 1\n"), xp}, missing + " : file not found.\n"},
        {{table("d1.tbl", magic + " 0\n"), it, tt, xp}, magic + " : bad magic number.\n"},
        {{dt, table("i1.tbl", one + " 0\n"), tt, xp}, one + " : bad magic number.\n"},
        {{dt, table("i2.tbl", three + " 0\n"), tt, xp}, three + " : bad comment length.\n"},
        {{table("d2.tbl", six + " 0\n"), it, tt, xp}, six + " : bad image size.\n"},
        {{dt, table("i3.tbl", six + " 0\n"), tt, xp}, six + " : image size not match.\n"},
        {{dt, it, table("t2.tbl", t + " 1\n" + wide + " 2\n"), xp},
         wide + " : image size not match.\n"},
        {{dt, table("i4.tbl", tall + " 0\n"), tt, xp}, tall + " : image size not match.\n"},
        {{dt, it, table("t3.tbl", byte8 + " 1\n"), xp}, byte8 + " : bad image type.\n"},
        {{table("d3.tbl", byte8 + " 1\n"), it, tt, xp}, byte8 + " : bad image type.\n"},
        {{dt, it, table("t4.tbl", cut_type + " 1\n"), xp}, cut_type + " : bad image type.\n"},
        {{dt, table("i5.tbl", ""), tt, xp}, s / "i5.tbl : empty table.\n"},
        {{dt, it, table("t5.tbl", "\n" + t + " 1\n"), xp}, s / "t5.tbl : empty table.\n"},
        {{dt, it, table("t6.tbl", t + "\n" + t + " 1\n"), xp}, s / "t6.tbl : empty table.\n"},
        {{dt, it, table("t7.tbl", t + " 1\n" + t + " nan\n"), xp},
         s / "t7.tbl : bad frame time.\n"},
        {{dt, table("i6.tbl", i + " inf\n"), tt, xp}, s / "i6.tbl : bad frame time.\n"},
        {{table("d4.tbl", d + " -Infinity\n"), it, tt, xp}, s / "d4.tbl : bad frame time.\n"},
        // Every header is checked before any pixel is read.
        {{table("d5.tbl", short_pixels + " 0\n"), it, table("t8.tbl", magic + " 1\n"), xp},
         magic + " : bad magic number.\n"},
        {{table("d6.tbl", short_pixels + " 0\n"), it, tt, xp},
         short_pixels + " : data read error.\n"},
        {{dt, table("i7.tbl", i + " 0\n" + short_pixels + " 1\n"), tt, "1", "1", xp},
         short_pixels + " : data read error.\n"},
        {{dt, it, tt, s / "no/such/dir/xp.bin"}, s / "no/such/dir/xp.bin : file not open.\n"},
    };
    for (const Case& c : cases) {
        Result r = RunTool("attenbuild", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(FileExists(xp)) << c.err;
    }
    // The same messages name "-" for a table on standard input.
    Result r = RunTool("attenbuild", {"-"}, "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "- : empty table.\n");
    r = RunTool("attenbuild", {dt, it, "-", "-"}, t + " nan\n");
    EXPECT_EQ(r.err, "- : bad frame time.\n");
    EXPECT_EQ(r.out, "");
}

// A named table ends at its first line without a path and a time, as
// always; non-blank lines after it get one warning naming the table and
// the line. Tables on standard input end at empty lines by design.
TEST(Attenbuild, LinesAfterTheEndOfANamedTableAreWarnedOf) {
    Scan s;
    const std::string d = s.Table("d.tbl", {{s.His("d.his", 1, 1, {10}), "0"}});
    const std::string i = s.Table("i.tbl", {{s.His("i.his", 1, 1, {1000}), "0"}});
    const std::string t1 = s.His("t1.his", 1, 1, {100}), t2 = s.His("t2.his", 1, 1, {200});
    struct Case {
        std::string text, warning;
    } cases[] = {
        {t1 + " 1\n\n" + t2 + " 2\n",
         " : table ends at line 2, the lines after it are ignored (warning).\n"},
        {t1 + " 1\n# t2 next\n" + t2 + " 2\n",
         " : table ends at line 2, the lines after it are ignored (warning).\n"},
        {t1 + " 1\n\n  \n\t\n", ""},
        {t1 + " 1\n# the end\n", ""},
        // A last line with a path and no time ends the table too.
        {t1 + " 1\n" + t2 + "\n",
         " : table ends at line 2, the lines after it are ignored (warning).\n"},
        {t1 + " 1\n" + t2, " : table ends at line 2, the lines after it are ignored (warning).\n"},
        {t1 + " 1\n" + t2 + " two\n\n",
         " : table ends at line 2, the lines after it are ignored (warning).\n"},
    };
    for (const Case& c : cases) {
        const std::string t = s.Raw("t.tbl", c.text);
        const Result r = RunTool("attenbuild", {d, i, t, s / "xp.bin"});
        EXPECT_EQ(r.status, 0) << c.text;
        EXPECT_EQ(r.err, c.warning.empty() ? "" : t + c.warning) << c.text;
        EXPECT_EQ(ReadFile(s / "xp.bin").substr(0, 6), "1\t1\t1\n") << c.text;
    }
    const Result r = RunTool("attenbuild", {s / "xp.bin"},
                             ReadFile(d) + "\n" + ReadFile(i) + "\n" + t1 + " 1\n\n" + t2 + " 2\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// Dark or incident frames of one time, listed line by line or as every
// frame of a file, are averaged into one level at that time (in double, so
// that a mean between counts stays between them); a single time serves for
// every transmitted frame. Values against levels worked out here.
TEST(Attenbuild, BurstsAreAveragedIntoOneLevel) {
    Scan s;
    // Three dark frames in one file, all at time 0: the level for every time.
    const std::string dark = s.Raw("dark.his", MultiFrameHis(2, 1, {{100, 7}, {101, 8}, {103, 10}},
                                                            {0, 5, 12}));
    // Two incident frames at 2 and one at 10.
    const std::string ia = s.His("ia.his", 2, 1, {4000, 20}), ib = s.His("ib.his", 2, 1, {4001, 23});
    const std::string ic = s.His("ic.his", 2, 1, {3000, 40});
    const std::string t = s.Table("t.tbl", {{s.His("t2.his", 2, 1, {1000, 15}), "2"},
                                            {s.His("t6.his", 2, 1, {1200, 16}), "6"},
                                            {s.His("t10.his", 2, 1, {900, 17}), "10"}});
    const double D0 = (100 + 101 + 103) / 3.0, D1 = (7 + 8 + 10) / 3.0;
    const double I0 = 4000.5, I1 = 21.5; // the burst at 2
    const std::vector<double> expected = {
        Ln(D0, I0, 1000), Ln(D1, I1, 15),
        Ln(D0, (I0 + 3000) / 2, 1200), Ln(D1, (I1 + 40) / 2, 16),
        Ln(D0, 3000, 900), Ln(D1, 40, 17)};
    const std::string dark_lines = dark + ":0 0\n" + dark + ":1 0\n" + dark + ":2 0\n";
    for (const std::string& dark_table : {dark + ":* 0\n", dark_lines}) {
        for (const std::string& incident_table :
             {ia + " 2\n" + ib + " 2\n" + ic + " 10\n", ic + " 10\n" + ib + " 2\n" + ia + " 2\n"}) {
            const Result r = RunTool("attenbuild", {s.Raw("d.tbl", dark_table),
                                                    s.Raw("i.tbl", incident_table), t, s / "xp.bin"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            ExpectStack(ReadFile(s / "xp.bin"), "2\t1\t3\n", expected);
        }
    }
}

// Selectors take frames of HIS files (each after the comment block of its
// own header) and images of TIFF files; ":*" takes every one, each a
// projection at the line's time. A path that names a file as written is
// that file, colons and all.
TEST(Attenbuild, SelectorsPickFramesOfHisAndTiffFiles) {
    Scan s;
    const std::vector<std::vector<unsigned>> frames = {{500, 600}, {700, 800}, {900, 1000}};
    const std::string his = s.Raw("m.his", MultiFrameHis(2, 1, frames, {7, 0, 33}));
    const std::string tif = s.Raw("m.tif", MultiPageTiff(2, 1, frames));
    const std::string colon = s.His("m.his:1", 2, 1, {300, 400}); // a file of its own
    const std::string d = s.Table("d.tbl", {{s.His("d.his", 2, 1, {100, 200}), "0"}});
    const std::string i = s.Table("i.tbl", {{s.His("i.his", 2, 1, {2000, 3000}), "0"}});
    const std::string t = s.Raw("t.tbl", his + ":2 1\n" + tif + ":1 2\n" + his + ":0 3\n" +
                                             tif + ":* 4\n" + colon + " 5\n" + his + ":* 6\n" +
                                             tif + ":0 7\n");
    const Result r = RunTool("attenbuild", {d, i, t, s / "xp.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<double> expected;
    for (unsigned k : {2, 1, 0, 0, 1, 2, 99, 0, 1, 2, 0}) {
        const std::vector<unsigned> f = k == 99 ? std::vector<unsigned>{300, 400} : frames[k];
        expected.push_back(Ln(100, 2000, f[0]));
        expected.push_back(Ln(200, 3000, f[1]));
    }
    ExpectStack(ReadFile(s / "xp.bin"), "2\t1\t11\n", expected);
}

// A frame the file does not hold, or one that does not match, is one line
// naming the path as written, before any output is created; a suffix that
// is not a selector leaves the path a path.
TEST(Attenbuild, BadSelectorsFailBeforeAnyOutput) {
    Scan s;
    const std::vector<std::vector<unsigned>> frames = {{500, 600}, {700, 800}, {900, 1000}};
    const std::string his = s.Raw("m.his", MultiFrameHis(2, 1, frames, {0, 0, 0}));
    const std::string tif = s.Raw("m.tif", MultiPageTiff(2, 1, frames));
    std::string odd = MultiFrameHis(2, 1, frames, {0, 0, 0});
    odd += HisBytes(3, 1, {1, 2, 3}); // a fourth frame, of another width
    odd[14] = 4;
    const std::string mixed = s.Raw("mixed.his", odd);
    std::string typed = MultiFrameHis(2, 1, frames, {0, 0, 0});
    typed[68 + 12] = 1; // frame 1 (from byte 68) of 8-bit pixels
    const std::string eight = s.Raw("eight.his", typed);
    const std::string magic = s.Raw("magic.his", "MI" + typed.substr(2));
    const std::string cut = s.Raw("cut.his", typed.substr(0, 40)); // no whole header
    // Directories after 4 bytes of samples each: the second links back to the first.
    std::string looping = MultiPageTiff(2, 1, frames);
    const uint32_t first = 8 + 4, second = first + 102 + 4;
    looping.replace(second + 2 + 8 * 12, 4, Long(first));
    const std::string loop = s.Raw("loop.tif", looping);
    const std::string d = s.Table("d.tbl", {{s.His("d.his", 2, 1, {100, 200}), "0"}});
    const std::string i = s.Table("i.tbl", {{s.His("i.his", 2, 1, {2000, 3000}), "0"}});
    const std::string good = his + ":1 1\n";
    struct Case {
        std::string last_line, err;
    } cases[] = {
        {his + ":3 2\n", his + ":3 : frame not found.\n"},
        {tif + ":3 2\n", tif + ":3 : frame not found.\n"},
        {tif + ":4294967296 2\n", tif + ":4294967296 : frame not found.\n"},
        {his + ":x 2\n", his + ":x : file not found.\n"},
        {his + ": 2\n", his + ": : file not found.\n"},
        {his + ":-1 2\n", his + ":-1 : file not found.\n"},
        {his + ":1234567890123456789 2\n", his + ":1234567890123456789 : file not found.\n"},
        {s / "none.his:0 2\n", s / "none.his:0 : file not found.\n"},
        {magic + ":* 2\n", magic + ":* : bad magic number.\n"},
        {cut + ":* 2\n", cut + ":* : frame not found.\n"},
        {mixed + ":* 2\n", mixed + ":* : image size not match.\n"},
        {mixed + ":3 2\n", mixed + ":3 : image size not match.\n"},
        {eight + ":* 2\n", eight + ":* : bad image type.\n"},
        {loop + ":* 2\n", loop + " : looping directory chain.\n"},
        {loop + ":5 2\n", loop + " : looping directory chain.\n"},
    };
    for (const Case& c : cases) {
        unlink((s / "xp.bin").c_str());
        const Result r = RunTool("attenbuild", {d, i, s.Raw("t.tbl", good + c.last_line), s / "xp.bin"});
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(FileExists(s / "xp.bin")) << c.err;
    }
    // The loop does not hide the images before it.
    const Result r = RunTool("attenbuild", {d, i, s.Raw("t.tbl", loop + ":1 1\n"), s / "xp.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectStack(ReadFile(s / "xp.bin"), "2\t1\t1\n", {Ln(100, 2000, 700), Ln(200, 3000, 800)});
}

// Whatever the TIFF reader would refuse in a transmitted frame's directory
// is found with the headers, before any output, not when its projection is
// due.
TEST(Attenbuild, TransmittedTiffDirectoriesAreCheckedFirst) {
    Scan s;
    const std::vector<unsigned> four = {1000, 2000, 3000, 4000};
    const std::string d = s.Table("d.tbl", {{s.His("d.his", 2, 2, {1, 2, 3, 4}), "0"}});
    const std::string i = s.Table("i.tbl", {{s.His("i.his", 2, 2, {9000, 9000, 9000, 9000}), "0"}});
    const std::string good = s.His("t.his", 2, 2, four);
    // Patches the value (or the count) of the entry that starts with `entry`.
    auto patched = [](std::string file, const std::string& entry, size_t at, char value) {
        const size_t where = file.find(entry);
        EXPECT_NE(where, std::string::npos);
        file[where + at] = value;
        return file;
    };
    const std::string compression = std::string("\x03\x01\x03\0\x01\0\0\0\x01\0", 10);
    const std::string predictor = std::string("\x3d\x01\x03\0\x01\0\0\0\x02\0", 10);
    const std::string counts = std::string("\x17\x01\x04\0\x01\0\0\0", 8);
    const std::string offsets = std::string("\x11\x01\x04\0\x01\0\0\0", 8);
    struct Case {
        std::string name, bytes, err;
    } cases[] = {
        {"c7.tif", patched(TiffBytes(2, 2, four), compression, 8, 7),
         " : unknown image compression method.\n"},
        {"p3.tif", patched(TiffBytes(2, 2, four, TiffKind::kTiledDifferenced), predictor, 8, 3),
         " : unknown differencing predictor.\n"},
        {"n2.tif", patched(TiffBytes(2, 2, four), counts, 4, 2),
         " : bad number of strip bytes count.\n"},
        {"o.tif", patched(TiffBytes(2, 2, four), offsets, 0, 0x12),
         " : missing strip offset.\n"},
        {"page1.tif", MultiPageTiff(2, 2, {four, four}).substr(0, 8 + 8 + 102 + 8 + 50), " : unexpected end of file.\n"},
    };
    for (const Case& c : cases) {
        const std::string bad = s.Raw(c.name, c.bytes);
        const std::string selector = c.name == "page1.tif" ? ":1" : "";
        const std::string t = s.Raw("t.tbl", good + " 1\n" + good + " 2\n" + bad + selector + " 3\n");
        const Result r = RunTool("attenbuild", {d, i, t, s / "xp.bin"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, bad + c.err);
        EXPECT_FALSE(FileExists(s / "xp.bin")) << c.name;
    }
}

TEST(Attenbuild, HelpSpeaksOfHisAndTiffFilesAndSelectors) {
    const Result r = RunTool("attenbuild", {"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* words : {"HIS or TIFF file", "path:N", "path:*", "averaged"})
        EXPECT_NE(r.out.find(words), std::string::npos) << words;
}

// On a terminal, progress is shown on standard error and cleared before the
// end; elsewhere (every other test) standard error stays empty.
TEST(Attenbuild, ShowsProgressOnATerminalOnly) {
    Scan s;
    const std::string d = s.Table("d.tbl", {{s.His("d.his", 1, 1, {10}), "0"}});
    const std::string i = s.Table("i.tbl", {{s.His("i.his", 1, 1, {1000}), "0"}});
    const std::string t = s.Table(
        "t.tbl", {{s.His("t1.his", 1, 1, {100}), "1"}, {s.His("t2.his", 1, 1, {200}), "2"}});
    // script(1) runs the command on a pseudo-terminal and copies what it shows.
    const Result r =
        Shell("script -qec 'attenbuild " + d + " " + i + " " + t + " xp.bin' /dev/null", s.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("attenbuild: 0/2 projections"), std::string::npos) << r.out;
    const std::string clear = "\r\033[K";
    ASSERT_GE(r.out.size(), clear.size());
    EXPECT_EQ(r.out.substr(r.out.size() - clear.size()), clear) << r.out;
    EXPECT_EQ(ReadFile(s / "xp.bin").size(), std::string("1\t1\t2\n").size() + 16);
    EXPECT_EQ(RunTool("attenbuild", {d, i, t, s / "xp.bin"}).err, "");
}

TEST(Attenbuild, OutputNamingAnInputIsRefused) {
    Scan s;
    const std::string d = s.His("d.his", 1, 1, {1});
    const std::string i = s.His("i.his", 1, 1, {9});
    const std::string t = s.His("t.his", 1, 1, {5});
    const std::string dt = s.Table("d.tbl", {{d, "0"}}), it = s.Table("i.tbl", {{i, "0"}});
    const std::string tt = s.Table("t.tbl", {{t, "1"}});
    ASSERT_EQ(symlink(t.c_str(), (s / "link.his").c_str()), 0);
    ASSERT_EQ(link(it.c_str(), (s / "hard.tbl").c_str()), 0);
    const std::string before[] = {ReadFile(d),  ReadFile(i),  ReadFile(t),
                                  ReadFile(dt), ReadFile(it), ReadFile(tt)};
    for (const std::string& out : {dt, it, tt, d, i, t, s / "link.his", s / "hard.tbl"}) {
        Result r = RunTool("attenbuild", {dt, it, tt, out});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, "input and output are the same file.\n");
    }
    // Tables on standard input: the listed HIS files are still protected.
    Result r = RunTool("attenbuild", {d},
                       Scan::Text({{d, "0"}}) + "\n" + Scan::Text({{i, "0"}}) + "\n" +
                           Scan::Text({{t, "1"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "input and output are the same file.\n");
    const std::string after[] = {ReadFile(d),  ReadFile(i),  ReadFile(t),
                                 ReadFile(dt), ReadFile(it), ReadFile(tt)};
    for (int n = 0; n < 6; ++n) EXPECT_EQ(after[n], before[n]);
}

TEST(Attenbuild, ShortTransmittedFrameKeepsTheProjectionsBeforeIt) {
    Scan s;
    const std::string dt = s.Table("d.tbl", {{s.His("d.his", 2, 1, {10, 10}), "0"}});
    const std::string it = s.Table("i.tbl", {{s.His("i.his", 2, 1, {810, 410}), "0"}});
    const std::string cut = s.Raw("t2.his", HisBytes(2, 1, {20, 20}).substr(0, 64 + 3));
    const std::string tt = s.Table("t.tbl", {{s.His("t1.his", 2, 1, {110, 20}), "1"},
                                             {cut, "2"},
                                             {s.His("t3.his", 2, 1, {20, 20}), "3"}});
    Result r = RunTool("attenbuild", {dt, it, tt, s / "xp.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, cut + " : data read error.\n");
    ExpectStack(ReadFile(s / "xp.bin"), "2\t1\t3\n", {std::log(8.0), std::log(40.0)});
    // A transmitted file removed after the tables were checked cannot be
    // arranged here; a frame cut inside its header is the same read error.
    const std::string header_only = s.Raw("t4.his", HisBytes(2, 1, {}));
    r = RunTool("attenbuild",
                {dt, it, s.Table("t2.tbl", {{header_only, "1"}}), "0", "0", "1", "0", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, header_only + " : data read error.\n");
    EXPECT_EQ(r.out, "2\t1\t1\n");
}

// Against burst levels the projections are made a few frames at a time; a
// frame that fails, HIS or TIFF, first in a group or not, still leaves every
// projection before it, values and all.
TEST(Attenbuild, AgainstBurstsAFailingFrameKeepsTheProjectionsBeforeIt) {
    Scan s;
    const std::string dt = s.Table("d.tbl", {{s.His("d1.his", 2, 2, {10, 10, 20, 20}), "0"},
                                             {s.His("d2.his", 2, 2, {12, 14, 20, 22}), "0"}});
    const std::string it = s.Table("i.tbl", {{s.His("i.his", 2, 2, {811, 412, 620, 121}), "0"}});
    const double D[] = {11, 12, 20, 21}, I[] = {811, 412, 620, 121};
    std::vector<std::pair<std::string, std::string>> good;
    std::vector<double> expected;
    for (unsigned k = 0; k < 9; ++k) {
        const std::vector<unsigned> S = {111 + k, 30 + k, 25 + k, 21};
        good.push_back({s.His(std::to_string(k) + ".his", 2, 2, S), std::to_string(k + 1)});
        for (int p = 0; p < 4; ++p) expected.push_back(Ln(D[p], I[p], S[p]));
    }
    const std::string cut = s.Raw("cut.his", HisBytes(2, 2, {20, 20, 20, 20}).substr(0, 64 + 5));
    std::string short_strip = TiffBytes(2, 2, {1, 2, 3, 4});
    short_strip[short_strip.find(std::string("\x17\x01\x04\0\x01\0\0\0\x08\0", 10)) + 8] = 6;
    const std::string bad_tiff = s.Raw("short.tif", short_strip);
    for (size_t before : {0u, 1u, 4u, 6u}) {
        for (const std::string& bad : {cut, bad_tiff}) {
            std::vector<std::pair<std::string, std::string>> rows(good.begin(),
                                                                  good.begin() + before);
            rows.push_back({bad, "50"});
            rows.push_back(good.back());
            const Result r = RunTool("attenbuild", {dt, it, s.Table("t.tbl", rows), s / "xp.bin"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, bad + (bad == cut ? " : data read error.\n" : " : too few codes.\n"));
            ExpectStack(ReadFile(s / "xp.bin"), "2\t2\t" + std::to_string(before + 2) + "\n",
                        std::vector<double>(expected.begin(), expected.begin() + 4 * before));
        }
    }
    // Without a failure, groups of frames and the frames left over after
    // them give every projection.
    const Result r = RunTool("attenbuild", {dt, it, s.Table("t.tbl", good), s / "xp.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectStack(ReadFile(s / "xp.bin"), "2\t2\t9\n", expected);
}

TEST(Attenbuild, WriteErrorsNameTheOutput) {
    Scan s;
    const std::string dt = s.Table("d.tbl", {{s.His("d.his", 1, 1, {1}), "0"}});
    const std::string it = s.Table("i.tbl", {{s.His("i.his", 1, 1, {9}), "0"}});
    const std::string tt = s.Table("t.tbl", {{s.His("t.his", 1, 1, {5}), "1"}});
    const std::string tables = dt + " " + it + " " + tt;
    struct Case {
        std::string command, err;
    } cases[] = {
        {"attenbuild " + tables + " - >&-", "- : data write error.\n"},
        {"attenbuild " + tables + " -out > /dev/full", "-out : data write error.\n"},
        {"attenbuild " + tables + " /dev/full", "/dev/full : data write error.\n"},
    };
    for (const Case& c : cases) {
        Result r = Shell(c.command, s.path());
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Attenbuild, StackFeedsTheStackTools) {
    Scan s;
    std::vector<unsigned> dark(6, 100), incident(6, 4100), sample{2100, 1100, 600, 300, 200, 150};
    const std::string dt = s.Table("d.tbl", {{s.His("d.his", 3, 2, dark), "0"}});
    const std::string it = s.Table("i.tbl", {{s.His("i.his", 3, 2, incident), "0"}});
    const std::string tt = s.Table(
        "t.tbl", {{s.His("t1.his", 3, 2, sample), "1"}, {s.His("t2.his", 3, 2, incident), "2"}});
    Result r =
        Shell("attenbuild " + dt + " " + it + " " + tt + " - | slicepick - 1 sg.bin", s.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(s / "sg.bin").substr(0, 4), "3\t2\n");
    std::vector<double> row = BytesToDoubles(ReadFile(s / "sg.bin").substr(4));
    ASSERT_EQ(row.size(), 6u);
    const double expected[6] = {std::log(20.0), std::log(40.0), std::log(80.0), 0, 0, 0};
    for (int n = 0; n < 6; ++n) EXPECT_NEAR(row[n], expected[n], 1e-14) << n;

    r = Shell("attenbuild " + dt + " " + it + " " + tt + " xp.bin && rowmoment xp.bin rm.bin",
              s.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(s / "rm.bin").substr(0, 4), "2\t2\n");
    EXPECT_EQ(ReadFile(s / "rm.bin").size(), 4u + 4 * 8);
}

// The same pixels as HIS files, as TIFF files of every kind and mixed give
// the same stack, byte for byte, whole and in a region.
TEST(Attenbuild, TiffFramesGiveTheHisProjections) {
    Scan s;
    const unsigned w = 37, h = 21; // tiles of 16 stick out on the right and at the bottom
    auto frame = [&](unsigned seed, unsigned base) {
        std::vector<unsigned> pixels;
        for (unsigned i = 0; i < w * h; ++i)
            pixels.push_back(base + (i * 7919 + seed * 104729) % 997);
        return pixels;
    };
    struct Frame {
        const char* name;
        std::vector<unsigned> pixels;
        const char* time;
    };
    const std::vector<Frame> darks = {{"d0", frame(1, 100), "0"}, {"d1", frame(2, 150), "30"}};
    const std::vector<Frame> incidents = {{"i0", frame(3, 30000), "1"},
                                          {"i1", frame(4, 28000), "29"}};
    const std::vector<Frame> transmitted = {{"t0", frame(10, 2000), "5"},
                                            {"t1", frame(11, 5000), "12.5"},
                                            {"t2", frame(12, 8000), "20"},
                                            {"t3", frame(13, 11000), "27"}};
    // `kind_of(k)`: the way the k-th frame of all (dark, incident,
    // transmitted) is stored; nullopt for HIS.
    auto tables = [&](const std::string& tag, auto kind_of) {
        int k = 0;
        std::vector<std::string> paths;
        for (const auto* list : {&darks, &incidents, &transmitted}) {
            std::vector<std::pair<std::string, std::string>> lines;
            for (const Frame& f : *list) {
                std::string name = tag + "_" + f.name;
                auto kind = kind_of(k++);
                lines.push_back({kind ? s.Tiff(name + ".tif", w, h, f.pixels, *kind)
                                      : s.His(name + ".his", w, h, f.pixels),
                                 f.time});
            }
            paths.push_back(s.Table(tag + "_" + std::to_string(paths.size()) + ".tbl", lines));
        }
        return paths;
    };
    using Kind = std::optional<TiffKind>;
    const std::vector<std::string> his = tables("his", [](int) { return Kind(); });
    const struct {
        const char* what;
        std::function<Kind(int)> kind_of;
    } cases[] = {
        {"plain", [](int) { return Kind(TiffKind::kPlain); }},
        {"Deflate, big-endian, strips of a row",
         [](int) { return Kind(TiffKind::kDeflateBigEndianRows); }},
        {"tiled, differenced", [](int) { return Kind(TiffKind::kTiledDifferenced); }},
        {"mixed",
         [](int k) {
             const Kind kinds[] = {Kind(TiffKind::kPlain), Kind(),
                                   Kind(TiffKind::kTiledDifferenced),
                                   Kind(TiffKind::kDeflateBigEndianRows)};
             return kinds[k % 4];
         }},
    };
    for (const std::vector<std::string>& region :
         {std::vector<std::string>{}, std::vector<std::string>{"3", "2", "35", "19"}}) {
        std::vector<std::string> args = his;
        args.insert(args.end(), region.begin(), region.end());
        args.push_back(s / "his.xp");
        Result r = RunTool("attenbuild", args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string expected = ReadFile(s / "his.xp");
        const char* tags[] = {"c0", "c1", "c2", "c3"};
        int n = 0;
        for (const auto& c : cases) {
            std::vector<std::string> tiff_args = tables(tags[n++], c.kind_of);
            tiff_args.insert(tiff_args.end(), region.begin(), region.end());
            tiff_args.push_back(s / "tiff.xp");
            r = RunTool("attenbuild", tiff_args);
            EXPECT_EQ(r.status, 0) << c.what;
            EXPECT_EQ(r.err, "") << c.what;
            EXPECT_TRUE(ReadFile(s / "tiff.xp") == expected) << c.what;
        }
    }
}

// TIFF frames go through the same checks as HIS frames, with the same
// messages; what the TIFF reader refuses it names itself.
TEST(Attenbuild, TiffFrameFailures) {
    Scan s;
    const std::vector<unsigned> four = {1, 2, 3, 4};
    const std::string d = s.Tiff("d.tif", 2, 2, four);
    const std::string i = s.Tiff("i.tif", 2, 2, {9, 9, 9, 9});
    const std::string t = s.His("t.his", 2, 2, {5, 5, 5, 5});
    const std::string wide = s.Tiff("wide.tif", 3, 2, {1, 2, 3, 4, 5, 6});
    const std::string byte8 = s.Tiff("byte8.tif", 2, 2, four, TiffKind::kEightBits);
    const std::string his_tall = s.His("tall.his", 2, 1, {1, 2});
    const std::string no_ifd = s.Raw("noifd.tif", std::string("II*\0\x10\x27\0\0", 8));
    const std::string big_no_ifd = s.Raw("bignoifd.tif", std::string("MM\0*", 4));
    const std::string three = s.Raw("three.tif", "II*");
    std::string compression2 = TiffBytes(2, 2, four);
    compression2[compression2.find(std::string("\x03\x01\x03\0\x01\0\0\0\x01\0", 10)) + 8] = 2;
    const std::string unknown = s.Raw("unknown.tif", compression2);
    const std::string dt = s.Table("d.tbl", {{d, "0"}}), it = s.Table("i.tbl", {{i, "0"}});
    const std::string tt = s.Table("t.tbl", {{t, "1"}});
    const std::string xp = s / "xp.bin";
    auto table = [&](const std::string& name, const std::string& path) {
        return s.Raw(name, path + " 0\n");
    };
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{dt, table("i1.tbl", wide), tt, xp}, wide + " : image size not match.\n"},
        {{dt, it, table("t1.tbl", his_tall), xp}, his_tall + " : image size not match.\n"},
        {{table("d1.tbl", his_tall), it, tt, xp}, i + " : image size not match.\n"},
        {{dt, it, table("t2.tbl", byte8), xp}, byte8 + " : bad image type.\n"},
        {{table("d2.tbl", byte8), it, tt, xp}, byte8 + " : bad image type.\n"},
        {{dt, it, table("t3.tbl", no_ifd), xp}, no_ifd + " : unexpected end of file.\n"},
        {{dt, table("i2.tbl", big_no_ifd), tt, xp}, big_no_ifd + " : unexpected end of file.\n"},
        {{dt, table("i3.tbl", three), tt, xp}, three + " : bad magic number.\n"},
        // Compression and the rest of the directory are checked with the headers.
        {{table("d3.tbl", unknown), it, tt, xp},
         unknown + " : unknown image compression method.\n"},
    };
    for (const Case& c : cases) {
        Result r = RunTool("attenbuild", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(FileExists(xp)) << c.err;
    }
    // A transmitted frame that fails leaves the projections before it.
    std::string short_strip = TiffBytes(2, 2, four);
    short_strip[short_strip.find(std::string("\x17\x01\x04\0\x01\0\0\0\x08\0", 10)) + 8] = 6;
    const std::string bad = s.Raw("short.tif", short_strip); // StripByteCounts 6 of 8
    Result r = RunTool("attenbuild", {dt, it, s.Raw("t4.tbl", t + " 1\n" + bad + " 2\n"), xp});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bad + " : too few codes.\n");
    EXPECT_EQ(ReadFile(xp).size(), std::string("2\t2\t2\n").size() + 4 * 8);
}

// The main job on a simulated scan of TIFF frames (the first frame of each
// burst) gives the stack of the same scan in HIS frames from the first
// frames of its bursts, and so do tables that mix the two.
TEST(Attenbuild, SimulatedTiffScanGivesTheHisStack) {
    TempDir dir;
    Result r = Shell("scansim h 64 32 5 3 > /dev/null && scansim t 64 32 5 3 tiff > /dev/null &&"
                     " cd h && sed 's/:[*]//' dark.tbl > d1.tbl && sed 's/:[*]//' incident.tbl >"
                     " i1.tbl && attenbuild d1.tbl i1.tbl transmitted.tbl ../h.xp &&"
                     " cd ../t && attenbuild dark.tbl incident.tbl transmitted.tbl ../t.xp",
                     dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string his = ReadFile(dir / "h.xp");
    EXPECT_EQ(his.substr(0, 8), "64\t32\t5\n");
    EXPECT_TRUE(ReadFile(dir / "t.xp") == his);
    WriteFile(dir / "t/mixed_dark.tbl", "../h/dark_start.his 0\ndark_end.tif 24\n");
    WriteFile(dir / "t/mixed_incident.tbl", "incident_start.tif 5\n../h/incident_end.his 19\n");
    WriteFile(dir / "t/mixed_transmitted.tbl",
              "proj_0000.tif 10\n../h/proj_0001.his 11\nproj_0002.tif 12\n"
              "../h/proj_0003.his 13\nproj_0004.tif 14\n");
    r = Shell("attenbuild mixed_dark.tbl mixed_incident.tbl mixed_transmitted.tbl ../m.xp",
              dir / "t");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir / "m.xp") == his);
}

// The simulator's own tables average its bursts: the stack differs from
// the one of first frames, and is less noisy. The air around the sample
// attenuates nothing, so the spread of its values is the noise the levels
// leave in it.
TEST(Attenbuild, SimulatedBurstsLeaveLessNoise) {
    TempDir dir;
    Result r = Shell("scansim h 128 32 5 5 > /dev/null && cd h &&"
                     " sed 's/:[*]//' dark.tbl > d1.tbl && sed 's/:[*]//' incident.tbl > i1.tbl &&"
                     " attenbuild dark.tbl incident.tbl transmitted.tbl 0 0 7 31 ../bursts.xp &&"
                     " attenbuild d1.tbl i1.tbl transmitted.tbl 0 0 7 31 ../first.xp",
                     dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto spread = [](const std::string& stack) {
        const std::vector<double> v = BytesToDoubles(stack.substr(std::string("8\t32\t5\n").size()));
        double sum = 0, squares = 0;
        for (double x : v) sum += x, squares += x * x;
        return std::sqrt(squares / v.size() - (sum / v.size()) * (sum / v.size()));
    };
    const std::string bursts = ReadFile(dir / "bursts.xp"), first = ReadFile(dir / "first.xp");
    ASSERT_EQ(bursts.substr(0, 7), "8\t32\t5\n");
    // The incident level's noise (the dark's is small) of two frames
    // interpolated is about half a frame's, a mean of four frames a quarter
    // of that; the transmitted frame's own noise stays: the spread falls by
    // about sqrt(1.125 / 1.5).
    EXPECT_LT(spread(bursts), 0.92 * spread(first));
}

} // namespace
