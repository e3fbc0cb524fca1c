// The compressed strip decoders and the differencing predictor, on strips
// built code by code: LZW width switches, the string being defined, a full
// dictionary, the end-of-strip checks, strips and rows longer than the
// reader's buffers; PackBits runs and headers; Deflate
// streams made by zlib, whole, cut, padded and broken; tiles of every
// compression; every message of the decoders.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>

#include "tests/support/tiff_load.h"

using namespace tiffbuild;

namespace {

constexpr unsigned kNone = 1, kLzw = 5, kPackBits = 32773, kDeflate = 8, kOldDeflate = 32946;

std::string Fatal(const std::string& message) {
    return "t.tif : " + message + "\n";
}
std::string Warning(const std::string& message) {
    return "t.tif : " + message + " (warning).\n";
}

// The samples of an 8-bit image as bytes, row after row.
std::string Flat(const std::vector<std::vector<uint16_t>>& rows) {
    std::string out;
    for (const auto& row : rows)
        for (uint16_t v : row) out += static_cast<char>(v);
    return out;
}

// Writes LZW codes and keeps what a decoder must make of them, with the
// dictionary held as whole strings: each code but the first after a clear
// adds the previous string followed by the first byte of its own.
class LzwScript {
  public:
    LzwScript& Clear() {
        writer_.Clear();
        dictionary_.clear();
        after_clear_ = true;
        return *this;
    }
    LzwScript& Code(unsigned code) {
        std::string s;
        if (code < 256)
            s = std::string(1, static_cast<char>(code));
        else if (code - 258 < dictionary_.size())
            s = dictionary_[code - 258];
        else if (code - 258 == dictionary_.size())
            s = previous_ + previous_[0]; // the entry this very code defines
        else
            ADD_FAILURE() << "code " << code << " is not defined yet";
        if (!after_clear_) dictionary_.push_back(previous_ + s[0]);
        after_clear_ = false;
        previous_ = s;
        out += s;
        writer_.Code(code);
        return *this;
    }
    LzwScript& Literals(const std::string& bytes) {
        for (unsigned char c : bytes) Code(c);
        return *this;
    }
    LzwScript& End() {
        writer_.End();
        return *this;
    }
    LzwScript& EndWidth(unsigned width) {
        writer_.CodeWidth(257, width);
        return *this;
    }
    LzwScript& Raw(unsigned code) { // a code the model does not follow
        writer_.Code(code);
        return *this;
    }
    unsigned width() const { return writer_.Width(); }
    unsigned next() const { return writer_.next(); }
    size_t entries() const { return dictionary_.size(); }
    std::string Bytes() const { return writer_.Bytes(); }

    std::string out; // the decoded bytes

  private:
    LzwWriter writer_;
    std::vector<std::string> dictionary_;
    std::string previous_;
    bool after_clear_ = true;
};

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(random() & 0xFF);
    return s;
}

// An 8-bit image of `width` x `height` in the given strips.
Loaded Decode(unsigned compression, const std::vector<std::string>& strips, uint32_t width,
              uint32_t height = 1, uint32_t rows_per_strip = 0, unsigned fill_order = 0) {
    Image image;
    image.width = width;
    image.height = height;
    image.compression = compression;
    image.strips = strips;
    image.rows_per_strip = rows_per_strip;
    image.fill_order = fill_order;
    return Load(image.Build());
}

// The same with a strip stored as the last bytes of the file and a byte
// count `extra` bytes beyond them.
Loaded DecodeAtTheEnd(unsigned compression, const std::string& strip, uint32_t width,
                      uint32_t extra) {
    Image image;
    image.width = width;
    image.height = 1;
    image.compression = compression;
    image.offsets = {0};
    image.byte_counts = {static_cast<uint32_t>(strip.size() + extra)};
    image.offsets = {static_cast<uint32_t>(image.Build().size())};
    return Load(image.Build() + strip);
}

std::string ReverseBits(std::string bytes) {
    for (char& c : bytes) {
        unsigned char v = c, r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (v & (1 << bit)) r |= 0x80 >> bit;
        c = static_cast<char>(r);
    }
    return bytes;
}

