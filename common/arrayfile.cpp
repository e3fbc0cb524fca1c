/*
 * Reads and writes array and stack files. ReadStackHeader reads one bounded text line with
 * ReadHeaderLine, then parses its integers with ParseHeaderInts. Every sample reader builds on
 * ReadDoubles: into a caller's buffer, into a vector that grows as data arrives, into a scratch
 * buffer that is thrown away, or into one allocated block whose size is set by the bytes a regular
 * file still holds. The writers print the header with fprintf, then the samples in little-endian
 * order.
 */
#include "common/arrayfile.h"

#include "common/checked.h"
#include "common/largeblock.h"
#include "common/littleendian.h"
#include "common/stream.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/largeblock.h"

static_assert(sizeof(double) == 8, "samples are IEEE-754 binary64");

bool ReadHeaderLine(FILE* in, char* line, size_t size) {
    if (size == 0) return false;
    size_t length = 0;
    int c = EOF;
    // Stops after size - 1 bytes, which leaves room for the NUL, or just after a newline, which is
    // kept in the line.
    while (length + 1 < size && (c = std::getc(in)) != EOF) {
        line[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[length] = '\0';
    // This branch is reached only when the buffer filled up without a newline.
    if (length + 1 == size && c != '\n') {
        // The buffer is full: only a newline right after it ends the line.
        c = std::getc(in);
        if (c != '\n' && c != EOF) {
            std::ungetc(c, in);
            return false;
        }
    }
    // An empty stream yields an empty line and false.
    return length > 0;
}

int ParseHeaderInts(const char* line, int* values, int max) {
    const char* p = line;
    int count = 0;
    while (count < max) {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        bool negative = false;
        // A sign must be followed directly by a digit; "-" alone or "+-5" ends the parse there.
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        if (!std::isdigit(static_cast<unsigned char>(*p))) break;
        // Accumulate as a negative number: its range reaches INT_MIN.
        long long value = 0;
        bool fits = true;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
            // Once a value overflows it stops changing, but its remaining digits are still
            // skipped. "2147483648" reaches -2147483648, still fits, and is negated to a value
            // above INT_MAX, so the result is 0; "-2147483648" is kept as INT_MIN.
            if (fits) value = value * 10 - (*p - '0');
            if (value < static_cast<long long>(INT_MIN)) fits = false;
        }
        if (!negative) value = -value;
        if (!fits || value > INT_MAX) return 0;
        values[count++] = static_cast<int>(value);
    }
    return count;
}

bool ReadStackHeader(FILE* in, int size[3], int required) {
    char header[2048];
    // Parsing may fill some of size[] before the checks fail, so on false its contents are not to
    // be relied on.
    return ReadHeaderLine(in, header, sizeof header) &&
           ParseHeaderInts(header, size, 3) >= required && size[0] > 0 && size[1] > 0 &&
           size[2] > 0;
}

size_t ReadDoubles(FILE* in, double* samples, size_t count) {
    return ReadLittleEndian(in, samples, count);
}

size_t ReadDoublesGrowing(FILE* in, std::vector<double>& samples, size_t count) {
    constexpr size_t kFirstBlock = size_t{1} << 16;
    size_t got = 0;
    while (got < count) {
        // The vector doubles, starting from 65536, and is capped at count. With count 200000 the
        // targets are 65536, 131072, then 200000.
        const size_t want = std::min(count, std::max(got * 2, kFirstBlock));
        if (samples.size() < want) samples.resize(want);
        const size_t n = ReadDoubles(in, samples.data() + got, want - got);
        got += n;
        // A read that falls short of the target means the stream ended, so growth stops.
        if (got < want) break;
    }
    return got;
}

bool SkipDoubles(FILE* in, uint64_t count) {
    // The scratch buffer is shared by every call and is never read; it only soaks up data in
    // chunks of up to 8192 samples.
    static double scrap[1 << 13];
    while (count > 0) {
        const size_t want =
            count < std::size(scrap) ? static_cast<size_t>(count) : std::size(scrap);
        if (ReadDoubles(in, scrap, want) != want) return false;
        count -= want;
    }
    return true;
}

namespace {

// Frees the partial block, sets the caller's pointer to null, and returns the given reason.
BlockRead Fail(double* block, BlockRead why, double** out) {
    std::free(block);
    *out = nullptr;
    return why;
}

} // namespace

BlockRead ReadSampleBlock(FILE* in, size_t count, double** out) {
    *out = nullptr;
    // Guards the byte count count * sizeof(double) against overflow.
    if (count > SIZE_MAX / sizeof(double)) return BlockRead::kNoMemory;
    unsigned long long left;
    const bool regular = BytesLeft(in, &left);
    if (regular && left / sizeof(double) < count) return BlockRead::kShort;
    // A regular file holds the samples: one block. A stream: start small and
    // double as the samples arrive.
    constexpr size_t kFirstGrowth = size_t{1} << 17;
    // For a stream with count 1000000 the capacity runs 131072, 262144, 524288, then jumps to
    // 1000000, since only 475712 more samples are needed.
    size_t capacity = regular || count < kFirstGrowth ? count : kFirstGrowth;
    double* block =
        static_cast<double*>(AllocateLarge(std::max<size_t>(capacity, 1) * sizeof(double)));
    if (!block) return BlockRead::kNoMemory;
    size_t filled = 0;
    for (;;) {
        const size_t got = ReadDoubles(in, block + filled, capacity - filled);
        filled += got;
        if (filled == count) break;
        // A read that stops short of capacity means the input ended before count samples arrived.
        if (filled < capacity) return Fail(block, BlockRead::kShort, out);
        capacity = count - capacity < capacity ? count : 2 * capacity;
        double* grown = static_cast<double*>(std::realloc(block, capacity * sizeof(double)));
        if (!grown) return Fail(block, BlockRead::kNoMemory, out);
        block = grown;
    }
    *out = block;
    return BlockRead::kOk;
}

bool WriteDoubles(FILE* out, const double* samples, size_t count) {
    return WriteLittleEndian(out, samples, count);
}

bool WriteXpHeader(FILE* out, int width, int height, int count) {
    // Any positive character count from fprintf counts as success.
    return std::fprintf(out, "%d\t%d\t%d\n", width, height, count) > 0;
}

bool WriteArrayHeader(FILE* out, int columns, int rows) {
    return std::fprintf(out, "%d\t%d\n", columns, rows) > 0;
}
