// The strip being decoded, as the uncompressed, PackBits and Deflate
// decoders take its bytes from the byte source: internal to the decoders'
// files (the reader goes through decoders.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tiff {

// Bytes of the current strip not yet taken from the file.
extern uint32_t strip_remaining;

// Positions the byte source at the strip and counts its bytes.
void StartStrip(uint32_t offset, uint32_t byte_count);

// Copies `count` strip bytes through the fill-order map; `too_few` is the
// decoder's message for a strip that runs out first.
void TakeBytes(uint8_t* destination, size_t count, const char* too_few);

} // namespace tiff
