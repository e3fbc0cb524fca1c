// The TIFF reader: files written by ImageMagick, tiffcp and PIL decode to the
// writers' pixels; directory, tag, strip table and sample rules on
// hand-built files; every message of the reader outside the compressed
// decoders, in its order; the outputs and what a failed call leaves.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/support/tiff_load.h"

using namespace tiffbuild;
using harness::TempDir;
using harness::WriteFile;

namespace {

// ---- Files from third-party writers -------------------------------------

// The picture of every fixture (see tests/fixtures/tiff/make_fixtures.sh):
// 75 x 96, the top half a ramp, the bottom half noise, at the file's depth.
constexpr int kFixtureWidth = 75, kFixtureHeight = 96;

unsigned Pixel(int x, int y, unsigned bits) {
    const unsigned top = (1u << bits) - 1;
    unsigned v;
    if (y < kFixtureHeight / 2)
        v = (x * 5 + y * 3) * top / ((kFixtureWidth - 1) * 5 + (kFixtureHeight / 2 - 1) * 3);
    else
        v = ((static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u)) & top;
    // ImageMagick cannot write the 12-bit levels 136 + 273 k.
    return bits == 12 && v % 273 == 136 ? v - 1 : v;
}

struct Fixture {
    const char* file;
    unsigned bits;
    bool white; // white-is-zero: the stored samples are the picture inverted
};

const Fixture kFixtures[] = {
    // ImageMagick: depths, byte orders, white-is-zero (one strip, uncompressed).
    {"im_1_le.tif", 1, false},
    {"im_1_be.tif", 1, false},
    {"im_4_le.tif", 4, false},
    {"im_4_be.tif", 4, false},
    {"im_8_le.tif", 8, false},
    {"im_8_be.tif", 8, false},
    {"im_12_le.tif", 12, false},
    {"im_12_be.tif", 12, false},
    {"im_16_le.tif", 16, false},
    {"im_16_be.tif", 16, false},
    {"im_1_white.tif", 1, true},
    {"im_8_white.tif", 8, true},
    {"im_16_white.tif", 16, true},
    // tiffcp: compressions, predictor, rows per strip, fill order, byte order.
    {"tc_16_none.tif", 16, false},
    {"tc_16_lzw.tif", 16, false},
    {"tc_16_lzw2.tif", 16, false},
    {"tc_16_packbits.tif", 16, false},
    {"tc_16_lzw_r7.tif", 16, false},
    {"tc_16_lzw2_r7_be.tif", 16, false},
    {"tc_16_lzw_r20_lsb2msb.tif", 16, false},
    {"tc_16_packbits_r5_lsb2msb.tif", 16, false},
    {"tc_16_none_r3_lsb2msb_be.tif", 16, false},
    {"tc_8_lzw.tif", 8, false},
    {"tc_8_lzw2_r10.tif", 8, false},
    {"tc_8_packbits_r11.tif", 8, false},
    {"tc_12_lzw_r9.tif", 12, false},
    {"tc_12_packbits_be.tif", 12, false},
    {"tc_4_lzw.tif", 4, false},
    {"tc_4_packbits_lsb2msb.tif", 4, false},
    {"tc_1_lzw_r13.tif", 1, false},
    {"tc_1_packbits.tif", 1, false},
    // tiffcp: Deflate in strips, with and without the predictor.
    {"tc_16_zip.tif", 16, false},
    {"tc_16_zip2.tif", 16, false},
    {"tc_16_zip2_32946.tif", 16, false},
    {"tc_16_zip2_r7_be.tif", 16, false},
    {"tc_16_zip_r20_lsb2msb.tif", 16, false},
    {"tc_8_zip2_r10.tif", 8, false},
    {"tc_12_zip_r9_be.tif", 12, false},
    {"tc_4_zip.tif", 4, false},
    {"tc_1_zip_r13.tif", 1, false},
    // tiffcp: tiles of every compression, edge tiles cropped.
    {"tc_16_t64_none.tif", 16, false},
    {"tc_16_t64_lzw.tif", 16, false},
    {"tc_16_t64_packbits.tif", 16, false},
    {"tc_16_t64_zip.tif", 16, false},
    {"tc_16_t64_lzw2_be.tif", 16, false},
    {"tc_16_t64_zip2.tif", 16, false},
    {"tc_16_t16x32_zip_lsb2msb.tif", 16, false},
    {"tc_8_t32_zip2.tif", 8, false},
    {"tc_12_t48x16_packbits_be.tif", 12, false},
    {"tc_4_t64_lzw.tif", 4, false},
    {"tc_1_t16_none.tif", 1, false},
    // ImageMagick's and PIL's Deflate.
    {"im_8_zip.tif", 8, false},
    {"im_16_zip.tif", 16, false},
    {"pil_16_adobe_deflate.tif", 16, false},
    {"pil_8_adobe_deflate_r16.tif", 8, false},
};

TEST(TiffFixtures, DecodeToTheWritersPixels) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.file);
        Loaded l = LoadFile(std::string(FIXTURE_DIR) + "/tiff/" + f.file);
        EXPECT_FALSE(l.fatal);
        EXPECT_EQ(l.err, "");
        EXPECT_EQ(l.status, 0);
        EXPECT_EQ(l.width, kFixtureWidth);
        EXPECT_EQ(l.height, kFixtureHeight);
        EXPECT_EQ(l.bits, static_cast<int>(f.bits));
        EXPECT_EQ(l.rows, Rows(kFixtureWidth, kFixtureHeight, [&](int x, int y) {
                      unsigned v = Pixel(x, y, f.bits);
                      return f.white ? (1u << f.bits) - 1 - v : v;
                  }));
    }
}

