// The one TIFF writer of the tests and benchmarks: a byte-level builder for
// files no third-party writer makes (any tags, in any order, with any
// values), bit packing of samples, PackBits and LZW codes, and GreyTiff for
// plain grey pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tiffbuild {

enum : uint16_t { kAscii = 2, kShort = 3, kLong = 4 };

// Bytes of a value in a byte order.
inline std::string Word(uint32_t v, bool big) {
    std::string s(2, '\0');
    s[big ? 1 : 0] = static_cast<char>(v & 0xFF);
    s[big ? 0 : 1] = static_cast<char>(v >> 8 & 0xFF);
    return s;
}
inline std::string Long(uint32_t v, bool big) {
    return big ? Word(v >> 16, true) + Word(v & 0xFFFF, true)
               : Word(v & 0xFFFF, false) + Word(v >> 16, false);
}

// A TIFF file put together entry by entry: the header, data blocks in the
// order they are added, then the directory. Entries are written in the order
// they are added (duplicates and any order allowed).
class Builder {
  public:
    explicit Builder(bool big = false) : big_(big) {}

    // Appends raw bytes after the header; returns their offset.
    uint32_t Data(const std::string& bytes) {
        uint32_t offset = static_cast<uint32_t>(8 + data_.size());
        data_ += bytes;
        return offset;
    }

    // An entry with a raw value field (4 bytes, already in file order).
    Builder& Entry(uint16_t tag, uint16_t type, uint32_t count, const std::string& field) {
        std::string f = field;
        f.resize(4, '\0');
        entries_ += Word(tag, big_) + Word(type, big_) + Long(count, big_) + f;
        ++count_;
        return *this;
    }

    // SHORT or LONG values: in the value field when they fit, else stored as
    // data and pointed at.
    Builder& Values(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values) {
        std::string bytes;
        for (uint32_t v : values) bytes += type == kShort ? Word(v, big_) : Long(v, big_);
        if (bytes.size() <= 4) return Entry(tag, type, static_cast<uint32_t>(values.size()), bytes);
        return Entry(tag, type, static_cast<uint32_t>(values.size()), Long(Data(bytes), big_));
    }
    Builder& Short(uint16_t tag, uint32_t value) { return Values(tag, kShort, {value}); }
    Builder& LongTag(uint16_t tag, uint32_t value) { return Values(tag, kLong, {value}); }

    // An ASCII entry of `text` (give the terminating NUL in `text` if wanted).
    Builder& Ascii(uint16_t tag, const std::string& text) {
        if (text.size() <= 4) return Entry(tag, kAscii, static_cast<uint32_t>(text.size()), text);
        return Entry(tag, kAscii, static_cast<uint32_t>(text.size()), Long(Data(text), big_));
    }

    // The whole file. `ifd_count` overrides the directory's entry count.
    std::string Build(int ifd_count = -1) const {
        std::string magic = big_ ? "MM" : "II";
        uint32_t ifd = static_cast<uint32_t>(8 + data_.size());
        return magic + Word(42, big_) + Long(ifd, big_) + data_ +
               Word(ifd_count < 0 ? count_ : static_cast<uint32_t>(ifd_count), big_) + entries_ +
               Long(0, big_);
    }

    bool big() const { return big_; }

  private:
    bool big_;
    std::string data_;
    std::string entries_;
    uint32_t count_ = 0;
};

// A grey image described tag by tag; Build makes the file.
struct Image {
    uint32_t width = 4, height = 2;
    unsigned bits = 8;
    unsigned compression = 1;
    unsigned photometric = 1;
    unsigned predictor = 0;      // 0: no tag
    unsigned fill_order = 0;     // 0: no tag
    uint32_t rows_per_strip = 0; // 0: no tag
    bool big = false;
    uint16_t table_type = kLong;       // type of StripOffsets and StripByteCounts
    std::vector<std::string> strips;   // strip bytes, stored one after the other
    std::vector<uint32_t> offsets;     // if not empty, replaces the true offsets
    std::vector<uint32_t> byte_counts; // if not empty, replaces the true counts
    std::string description;           // ImageDescription when not empty

    std::string Build() const {
        Builder b(big);
        // (strips are stored right after the header, in order)
        std::vector<uint32_t> offsets_written, counts;
        for (const std::string& s : strips) {
            offsets_written.push_back(b.Data(s));
            counts.push_back(static_cast<uint32_t>(s.size()));
        }
        if (!offsets.empty()) offsets_written = offsets;
        if (!byte_counts.empty()) counts = byte_counts;
        b.LongTag(256, width).LongTag(257, height).Short(258, bits).Short(259, compression);
        b.Short(262, photometric);
        if (!description.empty()) b.Ascii(270, description);
        if (fill_order) b.Short(266, fill_order);
        b.Values(273, table_type, offsets_written);
        b.Short(277, 1);
        if (rows_per_strip) b.LongTag(278, rows_per_strip);
        b.Values(279, table_type, counts);
        if (predictor) b.Short(317, predictor);
        return b.Build();
    }
};