// ---- LZW ----------------------------------------------------------------

TEST(Lzw, StartingWithALiteralOrAClearDecodesAlike) {
    for (bool clear : {false, true}) {
        LzwScript s;
        if (clear) s.Clear();
        s.Code('A').Code('B').Code(258).End(); // 258 = "AB"
        ASSERT_EQ(s.out, "ABAB");
        Loaded l = Decode(kLzw, {s.Bytes()}, 4);
        EXPECT_EQ(l.err, "");
        EXPECT_EQ(Flat(l.rows), "ABAB");
    }
}

TEST(Lzw, TheCodeBeingDefinedRepeatsThePreviousStringsFirstByte) {
    // 65 then 258: "A" + "AA"; entry 258 is then prefix 65, suffix 65.
    LzwScript s;
    s.Clear().Code(65).Code(258).Code(258).End();
    ASSERT_EQ(s.out, "AAAAA");
    Loaded l = Decode(kLzw, {s.Bytes()}, 5);
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(Flat(l.rows), "AAAAA");
    // After a longer string: A B AB then 260 = "AB" + "A".
    LzwScript t;
    t.Code('A').Code('B').Code(258).Code(260).Code(260).Code(261).End();
    l = Decode(kLzw, {t.Bytes()}, static_cast<uint32_t>(t.out.size()));
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(Flat(l.rows), t.out);
}

// 3000 codes: the width grows to 10, 11 and 12 bits one code before the
// dictionary reaches 512, 1024 and 2048 entries; long strings are referred
// to all along, right at the switches too.
TEST(Lzw, CodeWidthSwitchesOneCodeEarly) {
    std::mt19937 random(7);
    LzwScript s;
    s.Clear();
    std::vector<unsigned> widths;
    for (int i = 0; i < 3000; ++i) {
        unsigned width = s.width();
        bool switched = !widths.empty() && width != widths.back();
        if (s.entries() > 0 && (switched || random() % 4 == 0))
            s.Code(
                static_cast<unsigned>(s.next() - 1 - random() % std::min<size_t>(s.entries(), 40)));
        else
            s.Code(random() & 0xFF);
        widths.push_back(width);
    }
    while (s.out.size() % 7) s.Code('.'); // whole rows of 7 below
    s.End();
    // The codes read with 10 bits start right after the code that made
    // nextCode 511: the 254th code after the clear.
    EXPECT_EQ(widths[253], 9u);
    EXPECT_EQ(widths[254], 10u);
    EXPECT_EQ(widths[766], 11u);
    EXPECT_EQ(widths[765], 10u);
    EXPECT_EQ(widths[1790], 12u);
    EXPECT_EQ(widths[1789], 11u);
    uint32_t width = static_cast<uint32_t>(s.out.size());
    Loaded l = Decode(kLzw, {s.Bytes()}, width);
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(Flat(l.rows), s.out);
    // Spread over rows of 7 bytes in one strip, strings cross the rows.
    l = Decode(kLzw, {s.Bytes()}, 7, width / 7);
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(Flat(l.rows), s.out);
}

// 1 + 3838 codes fill the dictionary (nextCode 4096). A clear code goes on
// at 9 bits from 258; any other code stops.
TEST(Lzw, FullDictionary) {
    LzwScript s;
    s.Clear().Literals(RandomBytes(3839, 3));
    ASSERT_EQ(s.next(), 4096u);
    ASSERT_EQ(s.width(), 12u);
    LzwScript full = s;
    s.Clear();
    ASSERT_EQ(s.width(), 9u);
    s.Code('A').Code(258).Code('B').Code(259).End();
    uint32_t width = static_cast<uint32_t>(s.out.size());
    Loaded l = Decode(kLzw, {s.Bytes()}, width);
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(Flat(l.rows), s.out);

    LzwScript literal = full, known = full, end = full;
    literal.Raw('A');
    known.Raw(300);
    end.Raw(257);
    EXPECT_EQ(Decode(kLzw, {literal.Bytes()}, 3840).err, Fatal("LZW missing clear code."));
    EXPECT_EQ(Decode(kLzw, {known.Bytes()}, 3840).err, Fatal("LZW missing clear code."));
    // The end code is checked before the full dictionary.
    EXPECT_EQ(Decode(kLzw, {end.Bytes()}, 3840).err, Fatal("LZW unexpected end of code."));
    // The full dictionary needs no clear when the rows end there.
    full.End();
    l = Decode(kLzw, {full.Bytes()}, 3839);
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(Flat(l.rows), full.out);
}