// ---- Hand-built files ---------------------------------------------------

struct Tag {
    uint16_t tag, type;
    std::vector<uint32_t> values;
};

// A valid 4 x 2 8-bit image in one uncompressed strip "ABCDEFGH" at offset 8.
std::vector<Tag> ValidTags() {
    return {{256, kLong, {4}},  {257, kLong, {2}},  {258, kShort, {8}}, {259, kShort, {1}},
            {262, kShort, {1}}, {273, kLong, {8}},  {277, kShort, {1}}, {278, kLong, {2}},
            {279, kLong, {8}},  {284, kShort, {1}}, {317, kShort, {1}}, {266, kShort, {1}}};
}

std::vector<Tag> Without(std::vector<Tag> tags, uint16_t tag) {
    std::erase_if(tags, [&](const Tag& t) { return t.tag == tag; });
    return tags;
}

// Replaces the entry of `tag` (or adds one).
std::vector<Tag> With(std::vector<Tag> tags, uint16_t tag, uint16_t type,
                      std::vector<uint32_t> values) {
    tags = Without(tags, tag);
    tags.push_back({tag, type, values});
    return tags;
}
std::vector<Tag> With(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
    return With(ValidTags(), tag, type, values);
}

std::string FileWith(const std::vector<Tag>& tags, const std::string& strip = "ABCDEFGH",
                     bool big = false) {
    Builder b(big);
    b.Data(strip);
    for (const Tag& t : tags) b.Values(t.tag, t.type, t.values);
    return b.Build();
}

const std::vector<std::vector<uint16_t>> kValidRows = {{'A', 'B', 'C', 'D'}, {'E', 'F', 'G', 'H'}};

// The valid image as one tile of `width` x `length` (its strip tags gone),
// the tile's bytes those of the strip.
std::vector<Tag> Tiled(uint32_t width, uint32_t length) {
    std::vector<Tag> tags = Without(Without(Without(ValidTags(), 273), 279), 278);
    tags.push_back({322, kLong, {width}});
    tags.push_back({323, kLong, {length}});
    tags.push_back({324, kLong, {8}});
    tags.push_back({325, kLong, {8}});
    return tags;
}

// The valid image with its strip offset 4 bytes before the end of the file.
std::string StripAtTheEnd() {
    size_t size = FileWith(ValidTags()).size();
    return FileWith(With(273, kLong, {static_cast<uint32_t>(size - 4)}));
}

std::string Fatal(const std::string& message) {
    return "t.tif : " + message + "\n";
}
std::string Warning(const std::string& message) {
    return "t.tif : " + message + " (warning).\n";
}

TEST(TiffReader, ValidFileLoadsInBothByteOrders) {
    for (bool big : {false, true}) {
        Loaded l = Load(FileWith(ValidTags(), "ABCDEFGH", big));
        EXPECT_FALSE(l.fatal);
        EXPECT_EQ(l.err, "");
        EXPECT_EQ(l.status, 0);
        EXPECT_EQ(l.width, 4);
        EXPECT_EQ(l.height, 2);
        EXPECT_EQ(l.bits, 8);
        EXPECT_EQ(l.rows, kValidRows);
    }
}

