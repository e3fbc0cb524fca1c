// The Deflate decoder (compression 8, and 32946 as older writers mark it):
// a zlib stream per strip, inflated by zlib.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "tiff/decoders.h"
#include "tiff/input.h"
#include "tiff/strip.h"
#include "tiff/tiff.h"

namespace tiff {

namespace {

// A zlib stream per strip, inflated as rows ask for bytes. Large requests are
// inflated straight into the row; small ones (narrow tiles) through `window`,
// so that zlib keeps to its fast loop, which wants room for a whole match.
// Input comes from the byte source's buffer, or through `mapped` when the
// fill order reverses the bits.
z_stream zip;
bool zip_ready = false; // inflateInit has run
// Why the last inflating stopped short, if it did.
enum class ZipState { kGoing, kEnded, kStarved, kCorrupt };
ZipState zip_state = ZipState::kGoing;
uint8_t mapped[1 << 12];
uint8_t window[1 << 15];
size_t window_start = 0, window_end = 0; // bytes inflated but not handed out
constexpr size_t kDirectRead = 2048;

void DeflateStart(uint32_t offset, uint32_t byte_count) {
    StartStrip(offset, byte_count);
    if (!zip_ready) {
        zip = z_stream();
        if (inflateInit(&zip) != Z_OK) TiffError("no allocatable memory for deflate state.");
        zip_ready = true;
    } else {
        inflateReset(&zip);
    }
    zip.avail_in = 0;
    zip_state = ZipState::kGoing;
    window_start = window_end = 0;
}

// Hands zlib the next strip bytes when it has used up the last ones; false
// when the strip has none left.
bool FeedInflate() {
    if (zip.avail_in > 0) return true;
    if (strip_remaining == 0) return false;
    if (cursor == limit) RequireByte();
    size_t take =
        std::min(static_cast<size_t>(strip_remaining), static_cast<size_t>(limit - cursor));
    if (fill_reversed) {
        take = std::min(take, sizeof mapped);
        for (size_t i = 0; i < take; ++i) mapped[i] = fill_map[cursor[i]];
        zip.next_in = mapped;
    } else {
        // The bytes stay in the byte source's buffer until zlib has taken
        // them: nothing refills it before the next call here.
        zip.next_in = const_cast<uint8_t*>(cursor);
    }
    zip.avail_in = static_cast<uInt>(take);
    cursor += take;
    strip_remaining -= static_cast<uint32_t>(take);
    return true;
}

// Inflates into [destination, destination + count) until it is full, the
// stream ends, the strip has no bytes left or the stream turns out corrupt;
// returns the bytes written. What stopped it is left in zip_state.
size_t Inflate(uint8_t* destination, size_t count) {
    zip.next_out = destination;
    zip.avail_out = static_cast<uInt>(count);
    while (zip.avail_out > 0 && zip_state == ZipState::kGoing) {
        // zlib may still hold output of its own when the input is used up.
        bool fed = FeedInflate();
        int status = inflate(&zip, Z_NO_FLUSH);
        if (status == Z_STREAM_END)
            zip_state = ZipState::kEnded;
        else if (status == Z_MEM_ERROR)
            TiffError("no allocatable memory for deflate state.");
        else if (status == Z_BUF_ERROR && !fed)
            zip_state = ZipState::kStarved;
        else if (status != Z_OK && status != Z_BUF_ERROR)
            zip_state = ZipState::kCorrupt;
    }
    return count - zip.avail_out;
}

void DeflateRead(uint8_t* destination, size_t count) {
    while (count > 0) {
        if (window_start < window_end) {
            size_t take = std::min(count, window_end - window_start);
            std::memcpy(destination, window + window_start, take);
            window_start += take;
            destination += take;
            count -= take;
            continue;
        }
        if (zip_state == ZipState::kEnded) TiffError("deflate unexpected end of code.");
        if (zip_state == ZipState::kStarved) TiffError("deflate too few codes.");
        if (zip_state == ZipState::kCorrupt) TiffError("deflate bad code.");
        if (count >= kDirectRead) {
            // At most 1 GiB a call: avail_out is 32 bits wide.
            size_t got = Inflate(destination, std::min(count, size_t{1} << 30));
            destination += got;
            count -= got;
        } else {
            window_start = 0;
            window_end = Inflate(window, sizeof window);
        }
    }
}

void DeflateEnd() {
    // Decode on, one byte at a time, to the end of the stream as far as the
    // strip has bytes: the checksum after the last block is checked here.
    uint8_t spare;
    if (window_start < window_end || Inflate(&spare, 1) > 0)
        TiffWarning("deflate too many data");
    else if (zip_state == ZipState::kCorrupt)
        TiffWarning("deflate bad code");
    else if (zip_state != ZipState::kEnded)
        TiffWarning("deflate missing end of code");
    else if (strip_remaining != 0 || zip.avail_in != 0)
        TiffWarning("deflate too many code");
}

// Deflate's densest code is a match of 258 bytes in two bits (a one-bit
// length code and a one-bit distance code).
uint64_t DeflateMaxOutput(uint64_t input) {
    return 1032 * input;
}

} // namespace

const StripDecoder kDeflate = {DeflateStart, DeflateRead, DeflateEnd, DeflateMaxOutput};

} // namespace tiff