TEST(Lzw, StringsCrossRowsAndStripsAreIndependent) {
    // 3 x 4 image in strips of 2 rows, each strip its own code stream:
    // "ab" runs over the end of row 0, "xx" over the end of row 2; the
    // second strip's 258 is its own entry, not the first strip's.
    LzwScript a, b;
    a.Code('a').Code('b').Code(258).Code(259).End(); // a b ab ba
    b.Code('x').Code('y').Code(258).Code(259).End(); // x y xy yx
    Loaded l = Decode(kLzw, {a.Bytes(), b.Bytes()}, 3, 4, 2);
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(Flat(l.rows), "ababbaxyxyyx");
    // Strings cut by the end of a strip's rows warn, strip by strip.
    LzwScript c, d;
    c.Code('a').Code('b').Code(258).Code(260).End(); // a b ab aba
    d.Code('x').Code(258).Code('y').Code(259).End(); // x xx y xxy
    l = Decode(kLzw, {c.Bytes(), d.Bytes()}, 3, 4, 2);
    EXPECT_EQ(l.err, Warning("LZW too many data") + Warning("LZW too many data"));
    EXPECT_EQ(Flat(l.rows), "abababxxxyxx");
}

TEST(Lzw, FillOrderTwoReversesTheCodeBytes) {
    LzwScript s;
    s.Clear().Literals("fill order").Code(260).Code(258).End();
    Loaded l = Decode(kLzw, {ReverseBits(s.Bytes())}, static_cast<uint32_t>(s.out.size()), 1, 0, 2);
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(Flat(l.rows), s.out);
}

// Codes that spell exactly `total` bytes and end: bytes, strings made just
// before (growing ones among them), the string being defined, and a clear
// whenever the dictionary is full.
LzwScript RandomScript(size_t total, unsigned seed) {
    std::mt19937 random(seed);
    LzwScript s;
    s.Clear();
    auto next_code = [&](bool literal) {
        if (s.next() == 4096) s.Clear();
        unsigned pick = random() % 8;
        if (literal || s.entries() == 0 || pick < 5)
            s.Code(random() & 0xFF);
        else if (pick == 5)
            s.Code(s.next()); // the entry this code defines
        else
            s.Code(static_cast<unsigned>(s.next() - 1 - random() % std::min<size_t>(s.entries(), 40)));
    };
    while (s.out.size() + 4096 < total) next_code(false);
    while (s.out.size() < total) next_code(true);
    s.End();
    return s;
}

// Strips much longer than the reader's buffers: compressed bytes read in many
// pieces, rows decoded through the window of recent output as it slides, and
// rows too long for it, decoded in place.
TEST(Lzw, LongStripsAndRows) {
    struct Case {
        const char* what;
        uint32_t width, height;
        unsigned bits, fill_order;
    } cases[] = {
        {"1 MB in rows of 1000 bytes", 1000, 1050, 8, 0},
        {"300 kB, bits reversed", 1000, 300, 8, 2},
        {"rows of 600 kB", 300000, 3, 16, 0},
    };
    for (const Case& c : cases) {
        size_t row_bytes = size_t{c.width} * c.bits / 8;
        LzwScript s = RandomScript(row_bytes * c.height, c.width);
        Image image;
        image.width = c.width;
        image.height = c.height;
        image.bits = c.bits;
        image.compression = kLzw;
        image.fill_order = c.fill_order;
        image.strips = {c.fill_order == 2 ? ReverseBits(s.Bytes()) : s.Bytes()};
        Loaded l = Load(image.Build());
        EXPECT_EQ(l.err, "") << c.what;
        std::string bytes;
        for (const auto& row : l.rows)
            for (uint16_t v : row) {
                bytes += static_cast<char>(v & 0xFF);
                if (c.bits == 16) bytes += static_cast<char>(v >> 8);
            }
        EXPECT_TRUE(bytes == s.out) << c.what;
    }
}