// Packs one row of samples as stored: MSB first for every depth but 8 and
// 16, padded to a byte; 16-bit samples as words in the file's byte order.
inline std::string PackRow(const std::vector<unsigned>& samples, unsigned bits, bool big = false) {
    std::string out;
    if (bits == 16) {
        for (unsigned v : samples) out += Word(v, big);
        return out;
    }
    uint32_t acc = 0;
    unsigned n = 0;
    for (unsigned v : samples) {
        for (int bit = static_cast<int>(bits) - 1; bit >= 0; --bit) {
            acc = acc << 1 | (v >> bit & 1);
            if (++n == 8) {
                out += static_cast<char>(acc);
                acc = n = 0;
            }
        }
    }
    if (n > 0) out += static_cast<char>(acc << (8 - n));
    return out;
}

// Packs codes most significant bit first, each with its own width; the last
// byte is padded with zero bits.
class BitWriter {
  public:
    void Put(unsigned code, unsigned width) {
        for (int bit = static_cast<int>(width) - 1; bit >= 0; --bit) {
            acc_ = acc_ << 1 | (code >> bit & 1);
            if (++n_ == 8) {
                bytes_ += static_cast<char>(acc_);
                acc_ = n_ = 0;
            }
        }
    }
    std::string Bytes() const { return n_ ? bytes_ + static_cast<char>(acc_ << (8 - n_)) : bytes_; }

  private:
    std::string bytes_;
    unsigned acc_ = 0, n_ = 0;
};

// Writes LZW codes with the width a TIFF decoder reads them at: 9 bits after
// a clear code, 10 bits once the dictionary's next free code is 511, 11 at
// 1023, 12 at 2047. The dictionary gains an entry with every code but the
// first after a clear.
class LzwWriter {
  public:
    unsigned Width() const {
        if (after_clear_) return 9;
        return next_ >= 2047 ? 12 : next_ >= 1023 ? 11 : next_ >= 511 ? 10 : 9;
    }
    unsigned next() const { return next_; }
    LzwWriter& Code(unsigned code) { return CodeWidth(code, Width()); }
    LzwWriter& CodeWidth(unsigned code, unsigned width) {
        bits_.Put(code, width);
        if (code == 256) {
            after_clear_ = true;
        } else if (after_clear_) {
            after_clear_ = false;
            next_ = 258;
        } else {
            ++next_;
        }
        return *this;
    }
    LzwWriter& Clear() { return Code(256); }
    LzwWriter& End() { return Code(257); }
    std::string Bytes() const { return bits_.Bytes(); }

  private:
    BitWriter bits_;
    bool after_clear_ = true;
    unsigned next_ = 258;
};

// PackBits: runs of 2 to 128 equal bytes as (257 - n, byte), everything
// else as literals of up to 128 bytes (n - 1, bytes).
inline std::string PackBits(const std::string& in) {
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        size_t run = 1;
        while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 2) {
            out.push_back(static_cast<char>(257 - run));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        size_t start = i, length = 0;
        while (i < in.size() && length < 128 && !(i + 1 < in.size() && in[i + 1] == in[i])) {
            ++i;
            ++length;
        }
        if (length == 0) continue;
        out.push_back(static_cast<char>(length - 1));
        out.append(in, start, length);
    }
    return out;
}

// A grey picture of 8 or 16 bits per sample, either byte order, strips
// uncompressed or PackBits (each row packed on its own), optionally with
// unused bytes at the end of the last strip.
struct Grey {
    int width = 0, height = 0;
    std::vector<uint16_t> samples; // row by row, top row first
    int bits = 16;                 // 8 or 16
    bool big_endian = false;
    bool packbits = false;
    int rows_per_strip = 0; // 0: the whole picture in one strip
    int extra_bytes = 0;    // zero bytes counted at the end of the last strip
};

// The bytes of a TIFF file holding `picture`.
inline std::string GreyTiff(const Grey& picture) {
    Image image;
    image.width = static_cast<uint32_t>(picture.width);
    image.height = static_cast<uint32_t>(picture.height);
    image.bits = static_cast<unsigned>(picture.bits);
    image.big = picture.big_endian;
    image.compression = picture.packbits ? 32773 : 1;
    const int per_strip = picture.rows_per_strip > 0 ? picture.rows_per_strip : picture.height;
    image.rows_per_strip = static_cast<uint32_t>(per_strip);
    for (int first = 0; first < picture.height; first += per_strip) {
        std::string strip;
        for (int y = first; y < picture.height && y < first + per_strip; ++y) {
            const uint16_t* row = picture.samples.data() + static_cast<size_t>(y) * picture.width;
            const std::string bytes =
                PackRow(std::vector<unsigned>(row, row + picture.width), image.bits, image.big);
            strip += picture.packbits ? PackBits(bytes) : bytes;
        }
        image.strips.push_back(strip);
    }
    image.strips.back().append(static_cast<size_t>(picture.extra_bytes), '\0');
    return image.Build();
}

} // namespace tiffbuild
