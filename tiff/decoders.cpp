#include "tiff/decoders.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "tiff/input.h"
#include "tiff/tiff.h"

namespace tiff {

namespace {

// Bytes of the current strip not yet taken from the file.
uint32_t remaining = 0;

// Copies `count` strip bytes through the fill-order map; `too_few` is the
// decoder's message for a strip that runs out first.
void TakeBytes(uint8_t* destination, size_t count, const char* too_few) {
    while (count > 0) {
        if (remaining == 0) TiffError(too_few);
        if (cursor == limit) RequireByte();
        size_t take =
            std::min({count, static_cast<size_t>(remaining), static_cast<size_t>(limit - cursor)});
        if (fill_reversed) {
            for (size_t i = 0; i < take; ++i) destination[i] = fill_map[cursor[i]];
        } else {
            std::memcpy(destination, cursor, take);
        }
        cursor += take;
        destination += take;
        count -= take;
        remaining -= static_cast<uint32_t>(take);
    }
}

void StartStrip(uint32_t offset, uint32_t byte_count) {
    Seek(offset);
    remaining = byte_count;
}

// ---- Uncompressed -------------------------------------------------------

void RawRead(uint8_t* destination, size_t count) {
    TakeBytes(destination, count, "too few codes.");
}

void RawEnd() {
    if (remaining != 0) TiffWarning("too many codes");
}

uint64_t RawMaxOutput(uint64_t input) {
    return input;
}

// ---- PackBits -----------------------------------------------------------

// 0: a header byte is due; above 0: literal bytes still to copy; below 0:
// minus the number of repeats still to give.
int32_t run = 0;
uint8_t repeat_byte = 0;

void PackBitsStart(uint32_t offset, uint32_t byte_count) {
    StartStrip(offset, byte_count);
    run = 0;
}

uint8_t PackBitsInput() {
    if (remaining == 0) TiffError("MPB too few codes.");
    --remaining;
    return fill_map[FileByte()];
}

void PackBitsRead(uint8_t* destination, size_t count) {
    while (count > 0) {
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
    else if (remaining != 0)
        TiffWarning("MPB too many code");
}

// Two input bytes (a header and the byte it repeats) give at most 128.
uint64_t PackBitsMaxOutput(uint64_t input) {
    return 64 * input;
}

// ---- LZW ----------------------------------------------------------------

// Codes 0-255 stand for themselves, 256 clears the dictionary, 257 ends the
// data, 258-4095 are dictionary entries. Each entry is the string of its
// prefix code followed by one byte, so the longest string (entry 4095 after
// 3838 entries that each add one byte) has 3839 bytes.
constexpr unsigned kClearCode = 256;
constexpr unsigned kEndCode = 257;
constexpr unsigned kFirstEntry = 258;
constexpr unsigned kCodeLimit = 4096;
constexpr size_t kLongestString = kCodeLimit - kFirstEntry + 1;

uint16_t prefix[kCodeLimit];
uint8_t suffix[kCodeLimit];
uint16_t length[kCodeLimit]; // string length of each code; 1 for codes 0-255

// A string that did not fit where it was asked for waits here; its last
// `pending` bytes are still to be handed out.
uint8_t held[kLongestString];
size_t held_length = 0;
size_t pending = 0;

// The decoder's running state. LzwRead and LzwEnd work on a local copy
// (Load ... Save), so that it stays in registers while decoded bytes are
// stored through byte pointers, which could otherwise alias it.
struct LzwState {
    uint32_t bit_buffer = 0; // input bits; new bytes enter at the bottom
    int32_t bit_count = 0;   // unread bits at the bottom; negative while a code lacks bits
    unsigned code_width = 9;
    unsigned code_mask = 511;
    unsigned next_code = kFirstEntry;
    unsigned prev_code = kClearCode; // clear code at the start of a strip and after a clear
    uint8_t first_byte = 0;          // first byte of the previous code's string
    // Copies of the strip budget and the byte source's cursor.
    uint32_t remaining = 0;
    const uint8_t* in = nullptr;
    const uint8_t* in_limit = nullptr;

    // Takes one strip byte into the bottom of the bit buffer.
    void ShiftInByte() {
        if (in == in_limit) {
            cursor = in;
            RequireByte();
            in = cursor;
            in_limit = limit;
        }
        bit_buffer = (bit_buffer << 8) | fill_map[*in++];
        --remaining;
        bit_count += 8;
    }

    // The next code, most significant bit first.
    unsigned LzwCode() {
        bit_count -= static_cast<int32_t>(code_width);
        while (bit_count < 0) {
            if (remaining == 0) TiffError("LZW too few codes.");
            ShiftInByte();
        }
        return (bit_buffer >> bit_count) & code_mask;
    }

    // Makes entry next_code: the previous string followed by `last`.
    void MakeEntry(uint8_t last) {
        prefix[next_code] = static_cast<uint16_t>(prev_code);
        suffix[next_code] = last;
        length[next_code] = static_cast<uint16_t>(length[prev_code] + 1);
    }

    // Counts the entry just made. The width grows one code early: once
    // next_code reaches 511, 1023 and 2047.
    void CountEntry() {
        ++next_code;
        if (next_code == code_mask && code_width < 12) {
            ++code_width;
            code_mask = 2 * code_mask + 1;
        }
    }
};

LzwState lzw;

LzwState Load() {
    LzwState s = lzw;
    s.remaining = remaining;
    s.in = cursor;
    s.in_limit = limit;
    return s;
}

void Save(const LzwState& s) {
    lzw = s;
    remaining = s.remaining;
    cursor = s.in;
}

void LzwStart(uint32_t offset, uint32_t byte_count) {
    StartStrip(offset, byte_count);
    lzw = LzwState();
    pending = 0;
    std::fill(length, length + 256, uint16_t{1});
}

void LzwRead(uint8_t* destination, size_t count) {
    if (pending > 0) {
        size_t take = std::min(count, pending);
        std::memcpy(destination, held + (held_length - pending), take);
        pending -= take;
        destination += take;
        count -= take;
    }
    LzwState s = Load();
    while (count > 0) {
        unsigned code = s.LzwCode();
        if (code == kEndCode) TiffError("LZW unexpected end of code.");
        if (code == kClearCode) {
            // next_code keeps its value until the first code after the clear.
            s.code_width = 9;
            s.code_mask = 511;
            s.prev_code = kClearCode;
            continue;
        }
        if (s.prev_code == kClearCode) {
            if (code >= 256) TiffError("LZW bad code after clear code.");
            s.next_code = kFirstEntry;
            s.first_byte = static_cast<uint8_t>(code);
            s.prev_code = code;
            *destination++ = s.first_byte;
            --count;
            continue;
        }
        if (s.next_code == kCodeLimit) TiffError("LZW missing clear code.");
        if (code > s.next_code) TiffError("LZW bad code.");
        if (code < 256) { // a single byte: the common case, kept short
            s.first_byte = static_cast<uint8_t>(code);
            s.MakeEntry(s.first_byte);
            s.CountEntry();
            s.prev_code = code;
            *destination++ = s.first_byte;
            --count;
            continue;
        }
        // The new entry is the previous string followed by the first byte of
        // this one. A code equal to next_code is that very entry: its first
        // byte is the previous string's, so the entry can be made before the
        // string is spelt out.
        bool defining = code == s.next_code;
        if (defining) s.MakeEntry(s.first_byte);
        size_t string_length = length[code];
        uint8_t* out = string_length <= count ? destination : held;
        // Walk the chain from the last byte back to the first.
        uint8_t* p = out + string_length;
        unsigned walk = code;
        while (walk >= kFirstEntry) {
            *--p = suffix[walk];
            walk = prefix[walk];
        }
        *--p = static_cast<uint8_t>(walk);
        s.first_byte = static_cast<uint8_t>(walk);
        if (!defining) s.MakeEntry(s.first_byte);
        s.CountEntry();
        s.prev_code = code;
        if (out == destination) {
            destination += string_length;
            count -= string_length;
        } else {
            std::memcpy(destination, held, count);
            held_length = string_length;
            pending = string_length - count;
            count = 0;
        }
    }
    Save(s);
}

void LzwEnd() {
    if (pending > 0) {
        TiffWarning("LZW too many data");
        return;
    }
    // Take in the bits of one more code, as far as the strip has them.
    LzwState s = Load();
    s.bit_count -= static_cast<int32_t>(s.code_width);
    while (s.bit_count < 0 && s.remaining > 0) s.ShiftInByte();
    Save(s);
    if (s.remaining > 0) {
        TiffWarning("LZW too many code");
        return;
    }
    // The strip is used up: it should have ended with the end code, in the
    // current width or one bit narrower (as writers that switch width late
    // leave it).
    uint32_t bits = s.bit_buffer;
    int32_t count = s.bit_count;
    if (count >= 0 && ((bits >> count) & s.code_mask) == kEndCode) return;
    if (count >= -1 && ((bits >> (count + 1)) & (s.code_mask >> 1)) == kEndCode) return;
    TiffWarning("LZW missing end of code");
}

// Every code takes at least 9 bits, and the k-th code after a clear (counting
// from 1) spells at most k bytes, because each code adds one entry that is
// one byte longer than the previous string; no string is longer than 3839.
uint64_t LzwMaxOutput(uint64_t input) {
    uint64_t codes = input * 8 / 9;
    if (codes <= 2 * kLongestString) return codes * (codes + 1) / 2;
    return kLongestString * codes;
}

// ---- Deflate ------------------------------------------------------------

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
    if (remaining == 0) return false;
    if (cursor == limit) RequireByte();
    size_t take = std::min(static_cast<size_t>(remaining), static_cast<size_t>(limit - cursor));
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
    remaining -= static_cast<uint32_t>(take);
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
    else if (remaining != 0 || zip.avail_in != 0)
        TiffWarning("deflate too many code");
}

// Deflate's densest code is a match of 258 bytes in two bits (a one-bit
// length code and a one-bit distance code).
uint64_t DeflateMaxOutput(uint64_t input) {
    return 1032 * input;
}

} // namespace

const StripDecoder kUncompressed = {StartStrip, RawRead, RawEnd, RawMaxOutput};
const StripDecoder kLzw = {LzwStart, LzwRead, LzwEnd, LzwMaxOutput};
const StripDecoder kPackBits = {PackBitsStart, PackBitsRead, PackBitsEnd, PackBitsMaxOutput};
const StripDecoder kDeflate = {DeflateStart, DeflateRead, DeflateEnd, DeflateMaxOutput};

void UndoDifferencing(uint16_t* row, size_t width, unsigned mask) {
    for (size_t j = 1; j < width; ++j) row[j] = static_cast<uint16_t>((row[j - 1] + row[j]) & mask);
}

} // namespace tiff