// How a strip may end: with the end code in the current width, or one bit
// narrower as long as it ends in the strip's last byte.
TEST(Lzw, EndOfStrip) {
    std::string row = RandomBytes(254, 11); // 254 codes: the width is 10 after them
    auto codes = [&] {
        LzwScript s;
        s.Clear().Literals(row);
        EXPECT_EQ(s.width(), 10u);
        return s;
    };
    struct Case {
        const char* what;
        std::string strip;
        std::string err;
    } cases[] = {
        {"end code of 10 bits", codes().End().Bytes(), ""},
        {"end code of 9 bits after the switch", codes().EndWidth(9).Bytes(), ""},
        {"end code of 8 bits", codes().EndWidth(8).Bytes(), Warning("LZW missing end of code")},
        {"no end code", codes().Bytes(), Warning("LZW missing end of code")},
        {"another code at the end", codes().Raw(65).Bytes(), Warning("LZW missing end of code")},
        {"a byte after the end code", codes().End().Bytes() + '\0', Warning("LZW too many code")},
        // Here the 10-bit read of End takes the padding byte in, and the
        // 9-bit end code then lies just above it: accepted.
        {"a byte after the 9-bit end code", codes().EndWidth(9).Bytes() + '\0', ""},
        {"two bytes after the 9-bit end code", codes().EndWidth(9).Bytes() + std::string(2, '\0'),
         Warning("LZW too many code")},
        {"codes after the end code", codes().End().Raw(65).Raw(66).Bytes(),
         Warning("LZW too many code")},
    };
    for (const Case& c : cases) {
        Loaded l = Decode(kLzw, {c.strip}, 254);
        EXPECT_FALSE(l.fatal) << c.what;
        EXPECT_EQ(l.err, c.err) << c.what;
        EXPECT_EQ(Flat(l.rows), row) << c.what;
    }
    // Unused bytes of the last string come first.
    LzwScript s;
    s.Code('A').Code('B').Code(258).End(); // A B AB
    EXPECT_EQ(Decode(kLzw, {s.Bytes()}, 3).err, Warning("LZW too many data"));
}

TEST(Lzw, FatalMessages) {
    LzwScript after_clear;
    after_clear.Code('a').Code('b').Clear().Raw(258);
    LzwScript end_after_clear;
    end_after_clear.Clear().Raw(257);
    struct Case {
        const char* what;
        std::string strip;
        std::string message;
    } cases[] = {
        {"strip used up", LzwScript().Literals("abc").Bytes(), "LZW too few codes."},
        {"strip of one byte", "\x10", "LZW too few codes."},
        {"empty strip", "", "LZW too few codes."},
        {"end code too early", LzwScript().Literals("abc").End().Bytes(),
         "LZW unexpected end of code."},
        {"end code after a clear", end_after_clear.Bytes(), "LZW unexpected end of code."},
        {"258 first", LzwScript().Raw(258).Bytes(), "LZW bad code after clear code."},
        {"258 after a clear", after_clear.Bytes(), "LZW bad code after clear code."},
        {"code above nextCode", LzwScript().Literals("ab").Raw(260).Bytes(), "LZW bad code."},
        {"511 while nextCode is 259", LzwScript().Literals("ab").Raw(511).Bytes(), "LZW bad code."},
    };
    for (const Case& c : cases) {
        Loaded l = Decode(kLzw, {c.strip}, 4);
        EXPECT_TRUE(l.fatal) << c.what;
        EXPECT_EQ(l.err, Fatal(c.message)) << c.what;
    }
    // A byte count reaching past the end of the file.
    Loaded l = DecodeAtTheEnd(kLzw, LzwScript().Literals("ab").Bytes(), 4, 8);
    EXPECT_EQ(l.err, Fatal("unexpected end of file."));
}

// ---- PackBits -----------------------------------------------------------

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

