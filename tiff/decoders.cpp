// The strip bytes that the uncompressed, PackBits and Deflate decoders take
// (strip.h), the uncompressed decoder, and the undoing of horizontal
// differencing. Each compressed decoder has a file of its own: lzw.cpp,
// packbits.cpp, deflate.cpp.
#include "tiff/decoders.h"

#include <algorithm>
#include <cstring>

#include "tiff/input.h"
#include "tiff/strip.h"
#include "tiff/tiff.h"

namespace tiff {

uint32_t strip_remaining = 0;

void TakeBytes(uint8_t* destination, size_t count, const char* too_few) {
    while (count > 0) {
        if (strip_remaining == 0) TiffError(too_few);
        if (cursor == limit) RequireByte();
        size_t take = std::min(
            {count, static_cast<size_t>(strip_remaining), static_cast<size_t>(limit - cursor)});
        if (fill_reversed) {
            for (size_t i = 0; i < take; ++i) destination[i] = fill_map[cursor[i]];
        } else {
            std::memcpy(destination, cursor, take);
        }
        cursor += take;
        destination += take;
        count -= take;
        strip_remaining -= static_cast<uint32_t>(take);
    }
}

void StartStrip(uint32_t offset, uint32_t byte_count) {
    Seek(offset);
    strip_remaining = byte_count;
}

namespace {

void RawRead(uint8_t* destination, size_t count) {
    TakeBytes(destination, count, "too few codes.");
}

void RawEnd() {
    if (strip_remaining != 0) TiffWarning("too many codes");
}

uint64_t RawMaxOutput(uint64_t input) {
    return input;
}

// 16-bit samples wrap by themselves: the running sums of 8 samples at a
// time, each block's in three shifted additions, then the sum of the blocks
// before it added to all of its lanes.
void UndoDifferencing16(uint16_t* row, size_t width) {
    using Lanes = uint16_t __attribute__((vector_size(16)));
    const Lanes zero = {};
    Lanes before = {}; // the last sum so far, in every lane
    size_t j = 0;
    for (; width - j >= 8; j += 8) {
        Lanes v;
        std::memcpy(&v, row + j, sizeof v);
        v += __builtin_shufflevector(zero, v, 7, 8, 9, 10, 11, 12, 13, 14);
        v += __builtin_shufflevector(zero, v, 6, 7, 8, 9, 10, 11, 12, 13);
        v += __builtin_shufflevector(zero, v, 4, 5, 6, 7, 8, 9, 10, 11);
        v += before;
        std::memcpy(row + j, &v, sizeof v);
        before = __builtin_shufflevector(v, v, 7, 7, 7, 7, 7, 7, 7, 7);
    }
    uint16_t sum = before[0];
    for (; j < width; ++j) row[j] = sum = static_cast<uint16_t>(sum + row[j]);
}

} // namespace

const StripDecoder kUncompressed = {StartStrip, RawRead, RawEnd, RawMaxOutput};

void UndoDifferencing(uint16_t* row, size_t width, unsigned mask) {
    if (mask == 0xFFFF) {
        UndoDifferencing16(row, width);
        return;
    }
    for (size_t j = 1; j < width; ++j) row[j] = static_cast<uint16_t>((row[j - 1] + row[j]) & mask);
}

} // namespace tiff
