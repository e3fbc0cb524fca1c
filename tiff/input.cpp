/*
 * Implements the byte source: an attached stdio stream read through one 64 KiB buffer that holds a
 * window of absolute file positions, with cursor and limit marking the bytes not yet taken. Seek
 * moves the cursor within that window when it can; otherwise it empties the buffer at the new
 * position. Refill seeks the stream only when the tracked stream position differs from the read
 * position. AttachStream must run before any read, and DetachStream empties the buffer.
 * SetFillOrder builds the byte map that decoders apply to strip bytes.
 */
#include "tiff/input.h"

#include <sys/types.h>

#include <cstdint>
#include <cstring>

#include "tiff/tiff.h"

namespace tiff {

const uint8_t* cursor = nullptr;
const uint8_t* limit = nullptr;
uint8_t fill_map[256];
bool fill_reversed = false;

namespace {

FILE* stream = nullptr;
// UINT64_MAX marks an unknown size, which makes BytesAvailable accept any count.
uint64_t file_size = UINT64_MAX;
// The buffer holds the file bytes [buffer_start, buffer_start + buffer_length).
uint8_t buffer[1 << 16];
uint64_t buffer_start = 0;
size_t buffer_length = 0;
// Where the stream itself stands, when known; a refill elsewhere seeks first.
uint64_t stream_position = 0;
bool stream_position_known = false;

// Leaves cursor == limit, so the next read refills at `position`.
void ForgetBuffer(uint64_t position) {
    buffer_start = position;
    buffer_length = 0;
    cursor = limit = buffer;
}

} // namespace

void AttachStream(FILE* new_stream) {
    stream = new_stream;
    // Our own buffer does the buffering; stdio's would only copy twice.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    off_t start = ftello(stream);
    stream_position_known = start >= 0;
    stream_position = stream_position_known ? static_cast<uint64_t>(start) : 0;
    file_size = UINT64_MAX;
    // The size is measured only when the start is known and can be restored; a failed restore
    // leaves the position unknown, so Refill seeks first.
    if (stream_position_known && fseeko(stream, 0, SEEK_END) == 0) {
        off_t end = ftello(stream);
        if (end >= 0) file_size = static_cast<uint64_t>(end);
        stream_position_known = fseeko(stream, start, SEEK_SET) == 0;
    }
    ForgetBuffer(stream_position);
}

bool StreamAttached() {
    return stream != nullptr;
}

int DetachStream() {
    int status = std::fclose(stream);
    stream = nullptr;
    ForgetBuffer(0);
    return status;
}

uint64_t FileSize() {
    return file_size;
}

bool BytesAvailable(uint64_t count) {
    uint64_t position = Position();
    // position <= file_size is tested first so the subtraction cannot wrap; with size 100 and
    // position 90, a count of 10 passes and 11 fails.
    return file_size == UINT64_MAX || (position <= file_size && count <= file_size - position);
}

uint64_t Position() {
    return buffer_start + static_cast<uint64_t>(cursor - buffer);
}

void Seek(uint64_t position) {
    // Inclusive bound: a position just past the buffered bytes keeps the buffer with cursor ==
    // limit.
    if (position >= buffer_start && position - buffer_start <= buffer_length)
        cursor = buffer + (position - buffer_start);
    else
        ForgetBuffer(position);
}

bool Refill() {
    uint64_t position = Position();
    if (!stream_position_known || stream_position != position) {
        // A position above INT64_MAX does not fit off_t and counts as a failed seek.
        stream_position_known =
            position <= INT64_MAX && fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
        if (!stream_position_known) {
            ForgetBuffer(position);
            return false;
        }
        stream_position = position;
    }
    size_t got = std::fread(buffer, 1, sizeof buffer, stream);
    stream_position += got;
    buffer_start = position;
    buffer_length = got;
    cursor = buffer;
    limit = buffer + got;
    return got > 0;
}

void RequireByte() {
    if (!Refill()) TiffError("unexpected end of file.");
}

size_t ReadRaw(uint8_t* destination, size_t count) {
    size_t done = 0;
    while (done < count) {
        if (cursor == limit && !Refill()) break;
        size_t take = static_cast<size_t>(limit - cursor);
        if (take > count - done) take = count - done;
        std::memcpy(destination + done, cursor, take);
        cursor += take;
        done += take;
    }
    return done;
}

void SetFillOrder(bool reversed) {
    fill_reversed = reversed;
    for (int byte = 0; byte < 256; ++byte) {
        int mapped = byte;
        if (reversed) {
            mapped = 0;
            // Bit `bit` moves to bit 7 - bit: 0x01 becomes 0x80, and 0x03 becomes 0xC0.
            for (int bit = 0; bit < 8; ++bit)
                if (byte & (1 << bit)) mapped |= 0x80 >> bit;
        }
        fill_map[byte] = static_cast<uint8_t>(mapped);
    }
}

} // namespace tiff