// Every message outside the compressed decoders, each from a file whose only
// fault is the one named, and files with several faults reporting the first.
TEST(TiffReader, Messages) {
    std::string header = "II" + Word(42, false);
    std::vector<Tag> one_strip_of_two = With(278, kLong, {1}); // two strips, one offset
    struct Case {
        const char* what;
        std::string file;
        std::string message;
    } cases[] = {
        {"empty file", "", "unexpected end of file."},
        {"only I", "I", "unexpected end of file."},
        {"only M", "M", "unexpected end of file."},
        {"I then M", "IM" + Word(42, false) + Long(8, false), "bad magic number."},
        {"M then I", "MI" + Word(42, true) + Long(8, true), "bad magic number."},
        {"other byte 0", "X", "bad magic number."},
        {"version 43", "II" + Word(43, false) + Long(8, false), "bad magic number."},
        {"version in the other order", "MM" + Word(42, false) + Long(8, true), "bad magic number."},
        {"no IFD offset", header + "\x08", "unexpected end of file."},
        {"IFD beyond the end", header + Long(4000, false), "unexpected end of file."},
        {"IFD cut short",
         header + Long(8, false) + Word(3, false) + Word(256, false) + Word(4, false),
         "unexpected end of file."},
        {"no width", FileWith(Without(ValidTags(), 256)), "missing image size."},
        {"width 0", FileWith(With(256, kLong, {0})), "missing image size."},
        {"width of count 2", FileWith(With(256, kLong, {4, 4})), "missing image size."},
        {"width as ASCII", FileWith(With(256, kAscii, {4})), "missing image size."},
        {"no height", FileWith(Without(ValidTags(), 257)), "missing image size."},
        {"width 2^31", FileWith(With(256, kLong, {0x80000000u})), "too large image size."},
        {"height 2^32 - 1", FileWith(With(257, kLong, {0xFFFFFFFFu})), "too large image size."},
        {"bits 0", FileWith(With(258, kShort, {0})), "bad bits per sample."},
        {"bits 17", FileWith(With(258, kShort, {17})), "bad bits per sample."},
        {"compression 2", FileWith(With(259, kShort, {2})), "unknown image compression method."},
        {"no photometric", FileWith(Without(ValidTags(), 262)), "bad photometric interpretation."},
        {"photometric 2", FileWith(With(262, kShort, {2})), "bad photometric interpretation."},
        {"photometric as LONG", FileWith(With(262, kLong, {1})), "bad photometric interpretation."},
        {"fill order 0", FileWith(With(266, kShort, {0})), "unknown fill order."},
        {"fill order 3", FileWith(With(266, kShort, {3})), "unknown fill order."},
        {"3 samples per pixel", FileWith(With(277, kShort, {3})), "bad samples per pixel."},
        {"0 rows per strip", FileWith(With(278, kLong, {0})), "bad rows per strip."},
        {"planar 2", FileWith(With(284, kShort, {2})), "bad planar configuration."},
        {"predictor 3", FileWith(With(317, kShort, {3})), "unknown differencing predictor."},
        {"no offsets", FileWith(Without(ValidTags(), 273)), "missing strip offset."},
        {"offsets as ASCII", FileWith(With(273, kAscii, {8})), "missing strip offset."},
        {"no byte counts", FileWith(Without(ValidTags(), 279)), "missing strip bytes count."},
        {"byte counts as RATIONAL", FileWith(With(279, 5, {8})), "missing strip bytes count."},
        {"2 LONG offsets, 1 strip", FileWith(With(273, kLong, {8, 12})),
         "bad number of strip offset."},
        {"1 LONG offset, 2 strips", FileWith(one_strip_of_two), "bad number of strip offset."},
        {"3 SHORT counts, 2 strips",
         FileWith(With(With(one_strip_of_two, 273, kShort, {8, 12}), 279, kShort, {4, 4, 4})),
         "bad number of strip bytes count."},
        {"1 LONG count, 2 strips", FileWith(With(one_strip_of_two, 273, kLong, {8, 12})),
         "bad number of strip bytes count."},
        {"strip beyond the end", FileWith(With(273, kLong, {5000})), "unexpected end of file."},
        {"strip runs past the end", StripAtTheEnd(), "unexpected end of file."},
        {"strip too short", FileWith(With(279, kLong, {7})), "too few codes."},
        // Tiles: the sizes where RowsPerStrip is checked, then the tables.
        {"tile width 0", FileWith(Tiled(0, 16)), "bad tile width."},
        {"tile width 8", FileWith(Tiled(8, 16)), "bad tile width."},
        {"tile width as ASCII", FileWith(With(Tiled(16, 16), 322, kAscii, {16})),
         "bad tile width."},
        {"no tile length", FileWith(Without(Tiled(16, 16), 323)), "bad tile length."},
        {"tile length 24", FileWith(Tiled(16, 24)), "bad tile length."},
        {"no tile offsets", FileWith(Without(Tiled(16, 16), 324)), "missing tile offset."},
        {"2 tile offsets, 1 tile", FileWith(With(Tiled(16, 16), 324, kLong, {8, 8})),
         "bad number of tile offset."},
        {"no tile byte counts", FileWith(Without(Tiled(16, 16), 325)), "missing tile bytes count."},
        {"1 tile byte count, 2 tiles",
         FileWith(With(With(Tiled(16, 16), 256, kLong, {17}), 324, kLong, {8, 8})),
         "bad number of tile bytes count."},
        // Tile tables under the strip tags when the tile tags are missing.
        {"2 strip offsets, 1 tile", FileWith(With(Without(Tiled(16, 16), 324), 273, kLong, {8, 8})),
         "bad number of tile offset."},
        {"strip byte counts as ASCII, 1 tile",
         FileWith(With(Without(Tiled(16, 16), 325), 279, kAscii, {8})),
         "missing tile bytes count."},
        {"tile too short", FileWith(Tiled(16, 16)), "too few codes."},
        {"tile beyond the end", FileWith(With(Tiled(16, 16), 324, kLong, {5000})),
         "unexpected end of file."},
        // Several faults: the first in the order of the checks is reported.
        {"3 samples per pixel, tile width 8", FileWith(With(Tiled(8, 16), 277, kShort, {3})),
         "bad samples per pixel."},
        {"tile width 8, planar 2", FileWith(With(Tiled(8, 16), 284, kShort, {2})),
         "bad tile width."},
        {"tile length 0, no tile offsets", FileWith(Without(Tiled(16, 0), 324)),
         "bad tile length."},
        {"no width, bits 0", FileWith(With(Without(ValidTags(), 256), 258, kShort, {0})),
         "missing image size."},
        {"width 2^31, no height",
         FileWith(With(Without(ValidTags(), 257), 256, kLong, {0x80000000u})),
         "missing image size."},
        {"bits 0, compression 2", FileWith(With(With(258, kShort, {0}), 259, kShort, {2})),
         "bad bits per sample."},
        {"compression 2, no photometric",
         FileWith(With(Without(ValidTags(), 262), 259, kShort, {2})),
         "unknown image compression method."},
        {"predictor 3, no offsets", FileWith(With(Without(ValidTags(), 273), 317, kShort, {3})),
         "unknown differencing predictor."},
        {"offsets and counts wrong", FileWith(Without(With(273, kLong, {8, 8}), 279)),
         "bad number of strip offset."},
    };
    for (const Case& c : cases) {
        Loaded l = Load(c.file);
        EXPECT_TRUE(l.fatal) << c.what;
        EXPECT_EQ(l.err, Fatal(c.message)) << c.what;
    }
}

