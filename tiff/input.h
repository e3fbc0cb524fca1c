// The byte source under the TIFF reader: the open file, read through a block
// buffer of our own so that the many small seeks of a directory walk and the
// move from one strip to the next stay inside memory when they can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tiff {

// Takes the stream over; the read position starts where the stream stands.
void AttachStream(FILE* stream);
// True while a stream is attached.
bool StreamAttached();
// Closes the stream; returns the status of fclose (0 when clean).
int DetachStream();

// Size of the file in bytes, or UINT64_MAX when the stream cannot tell.
uint64_t FileSize();
// True if `count` bytes from the current position lie inside the file
// (always true when the size is unknown).
bool BytesAvailable(uint64_t count);

// Absolute position of the next byte to be read.
uint64_t Position();
// Moves the read position. Seeking past the end is allowed: the next read
// then finds no byte.
void Seek(uint64_t position);

// Refills the buffer at the current position; false at the end of the file.
bool Refill();

// The buffered bytes not yet taken: [cursor, limit). Decoders take several
// at once by advancing cursor.
extern const uint8_t* cursor;
extern const uint8_t* limit;

// Makes at least one byte available; a read past the end of the file is
// fatal ("unexpected end of file.").
void RequireByte();

// The next byte of the file.
inline uint8_t FileByte() {
    if (cursor == limit) RequireByte();
    return *cursor++;
}

// Copies up to `count` bytes straight from the file; returns how many there
// were (fewer only at the end of the file).
size_t ReadRaw(uint8_t* destination, size_t count);

// The fill-order map every strip byte passes through: identity for FillOrder
// 1, bit reversal for FillOrder 2.
extern uint8_t fill_map[256];
extern bool fill_reversed;
void SetFillOrder(bool reversed);

} // namespace tiff