TEST(PackBits, RunsAndHeaders) {
    std::string literal128;
    for (int i = 0; i < 128; ++i) literal128 += static_cast<char>(i * 7);
    struct Case {
        const char* what;
        std::string strip;
        std::string out;
    } cases[] = {
        {"literal of one", Bytes({0, 'a'}), "a"},
        {"literal of three", Bytes({2, 'a', 'b', 'c'}), "abc"},
        {"literal of 128", Bytes({127}) + literal128, literal128},
        {"two copies", Bytes({255, 'z'}), "zz"},
        {"128 copies", Bytes({129, 'q'}), std::string(128, 'q')},
        {"header 128 first", Bytes({128, 128, 1, 'x', 'y'}), "xy"},
        {"header 128 between runs", Bytes({0, 'x', 128, 254, 'y'}), "xyyy"},
        {"mixed", Bytes({1, 'a', 'b', 253, 'c', 128, 0, 'd'}), "abccccd"},
    };
    for (const Case& c : cases) {
        Loaded l = Decode(kPackBits, {c.strip}, static_cast<uint32_t>(c.out.size()));
        EXPECT_EQ(l.err, "") << c.what;
        EXPECT_EQ(Flat(l.rows), c.out) << c.what;
    }
}

TEST(PackBits, RunsCrossRowsButNotStrips) {
    // 3 x 4 in strips of 2 rows: "aaaab" + "c" in the first, "xxxxxx" in the second.
    Loaded l = Decode(kPackBits, {Bytes({253, 'a', 1, 'b', 'c'}), Bytes({251, 'x'})}, 3, 4, 2);
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(Flat(l.rows), "aaaabcxxxxxx");
    l = Decode(kPackBits,
               {ReverseBits(Bytes({253, 'a', 1, 'b', 'c'})), ReverseBits(Bytes({251, 'x'}))}, 3, 4,
               2, 2);
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(Flat(l.rows), "aaaabcxxxxxx");
}

// PackBits runs of every length, literal and repeated, with headers 128
// among them, decoding to exactly `size` bytes: the strip and those bytes.
std::pair<std::string, std::string> PackBitsStrip(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string strip, out;
    while (out.size() < size) {
        const unsigned kind = random() % 5;
        if (kind == 0) {
            strip += static_cast<char>(128);
            continue;
        }
        const size_t length = std::min<size_t>(1 + random() % 128, size - out.size());
        if (kind <= 2 || length == 1) {
            strip += static_cast<char>(length - 1);
            for (size_t i = 0; i < length; ++i) {
                const char c = static_cast<char>(random());
                strip += c;
                out += c;
            }
        } else {
            const char c = static_cast<char>(random());
            strip += static_cast<char>(257 - length);
            strip += c;
            out.append(length, c);
        }
    }
    return {strip, out};
}

// Strips larger than the reader's buffer, rows longer and shorter than the
// longest run, runs across rows; then a literal run cut by the strip's end
// after a long stretch of whole runs.
TEST(PackBits, LongStripsOfEveryRunLength) {
    for (uint32_t width : {1000u, 300u, 100u, 129u}) {
        const uint32_t rows_per_strip = 150000 / width, height = 2 * rows_per_strip + 7;
        std::vector<std::string> strips;
        std::string want;
        for (uint32_t top = 0; top < height; top += rows_per_strip) {
            const size_t rows = std::min(rows_per_strip, height - top);
            auto [strip, out] = PackBitsStrip(rows * width, top + width);
            strips.push_back(strip);
            want += out;
        }
        Loaded l = Decode(kPackBits, strips, width, height, rows_per_strip);
        EXPECT_EQ(l.err, "") << width;
        EXPECT_TRUE(Flat(l.rows) == want) << width;
    }
    auto [strip, out] = PackBitsStrip(100000, 7);
    Loaded l = Decode(kPackBits, {strip + Bytes({127}) + RandomBytes(10, 3)}, 100128);
    EXPECT_TRUE(l.fatal);
    EXPECT_EQ(l.err, Fatal("MPB too few codes."));
}

