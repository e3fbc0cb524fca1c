// Strip decoders of the TIFF reader. Each strip is decoded on its own:
// Start positions the stream at the strip and resets the decoder, Read hands
// out the next decoded bytes of the strip, End checks how the strip ended and
// may warn. Decoders pull strip bytes from the byte source as they need them,
// through the fill-order map, and keep no copy of a strip; their tables are
// fixed in size. Each compressed decoder has its own file (lzw.cpp,
// packbits.cpp, deflate.cpp); decoders.cpp holds the uncompressed one and
// the strip bytes they share (strip.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tiff {

struct StripDecoder {
    void (*start)(uint32_t offset, uint32_t byte_count);
    // Writes exactly `count` decoded bytes, or ends the process with the
    // decoder's message when the strip cannot supply them.
    void (*read)(uint8_t* destination, size_t count);
    void (*end)();
    // Upper bound of the bytes a strip can decode to from `input` bytes.
    uint64_t (*max_output)(uint64_t input);
};

extern const StripDecoder kUncompressed; // Compression 1
extern const StripDecoder kLzw;          // Compression 5
extern const StripDecoder kPackBits;     // Compression 32773
extern const StripDecoder kDeflate;      // Compression 8 and 32946 (zlib streams)

// Undoes horizontal differencing on one row: each sample becomes the sum of
// itself and the sample before it, modulo the sample depth (`mask` is
// 2^bits - 1).
void UndoDifferencing(uint16_t* row, size_t width, unsigned mask);

} // namespace tiff
