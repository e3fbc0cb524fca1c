// HIS detector frame files: frames laid end to end from byte 0, each a
// 64-byte header, a comment block of `commentLength` bytes and a pixel block
// of (bits * width * height + 7) / 8 bytes. Multi-byte fields are
// little-endian. Frames of 16-bit pixels (type 2) store each row's samples as
// unsigned little-endian integers, row 0 first.
//
// Sizes are unsigned and formed in 64 bits: every field combination gives a
// real, non-negative size (at most about 5.2e10 bytes per frame: 96 bits
// per pixel on 65535 x 65535 pixels, plus the header and the comment).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr size_t kHisHeaderBytes = 64;

// Byte offsets of the header fields the suite uses.
inline constexpr size_t kHisCommentLengthAt = 2; // 16-bit unsigned
inline constexpr size_t kHisWidthAt = 4;         // 16-bit unsigned
inline constexpr size_t kHisHeightAt = 6;        // 16-bit unsigned
inline constexpr size_t kHisImageTypeAt = 12;    // 16-bit unsigned
inline constexpr size_t kHisFrameCountAt = 14;   // 32-bit signed
inline constexpr size_t kHisMoreFramesAt = 18;   // 16-bit

// Image type of 16-bit unsigned pixels, the only one read as pixels.
inline constexpr uint16_t kHisType16 = 2;

struct HisHeader {
    uint16_t comment_length = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t image_type = kHisType16;
    int32_t frame_count = 1;  // frames in the group this header opens
    uint16_t more_frames = 0; // nonzero: another group follows
};

// Little-endian fields at `bytes`.
uint16_t HisU16(const unsigned char* bytes);
int32_t HisI32(const unsigned char* bytes);

// True if the two bytes at `bytes` are 'I' 'M'.
bool HisMagicOk(const unsigned char* bytes);

// The fields of a 64-byte header; the magic is not checked.
HisHeader DecodeHisHeader(const unsigned char* bytes);

// The 64 bytes of `header`: the magic, the fields, zeros everywhere else.
void EncodeHisHeader(const HisHeader& header, unsigned char* bytes);

// Writes the 64 bytes of `header`; false if the stream did not take them.
bool WriteHisHeader(FILE* out, const HisHeader& header);

// Bits per pixel of an image type code, or 0 for an unknown code.
int HisBitsPerPixel(uint16_t image_type);

// Bytes of the pixel block: (bits * width * height + 7) / 8.
uint64_t HisPixelBytes(int bits, uint16_t width, uint16_t height);

// Bytes of the whole frame the header opens (header, comment and pixel
// blocks), or 0 for an unknown image type.
uint64_t HisFrameBytes(const HisHeader& header);

// Byte offset in the file of sample (row, column) of the first frame of a
// 16-bit file whose first header has the given comment length and width.
uint64_t HisSampleOffset(uint16_t comment_length, uint16_t width, uint64_t row, uint64_t column);

// 16-bit samples as little-endian bytes. Read returns how many whole samples
// arrived; Write returns false if the stream did not take them all.
size_t ReadHisSamples(FILE* in, uint16_t* samples, size_t count);
bool WriteHisSamples(FILE* out, const uint16_t* samples, size_t count);

// How a walk over the frames of a file ended.
enum class HisWalkEnd {
    kDone,        // the last group announced no further group
    kBadHeader,   // a header could not be read whole, or lacks the magic
    kUnknownType, // a header names an image type of unknown size
};

// Walks the frames of `in` by the sizes their headers announce, from the
// current position: each header is handed to `visit` (which may be null)
// before its frame is skipped, by seeking when `can_seek`, otherwise by
// reading. Frames are counted group by group: a group's opening header
// says how many frames it holds and whether another group follows (a count
// of 0 or below keeps counting down without wrapping, so the walk then ends
// only at a bad header). *total receives the bytes of the frames walked,
// the last one included.
HisWalkEnd WalkHisFrames(FILE* in, bool can_seek, void (*visit)(void*, const HisHeader&),
                         void* context, uint64_t* total);
