// The LZW decoder (compression 5): codes of 9 to 12 bits, most significant
// bit first, read in place from the byte source's buffer; strings copied
// from where they already lie in the output.
#include <algorithm>
#include <bit>
#include <cstring>

#include "tiff/decoders.h"
#include "tiff/input.h"
#include "tiff/tiff.h"

namespace tiff {

namespace {

// The strip being decoded is read in spans: the runs of its bytes that lie in
// the byte source's buffer, taken in place.
uint32_t strip_offset = 0;
uint32_t strip_length = 0; // the strip's byte count
uint32_t span_start = 0;   // index in the strip of span_begin
const uint8_t* span_begin = nullptr;
const uint8_t* span_end = nullptr;
bool strip_cut = false; // the file ended before the strip did

// Makes the span start at byte `index` of the strip; false, with an empty
// span there, when the strip has no byte there, or the file has none (then
// strip_cut is set).
bool LoadSpan(uint32_t index) {
    span_start = index;
    span_begin = span_end = nullptr;
    if (index >= strip_length) return false;
    Seek(uint64_t{strip_offset} + index);
    if (cursor == limit && !Refill()) {
        strip_cut = true;
        return false;
    }
    span_begin = cursor;
    span_end = cursor + std::min(static_cast<size_t>(limit - cursor),
                                 static_cast<size_t>(strip_length - index));
    return true;
}

// Codes 0-255 stand for themselves, 256 clears the dictionary, 257 ends the
// data, 258-4095 are dictionary entries. Each entry is the string of its
// prefix code followed by one byte, so the longest string (entry 4095 after
// 3838 entries that each add one byte) has 3839 bytes.
constexpr unsigned kClearCode = 256;
constexpr unsigned kEndCode = 257;
constexpr unsigned kFirstEntry = 258;
constexpr unsigned kCodeLimit = 4096;
constexpr size_t kLongestString = kCodeLimit - kFirstEntry + 1;
// next_code at the start of a strip and after a clear, until the first code:
// that code makes no entry.
constexpr unsigned kAfterClear = kCodeLimit + 1;

// A dictionary entry. Its string is also the `length` bytes of output at
// `position` (counted in bytes handed out since the strip began): the
// previous code's string and the first byte after it. While those bytes lie
// in the buffer being filled, the string is copied from there; otherwise it
// is spelt out from the prefix chain, back to front.
struct LzwEntry {
    uint64_t position;
    uint16_t length;
    uint16_t prefix;
    uint8_t last;
};

LzwEntry entries[kCodeLimit];

// A string that did not fit where it was asked for waits here; its last
// `pending` bytes are still to be handed out.
uint8_t held[kLongestString];
size_t held_length = 0;
size_t pending = 0;

// Writes the string of `code` so that it ends just before `end`; returns its
// first byte.
uint8_t SpellString(unsigned code, uint8_t* end) {
    while (code >= kFirstEntry) {
        *--end = entries[code].last;
        code = entries[code].prefix;
    }
    *--end = static_cast<uint8_t>(code);
    return static_cast<uint8_t>(code);
}

// Copies `count` bytes from `from` to `to`, where from + count <= to. With
// `room` >= count + 7 bytes writable at `to` it moves 8 bytes at a time: the
// bytes past `count` it writes are overwritten later, and every 8 bytes it
// reads were written before it reads them.
void CopyEarlier(uint8_t* to, const uint8_t* from, size_t count, size_t room) {
    if (room < count + 7) {
        std::memcpy(to, from, count);
        return;
    }
    for (size_t i = 0; i < count; i += 8) {
        uint64_t word;
        std::memcpy(&word, from + i, 8);
        std::memcpy(to + i, &word, 8);
    }
}

// The decoder's running state. LzwRead works on a local copy, so that it
// stays in registers while decoded bytes are stored through byte pointers,
// which could otherwise alias it.
struct LzwState {
    // Input bits, the next at the top; `bit_count` of them are taken from
    // [span_begin, in). Bits below them may already hold the bits that
    // follow, as a refill puts them there.
    uint64_t bits = 0;
    unsigned bit_count = 0;
    const uint8_t* in = nullptr;
    unsigned code_width = 9;
    unsigned grow_at = 511; // next_code at which the width grows; 0 at 12 bits
    unsigned next_code = kAfterClear;
    unsigned prev_code = kClearCode;
    unsigned prev_length = 0;
    uint64_t prev_position = 0;
    uint8_t first_byte = 0; // first byte of the previous code's string

