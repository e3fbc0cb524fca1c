// The PackBits decoder (compression 32773): each header byte n is followed by
// n + 1 literal bytes (n < 128) or by one byte repeated 257 - n times
// (n > 128); header 128 is no run.
#include <algorithm>
#include <cstring>

#include "tiff/decoders.h"
#include "tiff/input.h"
#include "tiff/strip.h"
#include "tiff/tiff.h"

namespace tiff {

namespace {

// 0: a header byte is due; above 0: literal bytes still to copy; below 0:
// minus the number of repeats still to give.
int32_t run = 0;
uint8_t repeat_byte = 0;

void PackBitsStart(uint32_t offset, uint32_t byte_count) {
    StartStrip(offset, byte_count);
    run = 0;
}

uint8_t PackBitsInput() {
    if (strip_remaining == 0) TiffError("MPB too few codes.");
    --strip_remaining;
    return fill_map[FileByte()];
}

// Decodes whole runs straight from the buffered bytes while the buffer holds
// the longest run (a header and 128 bytes), the destination has room for 128
// bytes and the strip has the run's bytes: each run is a copy or a fill of a
// fixed 128 bytes, whose excess the next run overwrites. Returns the bytes
// written; runs cut by the buffer, the strip or the request, and header 128,
// are left to the byte-wise way.
size_t DecodeWholeRuns(uint8_t* destination, size_t count) {
    constexpr size_t kLongestRun = 128;
    size_t written = 0;
    while (count - written >= kLongestRun && static_cast<size_t>(limit - cursor) > kLongestRun) {
        const unsigned header = cursor[0];
        if (header == 128) break;
        const bool literal = header < 128;
        const size_t made = literal ? header + 1 : 257 - header;
        const size_t used = literal ? made + 1 : 2;
        if (strip_remaining < used) break;
        if (literal)
            std::memcpy(destination + written, cursor + 1, kLongestRun);
        else
            std::memset(destination + written, cursor[1], kLongestRun);
        cursor += used;
        strip_remaining -= static_cast<uint32_t>(used);
        written += made;
    }
    return written;
}

void PackBitsRead(uint8_t* destination, size_t count) {
    while (count > 0) {
        if (run == 0 && !fill_reversed) {
            const size_t made = DecodeWholeRuns(destination, count);
            destination += made;
            count -= made;
            if (count == 0) break;
        }
        if (run == 0) {
            // Header 128 is no run at all and is skipped wherever it stands.
            int header;
            do header = PackBitsInput();
            while (header == 128);
            if (header > 128) { // 257 - header copies of the next byte
                run = header - 256;
                repeat_byte = PackBitsInput();
                *destination++ = repeat_byte;
            } else { // header + 1 literal bytes
                run = header;
                *destination++ = PackBitsInput();
            }
            --count;
        } else if (run < 0) {
            size_t take = std::min(count, static_cast<size_t>(-run));
            std::memset(destination, repeat_byte, take);
            run += static_cast<int32_t>(take);
            destination += take;
            count -= take;
        } else {
            size_t take = std::min(count, static_cast<size_t>(run));
            TakeBytes(destination, take, "MPB too few codes.");
            run -= static_cast<int32_t>(take);
            destination += take;
            count -= take;
        }
    }
}

void PackBitsEnd() {
    if (run != 0)
        TiffWarning("MPB too many data");
    else if (strip_remaining != 0)
        TiffWarning("MPB too many code");
}

// Two input bytes (a header and the byte it repeats) give at most 128.
uint64_t PackBitsMaxOutput(uint64_t input) {
    return 64 * input;
}

} // namespace

const StripDecoder kPackBits = {PackBitsStart, PackBitsRead, PackBitsEnd, PackBitsMaxOutput};

} // namespace tiff