TEST(PackBits, Messages) {
    struct Case {
        const char* what;
        std::string strip;
        std::string err;
        bool fatal;
    } cases[] = {
        {"replicate run cut by the rows", Bytes({251, 'a'}), Warning("MPB too many data"), false},
        {"literal run cut by the rows", Bytes({5, 'a', 'b', 'c', 'd', 'e', 'f'}),
         Warning("MPB too many data"), false},
        {"a byte after the rows", Bytes({253, 'a', 7}), Warning("MPB too many code"), false},
        {"header 128 after the rows", Bytes({253, 'a', 128}), Warning("MPB too many code"), false},
        {"run and bytes left", Bytes({251, 'a', 7}), Warning("MPB too many data"), false},
        {"literal run cut by the strip", Bytes({3, 'a', 'b'}), Fatal("MPB too few codes."), true},
        {"no repeated byte", Bytes({0, 'a', 0, 'b', 253}), Fatal("MPB too few codes."), true},
        {"header wanted", Bytes({254, 'a'}), Fatal("MPB too few codes."), true},
        {"only headers 128", Bytes({128, 128}), Fatal("MPB too few codes."), true},
        {"empty strip", "", Fatal("MPB too few codes."), true},
    };
    for (const Case& c : cases) {
        Loaded l = Decode(kPackBits, {c.strip}, 4);
        EXPECT_EQ(l.fatal, c.fatal) << c.what;
        EXPECT_EQ(l.err, c.err) << c.what;
        if (!c.fatal) {
            EXPECT_EQ(l.rows[0][0], 'a') << c.what;
        }
    }
    Loaded l = DecodeAtTheEnd(kPackBits, Bytes({3, 'a', 'b'}), 4, 2);
    EXPECT_EQ(l.err, Fatal("unexpected end of file."));
    l = DecodeAtTheEnd(kNone, "ab", 4, 2);
    EXPECT_EQ(l.err, Fatal("unexpected end of file."));
}

// ---- Deflate ------------------------------------------------------------

// `bytes` as a zlib stream, made by zlib itself.
std::string Zlib(const std::string& bytes, int level = 6) {
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), level),
              Z_OK);
    out.resize(size);
    return out;
}

// Rows of any width decode alike whether zlib writes them straight into a
// row (wide rows) or through the decoder's window (narrow ones), in one
// strip or several, under both compression codes and both fill orders.
TEST(Deflate, DecodesWhatZlibEncoded) {
    struct Case {
        uint32_t width, height, rows_per_strip;
    } cases[] = {{4, 2, 0}, {3000, 3, 0}, {5000, 7, 2}, {17, 200, 0}, {100000, 1, 0}};
    for (const Case& c : cases) {
        std::string picture = RandomBytes(size_t{c.width} * c.height / 2, c.width) +
                              std::string(size_t{c.width} * c.height - c.width * c.height / 2, 'z');
        uint32_t per = c.rows_per_strip ? c.rows_per_strip : c.height;
        std::vector<std::string> strips;
        for (uint32_t y = 0; y < c.height; y += per)
            strips.push_back(Zlib(picture.substr(size_t{y} * c.width, size_t{per} * c.width)));
        for (unsigned compression : {kDeflate, kOldDeflate}) {
            Loaded l = Decode(compression, strips, c.width, c.height, c.rows_per_strip);
            EXPECT_EQ(l.err, "") << c.width;
            EXPECT_EQ(Flat(l.rows), picture) << c.width;
        }
        std::vector<std::string> reversed;
        for (const std::string& strip : strips) reversed.push_back(ReverseBits(strip));
        Loaded l = Decode(kDeflate, reversed, c.width, c.height, c.rows_per_strip, 2);
        EXPECT_EQ(l.err, "") << c.width;
        EXPECT_EQ(Flat(l.rows), picture) << c.width;
    }
}