    // Tops the bit buffer up to at least 56 bits, 8 bytes at a time inside
    // a span, byte by byte through the fill-order map at its end; ends the
    // process when not even a code is left.
    void RefillBits() {
        if (span_end - in >= 8 && !fill_reversed) {
            uint64_t word;
            std::memcpy(&word, in, 8);
            if constexpr (std::endian::native == std::endian::little)
                word = __builtin_bswap64(word);
            bits |= word >> bit_count;
            in += (63 - bit_count) >> 3;
            bit_count |= 56;
            return;
        }
        while (bit_count <= 56) {
            if (in == span_end) {
                bool loaded = LoadSpan(span_start + static_cast<uint32_t>(span_end - span_begin));
                in = span_begin;
                if (!loaded) break;
            }
            bits |= uint64_t{fill_map[*in++]} << (56 - bit_count);
            bit_count += 8;
        }
        if (bit_count < code_width)
            TiffError(strip_cut ? "unexpected end of file." : "LZW too few codes.");
    }

    // The next code, most significant bit first.
    unsigned NextCode() {
        if (bit_count < code_width) RefillBits();
        unsigned code = static_cast<unsigned>(bits >> (64 - code_width));
        bits <<= code_width;
        bit_count -= code_width;
        return code;
    }

    // Makes entry next_code: the previous string followed by `last`.
    LzwEntry& MakeEntry(uint8_t last) {
        LzwEntry& made = entries[next_code];
        made.position = prev_position;
        made.length = static_cast<uint16_t>(prev_length + 1);
        made.prefix = static_cast<uint16_t>(prev_code);
        made.last = last;
        return made;
    }

    // Hands out the single byte `code` at buffer[at], output position
    // origin + at; it is the previous string from then on.
    void PutByte(unsigned code, uint8_t* buffer, uint64_t origin, size_t at) {
        prev_code = code;
        prev_length = 1;
        prev_position = origin + at;
        first_byte = static_cast<uint8_t>(code);
        buffer[at] = first_byte;
    }

