#include "tiff/input.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tiff/tiff.h"

namespace tiff {

const uint8_t* cursor = nullptr;
const uint8_t* limit = nullptr;
uint8_t fill_map[256];
bool fill_reversed = false;

namespace {

FILE* stream = nullptr;
uint64_t file_size = UINT64_MAX;
// The buffer holds the file bytes [buffer_start, buffer_start + buffer_length).
uint8_t buffer[1 << 16];
uint64_t buffer_start = 0;
size_t buffer_length = 0;
// Where the stream itself stands, when known; a refill elsewhere seeks first.
uint64_t stream_position = 0;
bool stream_position_known = false;

// Runs of bytes longer than the buffer, for ViewBytes; released with the
// stream.
uint8_t* block = nullptr;
size_t block_capacity = 0;

void ReleaseBlock() {
    std::free(block);
    block = nullptr;
    block_capacity = 0;
}

// Grows the block to `capacity` bytes, keeping what it holds.
void GrowBlock(size_t capacity) {
    void* grown = std::realloc(block, capacity);
    if (!grown) TiffError("no allocatable memory for strip.");
    block = static_cast<uint8_t*>(grown);
    block_capacity = capacity;
}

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
    ReleaseBlock();
    return status;
}

uint64_t FileSize() {
    return file_size;
}

bool BytesAvailable(uint64_t count) {
    uint64_t position = Position();
    return file_size == UINT64_MAX || (position <= file_size && count <= file_size - position);
}

uint64_t Position() {
    return buffer_start + static_cast<uint64_t>(cursor - buffer);
}

void Seek(uint64_t position) {
    if (position >= buffer_start && position - buffer_start <= buffer_length)
        cursor = buffer + (position - buffer_start);
    else
        ForgetBuffer(position);
}

// Puts the stream at `position`; false when it cannot go there.
bool PlaceStream(uint64_t position) {
    if (!stream_position_known || stream_position != position) {
        stream_position_known =
            position <= INT64_MAX && fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
        if (!stream_position_known) return false;
        stream_position = position;
    }
    return true;
}

bool Refill() {
    uint64_t position = Position();
    if (!PlaceStream(position)) {
        ForgetBuffer(position);
        return false;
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

const uint8_t* ViewBytes(size_t count, size_t* viewed) {
    if (static_cast<size_t>(limit - cursor) < count) Refill();
    size_t buffered = static_cast<size_t>(limit - cursor);
    if (buffered >= count) {
        const uint8_t* view = cursor;
        cursor += count;
        *viewed = count;
        return view;
    }
    // The buffered bytes, then the rest straight from the stream into the
    // block. The block is sized by what the file holds from here, or where
    // its size is unknown, doubled while bytes keep coming.
    uint64_t position = Position();
    bool sized = file_size != UINT64_MAX;
    uint64_t inside = sized && position < file_size ? file_size - position : 0;
    size_t goal = sized ? static_cast<size_t>(std::min<uint64_t>(count, inside))
                        : std::min(count, std::max(buffered, size_t{1} << 16));
    goal = std::max(goal, buffered);
    size_t got = 0;
    for (;;) {
        if (goal > block_capacity) GrowBlock(goal);
        if (got == 0 && buffered > 0) {
            std::memcpy(block, cursor, buffered);
            got = buffered;
        }
        size_t asked = goal - got, read = 0;
        if (asked > 0 && PlaceStream(position + got)) {
            read = std::fread(block + got, 1, asked, stream);
            stream_position += read;
        }
        got += read;
        if (read < asked || got == count || sized) break;
        goal = count / 2 < goal ? count : 2 * goal;
    }
    ForgetBuffer(position + got);
    *viewed = got;
    return block;
}

void SetFillOrder(bool reversed) {
    fill_reversed = reversed;
    for (int byte = 0; byte < 256; ++byte) {
        int mapped = byte;
        if (reversed) {
            mapped = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (byte & (1 << bit)) mapped |= 0x80 >> bit;
        }
        fill_map[byte] = static_cast<uint8_t>(mapped);
    }
}

} // namespace tiff