TEST(TiffReader, StripTablePointingPastTheEndStopsAtTheEnd) {
    // Three SHORT offsets do not fit in the value field: they are read from
    // the offset it holds, here beyond the end of the file.
    Builder b;
    b.Data("ABCDEF");
    b.LongTag(256, 2).LongTag(257, 3).Short(258, 8).Short(262, 1).LongTag(278, 1);
    b.Entry(273, kShort, 3, Long(100000, false));
    b.Values(279, kShort, {2, 2, 2});
    Loaded l = Load(b.Build());
    EXPECT_EQ(l.err, Fatal("unexpected end of file."));
}

TEST(TiffReader, MissingFileIsNamed) {
    TempDir dir;
    Loaded l = LoadFile(dir / "none.tif");
    EXPECT_TRUE(l.fatal);
    EXPECT_EQ(l.err, dir / "none.tif : file not found.\n");
    // A directory is said to be one, not called a truncated file.
    l = LoadFile(dir.path());
    EXPECT_TRUE(l.fatal);
    EXPECT_EQ(l.err, dir.path() + " : is a directory.\n");
}

TEST(TiffReader, ReadsFromAnOpenStream) {
    std::string file = FileWith(ValidTags());
    FILE* stream = fmemopen(file.data(), file.size(), "rb");
    int32_t width = 0, height = 0;
    uint16_t** cell = nullptr;
    EXPECT_EQ(ReadTiffStream(stream, "memory", &width, &height, nullptr, &cell, nullptr), 0);
    ASSERT_EQ(height, 2);
    EXPECT_EQ(std::vector<uint16_t>(cell[1], cell[1] + width), kValidRows[1]);
    ReleaseCell(cell, height);
}

TEST(TiffReader, UncompressedStripWithBytesToSpareWarns) {
    Loaded l = Load(FileWith(ValidTags(), "ABCDEFGHIJ"), {});
    EXPECT_EQ(l.err, ""); // the count still says 8
    l = Load(FileWith(With(279, kLong, {10}), "ABCDEFGHIJ"));
    EXPECT_FALSE(l.fatal);
    EXPECT_EQ(l.err, Warning("too many codes"));
    EXPECT_EQ(l.rows, kValidRows);
}

TEST(TiffReader, TagsInAnyOrderFirstEntryWins) {
    std::vector<Tag> tags = Without(ValidTags(), 256);
    std::reverse(tags.begin(), tags.end());
    tags.insert(tags.begin() + 3, {256, kLong, {4}});
    tags.push_back({256, kLong, {2}}); // later duplicates are not read
    tags.push_back({258, kShort, {4}});
    Loaded l = Load(FileWith(tags));
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.rows, kValidRows);
}