    // Counts the entry just made. The width grows one code early: once
    // next_code reaches 511, 1023 and 2047.
    void CountEntry() {
        if (++next_code == grow_at) {
            ++code_width;
            grow_at = code_width < 12 ? (1u << code_width) - 1 : 0;
        }
    }
};

LzwState lzw;

// Rows are decoded into `recent` and copied out, so that strings that lie in
// earlier rows of the strip can be copied too. When it runs full, its last
// kRecentKept bytes move to its front. Requests larger than kRecentRequest
// are decoded straight into the caller's buffer.
constexpr size_t kRecentSize = size_t{1} << 19;
constexpr size_t kRecentKept = size_t{1} << 16;
constexpr size_t kRecentRequest = kRecentSize - kRecentKept;
uint8_t recent[kRecentSize];
uint64_t recent_origin = 0; // output position of recent[0]
size_t recent_fill = 0;     // bytes of the recent in use

void LzwStart(uint32_t offset, uint32_t byte_count) {
    strip_offset = offset;
    strip_length = byte_count;
    strip_cut = false;
    LoadSpan(0);
    lzw = LzwState();
    lzw.in = span_begin;
    pending = 0;
    recent_origin = 0;
    recent_fill = 0;
}

// Decodes output bytes into buffer[at, end), where buffer[0] stands at
// position `origin` of the strip's output; bytes from `end` up to
// `writable` may be overwritten. Strings at positions before `origin` are
// spelt out from their chains.
void LzwFill(uint8_t* buffer, uint64_t origin, size_t at, size_t end, size_t writable) {
    if (pending > 0) {
        size_t take = std::min(end - at, pending);
        std::memcpy(buffer + at, held + (held_length - pending), take);
        pending -= take;
        at += take;
    }
    LzwState s = lzw;
    while (at < end) {
        unsigned code = s.NextCode();
        if (code < 256 && s.next_code < kCodeLimit) { // a single byte: the common case, kept short
            s.MakeEntry(static_cast<uint8_t>(code));
            s.CountEntry();
            s.PutByte(code, buffer, origin, at++);
            continue;
        }
        if (code == kEndCode) TiffError("LZW unexpected end of code.");
        if (code == kClearCode) {
            s.code_width = 9;
            s.grow_at = 511;
            s.next_code = kAfterClear;
            continue;
        }
        if (s.next_code == kAfterClear) {
            if (code >= 256) TiffError("LZW bad code after clear code.");
            s.next_code = kFirstEntry;
            s.PutByte(code, buffer, origin, at++);
            continue;
        }
        if (s.next_code == kCodeLimit) TiffError("LZW missing clear code.");
        if (code > s.next_code) TiffError("LZW bad code.");
        // The new entry is the previous string followed by the first byte of
        // this one. A code equal to next_code is that very entry: its first
        // byte is the previous string's, so the entry can be made before the
        // string is spelt out.
        bool defining = code == s.next_code;
        LzwEntry& made = s.MakeEntry(s.first_byte);
        const LzwEntry& entry = entries[code];
        size_t length = entry.length;
        uint8_t* out = buffer + at;
        size_t room = end - at;
        uint8_t first;
        if (length > room) {
            first = SpellString(code, held + length);
            std::memcpy(out, held, room);
            held_length = length;
            pending = length - room;
        } else if (entry.position < origin) {
            first = SpellString(code, out + length);
        } else if (defining) {
            // The previous string ends right here: copy it and repeat its
            // first byte.
            CopyEarlier(out, out - (length - 1), length - 1, writable - at);
            out[length - 1] = s.first_byte;
            first = s.first_byte;
        } else {
            CopyEarlier(out, buffer + (entry.position - origin), length, writable - at);
            first = out[0];
        }
        made.last = first;
        s.CountEntry();
        s.prev_code = code;
        s.prev_length = static_cast<unsigned>(length);
        s.prev_position = origin + at;
        s.first_byte = first;
        at += std::min(length, room);
    }
    lzw = s;
}

void LzwRead(uint8_t* destination, size_t count) {
    if (count > kRecentRequest) {
        uint64_t origin = recent_origin + recent_fill;
        LzwFill(destination, origin, 0, count, count);
        recent_origin = origin + count;
        recent_fill = 0;
        return;
    }
    if (count > kRecentSize - recent_fill) {
        size_t dropped = recent_fill - kRecentKept;
        std::memmove(recent, recent + dropped, kRecentKept);
        recent_origin += dropped;
        recent_fill = kRecentKept;
    }
    LzwFill(recent, recent_origin, recent_fill, recent_fill + count, kRecentSize);
    std::memcpy(destination, recent + recent_fill, count);
    recent_fill += count;
}

void LzwEnd() {
    if (pending > 0) {
        TiffWarning("LZW too many data");
        return;
    }
    // Take in the bits of one more code, as far as the strip has them: the
    // bytes that reaches must lie inside the file. They are read again from
    // the byte at bit `used` on (at most 3 bytes: 7 + 12 bits).
    uint64_t used =
        8 * (uint64_t{span_start} + static_cast<uint64_t>(lzw.in - span_begin)) - lzw.bit_count;
    unsigned width = lzw.code_width;
    uint64_t wanted = used + width;
    uint64_t taken = std::min<uint64_t>((wanted + 7) / 8, strip_length);
    uint64_t first = used / 8;
    Seek(strip_offset + first);
    uint32_t tail = 0; // bytes [first, taken), from the top
    for (uint64_t i = first; i < taken; ++i)
        tail |= uint32_t{fill_map[FileByte()]} << (24 - 8 * (i - first));
    if (taken < strip_length) {
        TiffWarning("LZW too many code");
        return;
    }
    // The strip is used up: it should have ended with the end code, in the
    // current width or one bit narrower (as writers that switch width late
    // leave it).
    uint64_t strip_bits = 8 * taken;
    uint32_t code_bits = tail << (used % 8);
    if (wanted <= strip_bits && code_bits >> (32 - width) == kEndCode) return;
    if (wanted - 1 <= strip_bits && code_bits >> (33 - width) == kEndCode) return;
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

} // namespace

const StripDecoder kLzw = {LzwStart, LzwRead, LzwEnd, LzwMaxOutput};

} // namespace tiff