// How a strip ends: the stream's end in its last byte, or warnings after
// rows that did load; and the fatal messages.
TEST(Deflate, EndOfStripAndMessages) {
    for (uint32_t width : {40u, 4000u}) { // through the window, straight into the row
        std::string row = RandomBytes(width, 3);
        std::string stream = Zlib(row);
        std::string broken_check = stream;
        broken_check.back() ^= 1;
        std::string broken_block = "\x78\x9c\xff" + stream.substr(3); // reserved block type
        struct Case {
            const char* what;
            std::string strip;
            std::string err;
            bool fatal;
        } cases[] = {
            {"whole stream", stream, "", false},
            {"a byte after the stream", stream + '\0', Warning("deflate too many code"), false},
            {"a stream of more bytes", Zlib(row + "x"), Warning("deflate too many data"), false},
            {"no checksum", stream.substr(0, stream.size() - 4),
             Warning("deflate missing end of code"), false},
            {"bad checksum", broken_check, Warning("deflate bad code"), false},
            {"stream cut", stream.substr(0, stream.size() / 2), Fatal("deflate too few codes."),
             true},
            {"empty strip", "", Fatal("deflate too few codes."), true},
            {"a stream of fewer bytes", Zlib(row.substr(1)),
             Fatal("deflate unexpected end of code."), true},
            {"not a zlib stream", row, Fatal("deflate bad code."), true},
            {"bad block", broken_block, Fatal("deflate bad code."), true},
        };
        for (const Case& c : cases) {
            Loaded l = Decode(kDeflate, {c.strip}, width);
            EXPECT_EQ(l.fatal, c.fatal) << c.what << ", width " << width;
            EXPECT_EQ(l.err, c.err) << c.what << ", width " << width;
            if (!c.fatal) {
                EXPECT_EQ(Flat(l.rows), row) << c.what << ", width " << width;
            }
        }
        Loaded l = DecodeAtTheEnd(kDeflate, stream.substr(0, stream.size() / 2), width, 100);
        EXPECT_EQ(l.err, Fatal("unexpected end of file.")) << width;
    }
}

// ---- Tiles --------------------------------------------------------------

// A 37 x 21 8-bit picture in tiles of 16 x 16 (3 across, 2 down; the
// right and bottom ones stick out and hold 0xEE there), each tile stored by
// `encode`; the tile tables are LONG, under TileOffsets and TileByteCounts or
// under the tags given.
std::string TiledPicture(unsigned compression, unsigned predictor,
                         const std::function<std::string(const std::string&)>& encode,
                         uint16_t offsets_tag = 324, uint16_t byte_counts_tag = 325) {
    const uint32_t width = 37, height = 21, tile = 16;
    Builder b;
    std::vector<uint32_t> offsets, counts;
    for (uint32_t ty = 0; ty < height; ty += tile)
        for (uint32_t tx = 0; tx < width; tx += tile) {
            std::string bytes;
            for (uint32_t y = ty; y < ty + tile; ++y) {
                unsigned previous = 0;
                for (uint32_t x = tx; x < tx + tile; ++x) {
                    unsigned v = x < width && y < height ? (x * 7 + y * 11) & 0xFF : 0xEE;
                    bytes += static_cast<char>(predictor == 2 && x > tx ? v - previous : v);
                    previous = v;
                }
            }
            std::string stored = encode(bytes);
            offsets.push_back(b.Data(stored));
            counts.push_back(static_cast<uint32_t>(stored.size()));
        }
    b.LongTag(256, width).LongTag(257, height).Short(258, 8).Short(259, compression);
    b.Short(262, 1).LongTag(322, tile).LongTag(323, tile);
    b.Values(offsets_tag, kLong, offsets).Values(byte_counts_tag, kLong, counts);
    if (predictor) b.Short(317, predictor);
    return b.Build();
}