// A tiled image reads its tables from TileOffsets and TileByteCounts even
// when StripOffsets and StripByteCounts are there too.
TEST(TiffReader, TileTagsBeforeStripTagsInATiledImage) {
    const std::string tile =
        std::string("ABCD") + std::string(12, '\0') + "EFGH" + std::string(12 + 14 * 16, '\0');
    std::vector<Tag> tags = With(Tiled(16, 16), 325, kLong, {256});
    tags.push_back({273, kLong, {5000}});
    tags.push_back({279, kLong, {1}});
    Loaded l = Load(FileWith(tags, tile));
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.rows, kValidRows);
}

TEST(TiffReader, TagTypesAndDefaults) {
    // Width and height as SHORT; RowsPerStrip absent, 2^32 - 1, or above
    // the height: one strip.
    for (auto tags : {With(With(256, kShort, {4}), 257, kShort, {2}), Without(ValidTags(), 278),
                      With(278, kLong, {0xFFFFFFFFu}), With(278, kShort, {3}),
                      Without(Without(Without(Without(ValidTags(), 277), 284), 317), 266),
                      Without(ValidTags(), 259)}) {
        Loaded l = Load(FileWith(tags));
        EXPECT_EQ(l.err, "");
        EXPECT_EQ(l.rows, kValidRows);
    }
    // BitsPerSample as LONG, or with a count of 2, counts as absent: 1 bit.
    // A 4 x 2 1-bit image takes one byte per row.
    for (auto bits : {Tag{258, kLong, {8}}, Tag{258, kShort, {8, 8}}}) {
        Loaded l = Load(
            FileWith(With(With(bits.tag, bits.type, bits.values), 279, kLong, {2}), "\xA0\x50"));
        EXPECT_EQ(l.err, "");
        EXPECT_EQ(l.bits, 1);
        EXPECT_EQ(l.rows, (std::vector<std::vector<uint16_t>>{{1, 0, 1, 0}, {0, 1, 0, 1}}));
    }
}

TEST(TiffReader, PhotometricIsCheckedAndIgnored) {
    for (uint32_t photometric : {0u, 1u, 3u, 4u}) {
        Loaded l = Load(FileWith(With(262, kShort, {photometric})));
        EXPECT_EQ(l.err, "");
        EXPECT_EQ(l.rows, kValidRows) << photometric; // no inversion, no palette
    }
}

// Strip tables: SHORT values lie in the value field up to two, LONG up to one;
// otherwise at the offset the field holds. Strips of 1, 2 and 3 rows.
TEST(TiffReader, StripTablesInAndOutOfTheValueField) {
    for (uint16_t type : {kShort, kLong}) {
        for (uint32_t strips : {1u, 2u, 3u, 5u}) {
            Image image;
            image.width = 3;
            image.height = 5;
            image.rows_per_strip = (image.height + strips - 1) / strips;
            image.table_type = type;
            std::vector<std::vector<uint16_t>> rows =
                Rows(3, 5, [](int x, int y) { return 40 + 10 * y + x; });
            for (uint32_t r = 0; r < image.height; r += image.rows_per_strip) {
                std::string strip;
                for (uint32_t y = r; y < std::min(image.height, r + image.rows_per_strip); ++y)
                    strip += PackRow({rows[y].begin(), rows[y].end()}, 8);
                image.strips.push_back(strip);
            }
            ASSERT_EQ(image.strips.size(), strips);
            // Strips are stored last first, so the table's order matters.
            std::reverse(image.strips.begin(), image.strips.end());
            Builder b;
            std::vector<uint32_t> offsets(strips), counts(strips);
            for (uint32_t k = 0; k < strips; ++k) {
                offsets[strips - 1 - k] = b.Data(image.strips[k]);
                counts[strips - 1 - k] = static_cast<uint32_t>(image.strips[k].size());
            }
            b.LongTag(256, 3).LongTag(257, 5).Short(258, 8).Short(262, 1).LongTag(
                278, image.rows_per_strip);
            b.Values(273, type, offsets).Values(279, type, counts);
            Loaded l = Load(b.Build());
            EXPECT_EQ(l.err, "") << type << " " << strips;
            EXPECT_EQ(l.rows, rows) << type << " " << strips;
        }
    }
}

// Samples of every depth, packed most significant bit first with every row
// starting on a byte boundary; 16-bit samples in the file's byte order.
TEST(TiffReader, SamplesOfEveryDepth) {
    std::mt19937 random(5);
    for (unsigned bits = 1; bits <= 16; ++bits) {
        for (bool big : {false, true}) {
            const int width = 13, height = 3;
            auto rows =
                Rows(width, height, [&](int, int) { return random() & ((1u << bits) - 1); });
            Image image;
            image.width = width;
            image.height = height;
            image.bits = bits;
            image.big = big;
            std::string strip;
            for (auto& row : rows) strip += PackRow({row.begin(), row.end()}, bits, big);
            ASSERT_EQ(strip.size(), height * ((width * bits + 7) / 8));
            image.strips = {strip};
            Loaded l = Load(image.Build());
            EXPECT_EQ(l.err, "") << bits;
            EXPECT_EQ(l.bits, static_cast<int>(bits));
            EXPECT_EQ(l.rows, rows) << bits << (big ? " big-endian" : " little-endian");
        }
    }
}

