#include "sim/tiffframe.h"

#include "common/littleendian.h"

namespace {

constexpr uint16_t kShort = 3, kLong = 4, kAscii = 2;

void PutU16(std::string& bytes, uint32_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8 & 0xFF);
}

void PutU32(std::string& bytes, uint32_t value) {
    PutU16(bytes, value & 0xFFFF);
    PutU16(bytes, value >> 16);
}

// One directory entry whose value fits in the value field (a SHORT sits in
// its first two bytes), or whose value field holds an offset.
void PutEntry(std::string& bytes, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    PutU16(bytes, tag);
    PutU16(bytes, type);
    PutU32(bytes, count);
    if (type == kShort) {
        PutU16(bytes, value);
        PutU16(bytes, 0);
    } else {
        PutU32(bytes, value);
    }
}

} // namespace

bool WriteTiffFrame(FILE* out, int width, int height, const std::string& description,
                    const std::vector<uint16_t>& counts) {
    // Header, then the directory, the description and the strip.
    constexpr uint32_t kEntries = 12;
    constexpr uint32_t kDirectory = 8;
    constexpr uint32_t kText = kDirectory + 2 + 12 * kEntries + 4;
    const std::string text = description.substr(0, description.find('\0'));
    const uint32_t text_count = static_cast<uint32_t>(text.size()) + 1; // with its NUL
    // The strip after the text, on a word boundary.
    const uint32_t strip = text_count <= 4 ? kText : kText + text_count + (text_count & 1);
    const uint32_t strip_bytes = static_cast<uint32_t>(2 * counts.size());
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);

    std::string head = "II";
    PutU16(head, 42);
    PutU32(head, kDirectory);
    PutU16(head, kEntries);
    // Entries in ascending order of tag.
    PutEntry(head, 256, kLong, 1, w);   // ImageWidth
    PutEntry(head, 257, kLong, 1, h);   // ImageLength
    PutEntry(head, 258, kShort, 1, 16); // BitsPerSample
    PutEntry(head, 259, kShort, 1, 1);  // Compression: none
    PutEntry(head, 262, kShort, 1, 1);  // PhotometricInterpretation: black is zero
    // ImageDescription: four bytes or fewer sit in the value field.
    uint32_t text_field = kText;
    if (text_count <= 4) {
        text_field = 0;
        for (size_t i = 0; i < text.size(); ++i) text_field |= uint32_t{uint8_t(text[i])} << 8 * i;
    }
    PutEntry(head, 270, kAscii, text_count, text_field);
    PutEntry(head, 273, kLong, 1, strip);       // StripOffsets
    PutEntry(head, 277, kShort, 1, 1);          // SamplesPerPixel
    PutEntry(head, 278, kLong, 1, h);           // RowsPerStrip: all rows
    PutEntry(head, 279, kLong, 1, strip_bytes); // StripByteCounts
    PutEntry(head, 284, kShort, 1, 1);          // PlanarConfiguration: chunky
    PutEntry(head, 339, kShort, 1, 1);          // SampleFormat: unsigned
    PutU32(head, 0);                            // no further image
    if (text_count > 4) head += text;
    head.resize(strip, '\0');
    return std::fwrite(head.data(), 1, head.size(), out) == head.size() &&
           WriteLittleEndian(out, counts.data(), counts.size());
}