TEST(Tiles, EveryCompressionCroppedAtTheEdges) {
    auto lzw = [](const std::string& bytes) { return LzwScript().Literals(bytes).End().Bytes(); };
    auto packbits = [](const std::string& bytes) {
        std::string out;
        for (size_t i = 0; i < bytes.size(); i += 16) out += '\x0F' + bytes.substr(i, 16);
        return out;
    };
    auto none = [](const std::string& bytes) { return bytes; };
    auto zlib = [](const std::string& bytes) { return Zlib(bytes); };
    struct Case {
        unsigned compression;
        std::function<std::string(const std::string&)> encode;
    } cases[] = {{kNone, none}, {kLzw, lzw}, {kPackBits, packbits}, {kDeflate, zlib}};
    auto picture = Rows(37, 21, [](int x, int y) { return (x * 7 + y * 11) & 0xFF; });
    // Older writers keep the tile tables under StripOffsets and
    // StripByteCounts: read as tile tables when the tile tags are missing.
    const std::pair<uint16_t, uint16_t> tables[] = {{324, 325}, {273, 279}, {324, 279}, {273, 325}};
    for (const Case& c : cases) {
        for (unsigned predictor : {0u, 2u}) {
            for (const auto& [offsets, counts] : tables) {
                Loaded l = Load(TiledPicture(c.compression, predictor, c.encode, offsets, counts));
                SCOPED_TRACE(testing::Message()
                             << "compression " << c.compression << ", predictor " << predictor
                             << ", tags " << offsets << " and " << counts);
                EXPECT_EQ(l.err, "");
                EXPECT_EQ(l.rows, picture);
            }
        }
    }
    // A tile's end is checked like a strip's, padding rows and columns included.
    auto padded = [](const std::string& bytes) { return bytes + '\0'; };
    std::string six_warnings;
    for (int tile = 0; tile < 6; ++tile) six_warnings += Warning("too many codes");
    EXPECT_EQ(Load(TiledPicture(kNone, 0, padded)).err, six_warnings);
    auto cut = [](const std::string& bytes) { return bytes.substr(0, bytes.size() - 1); };
    EXPECT_EQ(
        Load(TiledPicture(kDeflate, 0, [&](const std::string& b) { return Zlib(cut(b)); })).err,
        Fatal("deflate unexpected end of code."));
}

// ---- Horizontal differencing --------------------------------------------

Loaded DecodeDifferenced(unsigned bits, unsigned compression,
                         const std::vector<std::vector<unsigned>>& stored, bool big = false) {
    Image image;
    image.width = static_cast<uint32_t>(stored[0].size());
    image.height = static_cast<uint32_t>(stored.size());
    image.bits = bits;
    image.predictor = 2;
    image.compression = compression;
    image.big = big;
    std::string bytes;
    for (const auto& row : stored) bytes += PackRow(row, bits, big);
    if (compression == kLzw) {
        LzwScript s;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i % 3000 == 0) s.Clear();
            s.Code(static_cast<unsigned char>(bytes[i]));
        }
        bytes = s.End().Bytes();
    }
    image.strips = {bytes};
    return Load(image.Build());
}

TEST(Differencing, UndoneRowByRowModuloTheDepth) {
    Loaded l = DecodeDifferenced(8, kNone, {{10, 1, 1}, {255, 2, 0}});
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.rows, (std::vector<std::vector<uint16_t>>{{10, 11, 12}, {255, 1, 1}}));
    for (bool big : {false, true}) {
        l = DecodeDifferenced(16, kNone, {{65535, 2, 65535}}, big);
        EXPECT_EQ(l.rows, (std::vector<std::vector<uint16_t>>{{65535, 1, 0}}));
    }
    l = DecodeDifferenced(4, kNone, {{15, 3, 15}});
    EXPECT_EQ(l.rows, (std::vector<std::vector<uint16_t>>{{15, 2, 1}}));
}

// Pictures of every depth stored as differences (computed here), in both
// byte orders, uncompressed and LZW: the reader gives back the picture.
TEST(Differencing, EveryDepth) {
    std::mt19937 random(9);
    for (unsigned bits = 1; bits <= 16; ++bits) {
        const unsigned top = (1u << bits) - 1;
        const int width = 29, height = 5;
        auto picture = Rows(width, height, [&](int, int) { return random() & top; });
        std::vector<std::vector<unsigned>> stored(height, std::vector<unsigned>(width));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                stored[y][x] = x == 0 ? picture[y][0] : (picture[y][x] - picture[y][x - 1]) & top;
        for (unsigned compression : {kNone, kLzw}) {
            for (bool big : {false, true}) {
                Loaded l = DecodeDifferenced(bits, compression, stored, big);
                EXPECT_EQ(l.err, "") << bits;
                EXPECT_EQ(l.rows, picture) << bits << " bits, compression " << compression;
            }
        }
    }
}

} // namespace
