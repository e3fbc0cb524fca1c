/*
 * Encodes and decodes the little-endian fields of HIS frame headers, sizes frames from type and
 * dimensions, and walks a file frame by frame. WalkHisFrames reads and decodes each header, sizes
 * it with HisFrameBytes and skips the rest by seeking or by reading into one static buffer that
 * every skip shares.
 */
#include "common/his.h"

#include "common/littleendian.h"

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

void PutU16(unsigned char* bytes, uint16_t value) {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
}

} // namespace

uint16_t HisU16(const unsigned char* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

int32_t HisI32(const unsigned char* bytes) {
    // Byte 3 is widened to unsigned 32 bits before its shift, keeping it out of a signed int; FF
    // FF FF FF gives -1.
    uint32_t value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24;
    return static_cast<int32_t>(value);
}

bool HisMagicOk(const unsigned char* bytes) {
    return bytes[0] == 'I' && bytes[1] == 'M';
}

HisHeader DecodeHisHeader(const unsigned char* bytes) {
    HisHeader header;
    header.comment_length = HisU16(bytes + kHisCommentLengthAt);
    header.width = HisU16(bytes + kHisWidthAt);
    header.height = HisU16(bytes + kHisHeightAt);
    header.image_type = HisU16(bytes + kHisImageTypeAt);
    header.frame_count = HisI32(bytes + kHisFrameCountAt);
    header.more_frames = HisU16(bytes + kHisMoreFramesAt);
    return header;
}

void EncodeHisHeader(const HisHeader& header, unsigned char* bytes) {
    std::memset(bytes, 0, kHisHeaderBytes);
    bytes[0] = 'I';
    bytes[1] = 'M';
    PutU16(bytes + kHisCommentLengthAt, header.comment_length);
    PutU16(bytes + kHisWidthAt, header.width);
    PutU16(bytes + kHisHeightAt, header.height);
    PutU16(bytes + kHisImageTypeAt, header.image_type);
    // The signed count goes out as two 16-bit halves, low half first: -1 is written as FF FF FF
    // FF.
    const uint32_t count = static_cast<uint32_t>(header.frame_count);
    PutU16(bytes + kHisFrameCountAt, static_cast<uint16_t>(count));
    PutU16(bytes + kHisFrameCountAt + 2, static_cast<uint16_t>(count >> 16));
    PutU16(bytes + kHisMoreFramesAt, header.more_frames);
}

bool WriteHisHeader(FILE* out, const HisHeader& header) {
    unsigned char bytes[kHisHeaderBytes];
    EncodeHisHeader(header, bytes);
    return std::fwrite(bytes, 1, kHisHeaderBytes, out) == kHisHeaderBytes;
}

int HisBitsPerPixel(uint16_t image_type) {
    // Indexed by type code; 0 marks an unknown code.
    static constexpr int kBits[] = {0, 8, 16, 32, 0, 0, 12, 0, 0, 0, 0, 24, 48, 96, 36};
    // Codes past the table also give 0: type 2 gives 16, type 200 gives 0.
    return image_type < std::size(kBits) ? kBits[image_type] : 0;
}

// Rounds up to whole bytes: 12 bits on a 3 x 1 image is 36 bits, so 5 bytes.
uint64_t HisPixelBytes(int bits, uint16_t width, uint16_t height) {
    // At most 96 * 65535 * 65535 + 7, far below 2^64.
    return (static_cast<uint64_t>(bits) * width * height + 7) / 8;
}

uint64_t HisFrameBytes(const HisHeader& header) {
    const int bits = HisBitsPerPixel(header.image_type);
    if (bits == 0) return 0;
    return kHisHeaderBytes + header.comment_length +
           HisPixelBytes(bits, header.width, header.height);
}

uint64_t HisSampleOffset(uint16_t comment_length, uint16_t width, uint64_t row, uint64_t column) {
    // Each sample is 2 bytes: comment 10, width 100, row 1, column 2 gives 64 + 10 + 2 * 102 =
    // 278.
    return kHisHeaderBytes + comment_length + 2 * (row * width + column);
}

size_t ReadHisSamples(FILE* in, uint16_t* samples, size_t count) {
    return ReadLittleEndian(in, samples, count);
}

bool WriteHisSamples(FILE* out, const uint16_t* samples, size_t count) {
    return WriteLittleEndian(out, samples, count);
}

namespace {

// Reads and drops up to `count` bytes; stops early at the end of the data,
// which leaves the stream's end-of-file indicator set.
void DiscardBytes(FILE* in, uint64_t count) {
    static unsigned char scrap[1 << 16];
    while (count > 0) {
        size_t want = count < sizeof scrap ? static_cast<size_t>(count) : sizeof scrap;
        size_t got = std::fread(scrap, 1, want, in);
        if (got < want) return;
        count -= got;
    }
}

// Moves forward past `count` bytes: a seek where the stream can (which may
// go beyond its end), reading and dropping elsewhere.
void SkipBytes(FILE* in, uint64_t count, bool can_seek) {
    // The bound keeps the cast to off_t from wrapping; larger counts, unseekable streams and
    // failed seeks fall back to reading.
    if (can_seek && count <= INT64_MAX && fseeko(in, static_cast<off_t>(count), SEEK_CUR) == 0)
        return;
    DiscardBytes(in, count);
}

} // namespace

HisWalkEnd WalkHisFrames(FILE* in, bool can_seek, void (*visit)(void*, const HisHeader&),
                         void* context, uint64_t* total) {
    // left counts the frames still to come in the current group; more is
    // the continuation mark of the group's opening header.
    *total = 0;
    int64_t left = 0;
    uint16_t more = 1;
    // more starts at 1 so the first header is read; a group of 2 frames with more 0 sets left to 2
    // and ends after its second frame.
    while (!std::feof(in) && (left != 0 || more != 0)) {
        unsigned char bytes[kHisHeaderBytes];
        if (std::fread(bytes, 1, kHisHeaderBytes, in) != kHisHeaderBytes || !HisMagicOk(bytes))
            return HisWalkEnd::kBadHeader;
        const HisHeader header = DecodeHisHeader(bytes);
        if (visit) visit(context, header);
        const uint64_t frame_bytes = HisFrameBytes(header);
        // The visit comes first, so a header of unknown type is still seen, though its frame is
        // not added to the total.
        if (frame_bytes == 0) return HisWalkEnd::kUnknownType;
        *total += frame_bytes;
        // A short read sets end-of-file and ends the loop with kDone, while a seek past the end
        // makes the next header read fail as kBadHeader.
        SkipBytes(in, frame_bytes - kHisHeaderBytes, can_seek);
        // Only a group's opening header sets left and more; the counts in its later headers are
        // ignored.
        if (left == 0) {
            left = header.frame_count;
            more = header.more_frames;
        }
        --left;
    }
    return HisWalkEnd::kDone;
}
