// XP stacks and array files: one text header line ("W\tH\tN\n" or "C\tR\n"),
// then the samples as little-endian IEEE-754 doubles, row by row. Readers
// consume the stream front to back, so standard input works as a source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// Reads the header line: everything up to and including the first '\n', or
// to the end of the stream, into `line` (NUL-terminated). A line that does
// not end within size - 1 bytes (a '\n' right after them is consumed and
// dropped) is no header: reading stops there and the result is false, so
// that a stream without a newline is never read to its end. Also false if
// the stream ended before any byte was read.
bool ReadHeaderLine(FILE* in, char* line, size_t size);

// Parses up to `max` whitespace-separated decimal integers with an optional
// sign from the start of `line`, as "%d %d %d" would; text after the last
// number wanted is ignored. Returns how many numbers were obtained, or 0 if
// one of them does not fit in an int: a header claiming such a size is
// unreadable rather than a shorter header.
int ParseHeaderInts(const char* line, int* values, int max);

// Reads the header line of a stack (2048-byte buffer) into `size`: W, H and
// N. At least `required` numbers (2 or 3) must be present, and all three
// positive; a missing third number keeps the value the caller put in
// size[2]. Returns false for a header that does not describe a stack.
bool ReadStackHeader(FILE* in, int size[3], int required);

// Reads up to `count` samples into `samples`; returns how many whole samples
// were read (a trailing partial sample is consumed but not counted).
size_t ReadDoubles(FILE* in, double* samples, size_t count);

// Reads and drops `count` samples; false if the stream ends first.
bool SkipDoubles(FILE* in, uint64_t count);

// How ReadSampleBlock ended.
enum class BlockRead { kOk, kShort, kNoMemory };

// Reads `count` samples into a block it allocates (released with free()).
// Memory follows the data, never the claim alone: from a regular file the
// bytes left after the current position are checked first (too few gives
// kShort with nothing allocated); from a stream the block grows as the
// samples arrive. On kShort and kNoMemory *block is null.
BlockRead ReadSampleBlock(FILE* in, size_t count, double** block);

// Reads up to `count` samples into `samples`, growing it block by block as
// they arrive, so that a header claiming more data than the stream holds
// costs no more memory than the data actually sent. Returns how many whole
// samples were read; `samples` holds at least that many.
size_t ReadDoublesGrowing(FILE* in, std::vector<double>& samples, size_t count);

// Writes `count` samples; returns false if the stream did not take them all.
bool WriteDoubles(FILE* out, const double* samples, size_t count);

// Header lines as the writers print them: "%d\t%d\t%d\n" and "%d\t%d\n".
bool WriteXpHeader(FILE* out, int width, int height, int count);
bool WriteArrayHeader(FILE* out, int columns, int rows);