TEST(TiffReader, RowBytesOfPackedDepths) {
    // 1 bit, width 10: 2 bytes per row; 12 bits, width 3: 5 bytes per row.
    Image one;
    one.width = 10;
    one.bits = 1;
    one.strips = {"\xFF\xC0\x80\x3F"};
    Loaded l = Load(one.Build());
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.rows, (std::vector<std::vector<uint16_t>>{{1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                                          {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
    Image twelve;
    twelve.width = 3;
    twelve.height = 1;
    twelve.bits = 12;
    twelve.strips = {std::string("\xAB\xCD\xEF\x12\x30", 5)};
    l = Load(twelve.Build());
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.rows, (std::vector<std::vector<uint16_t>>{{0xABC, 0xDEF, 0x123}}));
    // 16 bits: the same bytes are 0x0102 in a big-endian file, 0x0201 in a
    // little-endian one.
    for (bool big : {false, true}) {
        Image sixteen;
        sixteen.width = 1;
        sixteen.height = 1;
        sixteen.bits = 16;
        sixteen.big = big;
        sixteen.strips = {"\x01\x02"};
        l = Load(sixteen.Build());
        EXPECT_EQ(l.rows[0][0], big ? 0x0102 : 0x0201);
    }
}

TEST(TiffReader, FillOrderTwoReversesTheBitsOfEveryStripByte) {
    Loaded l =
        Load(FileWith(With(266, kShort, {2}), std::string("\x01\x02\x03\x80\xF0\x0F\xFF\x00", 8)));
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.rows, (std::vector<std::vector<uint16_t>>{{0x80, 0x40, 0xC0, 0x01},
                                                          {0x0F, 0xF0, 0xFF, 0x00}}));
}

TEST(TiffReader, OutputsAreOptionalAndWrittenAtTheirStep) {
    // Without the cell only the header, the size and the depth are checked:
    // an unknown compression and a missing strip table pass.
    Loaded l = Load(FileWith(Without(With(259, kShort, {2}), 273)), {.cell = false});
    EXPECT_FALSE(l.fatal);
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.width, 4);
    EXPECT_EQ(l.height, 2);
    EXPECT_TRUE(l.rows.empty());
    // Sizes are written once all three passed, before later checks fail.
    l = Load(FileWith(With(259, kShort, {2})));
    EXPECT_TRUE(l.fatal);
    EXPECT_EQ(l.width, 4);
    EXPECT_EQ(l.bits, 8);
    l = Load(FileWith(With(258, kShort, {17})));
    EXPECT_EQ(l.width, -1);
    EXPECT_EQ(l.height, -1);
    // Only some outputs requested.
    TempDir dir;
    WriteFile(dir / "t.tif", FileWith(ValidTags()));
    int32_t height = 0;
    uint16_t** cell = nullptr;
    EXPECT_EQ(ReadTiff((dir / "t.tif").c_str(), nullptr, &height, nullptr, &cell, nullptr), 0);
    ASSERT_EQ(height, 2);
    EXPECT_EQ(cell[1][3], 'H');
    ReleaseCell(cell, height);
    EXPECT_EQ(ReadTiff((dir / "t.tif").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(TiffReader, Description) {
    auto with_text = [](uint16_t type, const std::string& text) {
        Builder b;
        b.Data("ABCDEFGH");
        if (type == kAscii)
            b.Ascii(270, text);
        else
            b.Short(270, 7);
        for (const Tag& t : ValidTags()) b.Values(t.tag, t.type, t.values);
        return b.Build();
    };
    struct Case {
        std::string file;
        bool has;
        std::string text;
    } cases[] = {
        {with_text(kAscii, std::string("scan 12", 8)), true, "scan 12"}, // at an offset
        {with_text(kAscii, std::string("ab\0", 3)), true, "ab"},         // in the value field
        {with_text(kAscii, "wxyz"), true, "wxyz"},                       // four bytes, no NUL
        {with_text(kAscii, ""), true, ""},
        {with_text(kShort, ""), false, ""}, // not ASCII: no description, no message
        {FileWith(ValidTags()), false, ""},
    };
    for (const Case& c : cases) {
        Loaded l = Load(c.file, {.cell = true, .description = true});
        EXPECT_EQ(l.err, "");
        EXPECT_EQ(l.has_description, c.has) << c.text;
        EXPECT_EQ(l.description, c.text);
        EXPECT_EQ(l.rows, kValidRows);
    }
    // The copy is the N bytes of the count and one NUL more.
    TempDir dir;
    WriteFile(dir / "t.tif", with_text(kAscii, std::string("scan\0", 5)));
    char* text = nullptr;
    ReadTiff((dir / "t.tif").c_str(), nullptr, nullptr, nullptr, nullptr, &text);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::memcmp(text, "scan\0\0", 6), 0);
    std::free(text);

    // A count beyond what the file holds.
    Builder b;
    b.Data("ABCDEFGH");
    b.Entry(270, kAscii, 1000, Long(8, false));
    for (const Tag& t : ValidTags()) b.Values(t.tag, t.type, t.values);
    std::string cut = b.Build();
    Loaded l = Load(cut, {.cell = false, .description = true});
    EXPECT_EQ(l.err, Fatal("missing image description."));
    EXPECT_EQ(l.width, 4); // written before the description
    // Not requested, the description is not read.
    l = Load(cut);
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.rows, kValidRows);
    // Its offset cut off by the end of the file.
    Builder c;
    for (const Tag& t : ValidTags()) c.Values(t.tag, t.type, t.values);
    std::string file = c.Build();
    std::string entry = Word(270, false) + Word(kAscii, false) + Long(10, false) + "\x10";
    file.replace(file.size() - 4, 4, entry); // the last entry, cut in its value field
    file[8 + 0] = static_cast<char>(ValidTags().size() + 1);
    // (the IFD is the first thing after the header: no data was added)
    l = Load(file, {.cell = false, .description = true});
    EXPECT_EQ(l.err, Fatal("unexpected end of file."));
}

TEST(TiffReader, ASecondFileAfterAFailedOneReadsCleanly) {
    TempDir dir;
    WriteFile(dir / "bad.tif", FileWith(With(279, kLong, {7})));
    WriteFile(dir / "good.tif", FileWith(ValidTags()));
    Loaded bad = LoadFile(dir / "bad.tif");
    EXPECT_EQ(bad.err, dir / "bad.tif : too few codes.\n");
    Loaded good = LoadFile(dir / "good.tif");
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(good.rows, kValidRows);
    // Warnings and errors name the file being read.
    testing::internal::CaptureStderr();
    TiffWarning("text");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), dir / "good.tif : text (warning).\n");
}

TEST(TiffReaderDeathTest, ErrorsEndTheProcessWithStatusOne) {
    TempDir dir;
    WriteFile(dir / "t.tif", FileWith(With(259, kShort, {2})));
    std::string path = dir / "t.tif";
    uint16_t** cell = nullptr;
    EXPECT_EXIT(ReadTiff(path.c_str(), nullptr, nullptr, nullptr, &cell, nullptr),
                testing::ExitedWithCode(1),
                "^" + path + " : unknown image compression method\\.\n$");
}

// ---- Sizes the file cannot back -----------------------------------------

// A zlib stream of 2^20 zero bytes: about a thousand bytes.
std::string ZeroStream() {
    std::string zeros(1 << 20, '\0');
    uLongf size = compressBound(zeros.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
    out.resize(size);
    return out;
}

// A claimed image far larger than the file fails with the message of the
// step that notices, after allocating nothing of the claimed size.
std::vector<std::string> ImpossibleClaims() {
    std::vector<std::string> files;
    for (unsigned compression : {1u, 5u, 32773u, 8u}) {
        Image image;
        image.width = image.height = 0x7FFFFFFF;
        image.bits = 16;
        image.compression = compression;
        // Literal 0 codes, literal runs of 0, a zlib stream of 2^20 zeros.
        image.strips = {compression == 8 ? ZeroStream() : std::string(200, '\0')};
        files.push_back(image.Build());
        image.width = 1;
        image.bits = 1; // rows of one byte: many rows, each possible
        files.push_back(image.Build());
    }
    // One tile of 2^31 x 2^31 over the whole image.
    for (unsigned compression : {1u, 8u}) {
        Builder b;
        std::string tile = compression == 8 ? ZeroStream() : std::string(200, '\0');
        uint32_t at = b.Data(tile);
        b.LongTag(256, 0x7FFFFFFF).LongTag(257, 0x7FFFFFFF).Short(258, 16).Short(259, compression);
        b.Short(262, 1).LongTag(322, 0x80000000u).LongTag(323, 0x80000000u);
        b.LongTag(324, at).LongTag(325, static_cast<uint32_t>(tile.size()));
        files.push_back(b.Build());
    }
    // A strip table of 2^31 - 1 entries; a description of 2^32 - 1 bytes.
    Builder b;
    b.LongTag(256, 1).LongTag(257, 0x7FFFFFFF).Short(262, 1).LongTag(278, 1);
    b.Entry(273, kLong, 0x7FFFFFFF, Long(8, false)).Entry(279, kLong, 0x7FFFFFFF, Long(8, false));
    b.Entry(270, kAscii, 0xFFFFFFFF, Long(8, false));
    files.push_back(b.Build());
    return files;
}

const char* const kImpossibleMessages[] = {
    "too few codes.",
    "too few codes.",
    "LZW too few codes.",
    "LZW too few codes.",
    "MPB too few codes.",
    "MPB too few codes.",
    "deflate unexpected end of code.",
    "deflate unexpected end of code.",
    "too few codes.",
    "deflate unexpected end of code.",
    "missing image description.",
};

TEST(TiffReader, ImpossibleSizesFailWithTheReadersMessages) {
    std::vector<std::string> files = ImpossibleClaims();
    for (size_t i = 0; i < files.size(); ++i) {
        Loaded l = Load(files[i], {.cell = true, .description = true});
        EXPECT_EQ(l.err, Fatal(kImpossibleMessages[i])) << i;
    }
    Loaded l = Load(files.back());
    EXPECT_EQ(l.err, Fatal("unexpected end of file.")); // the strip offsets
}

#if defined(__SANITIZE_ADDRESS__)
#define TIFF_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TIFF_SANITIZED 1
#endif
#endif

#ifndef TIFF_SANITIZED
// Limits this process's address space to what it uses now plus `extra`
// bytes, so that an allocation above that fails.
void LimitMemory(size_t extra) {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    rlim_t limit = pages * sysconf(_SC_PAGESIZE) + extra;
    struct rlimit r = {limit, limit};
    setrlimit(RLIMIT_AS, &r);
}

// A sparse file: `head` followed by zeros up to `size` bytes.
std::string SparseFile(const TempDir& dir, const std::string& head, uintmax_t size) {
    std::string path = dir / "t.tif";
    WriteFile(path, head);
    std::filesystem::resize_file(path, size);
    return path;
}
#endif

TEST(TiffReaderDeathTest, ImpossibleSizesAllocateNothingOfTheirSize) {
#ifdef TIFF_SANITIZED
    GTEST_SKIP() << "address-space limits do not apply under AddressSanitizer";
#else
    std::vector<std::string> files = ImpossibleClaims();
    for (size_t i = 0; i < files.size(); ++i) {
        TempDir dir;
        WriteFile(dir / "t.tif", files[i]);
        std::string path = dir / "t.tif";
        EXPECT_EXIT(
            {
                LimitMemory(64 << 20);
                uint16_t** cell;
                char* text;
                ReadTiff(path.c_str(), nullptr, nullptr, nullptr, &cell, &text);
            },
            testing::ExitedWithCode(1), std::string(" : ") + kImpossibleMessages[i]);
    }
#endif
}

// The allocation messages need sizes that the file does back: sparse files
// of gigabytes, read under an address-space limit.
TEST(TiffReaderDeathTest, AllocationFailures) {
#ifdef TIFF_SANITIZED
    GTEST_SKIP() << "address-space limits do not apply under AddressSanitizer";
#else
    TempDir dir;
    auto run = [&](const std::string& path, size_t extra) {
        LimitMemory(extra);
        uint16_t** cell;
        char* text;
        ReadTiff(path.c_str(), nullptr, nullptr, nullptr, &cell, &text);
    };
    { // A description of 2^32 - 2 bytes.
        Builder b;
        b.LongTag(256, 1).LongTag(257, 1).Entry(270, kAscii, 0xFFFFFFFE, Long(8, false));
        std::string path = SparseFile(dir, b.Build(), 0x100001000);
        EXPECT_EXIT(run(path, 256 << 20), testing::ExitedWithCode(1),
                    " : no allocatable memory for image description\\.\n$");
    }
    { // A row of 2^30 16-bit samples, its strip of 2^31 bytes present.
        Builder b;
        b.LongTag(256, 1 << 30).LongTag(257, 1).Short(258, 16).Short(262, 1);
        b.LongTag(273, 4096).LongTag(279, 0x80000000u);
        std::string path = SparseFile(dir, b.Build(), 4096 + 0x80000000ull);
        EXPECT_EXIT(run(path, 256 << 20), testing::ExitedWithCode(1),
                    " : no allocatable memory for cell\\.\n$");
    }
    // 2^26 strips: each table takes 256 MiB; the SHORT values are present.
    Builder b;
    b.LongTag(256, 1).LongTag(257, 1 << 26).Short(262, 1).LongTag(278, 1);
    b.Entry(273, kShort, 1 << 26, Long(4096, false)).Entry(279, kShort, 1 << 26, Long(4096, false));
    std::string path = SparseFile(dir, b.Build(), 4096 + (2 << 26));
    EXPECT_EXIT(run(path, 128 << 20), testing::ExitedWithCode(1),
                " : no allocatable memory for strip offset\\.\n$");
    EXPECT_EXIT(run(path, 384 << 20), testing::ExitedWithCode(1),
                " : no allocatable memory for strip bytes count\\.\n$");
#endif
}

} // namespace
