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

static_assert(sizeof(double) == 8, "samples are IEEE-754 binary64");

bool ReadHeaderLine(FILE* in, char* line, size_t size) {
    if (size == 0) return false;
    size_t length = 0;
    int c;
    while ((c = std::getc(in)) != EOF) {
        if (length + 1 < size) line[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[length] = '\0';
    return length > 0 || c != EOF;
}

int ParseHeaderInts(const char* line, int* values, int max) {
    const char* p = line;
    int count = 0;
    while (count < max) {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        if (!std::isdigit(static_cast<unsigned char>(*p))) break;
        // Accumulate as a negative number: its range reaches INT_MIN.
        long long value = 0;
        bool fits = true;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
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
        const size_t want = std::min(count, std::max(got * 2, kFirstBlock));
        if (samples.size() < want) samples.resize(want);
        const size_t n = ReadDoubles(in, samples.data() + got, want - got);
        got += n;
        if (got < want) break;
    }
    return got;
}

double* ReadDoublesBlock(FILE* in, size_t count, bool* no_memory) {
    *no_memory = false;
    size_t bytes;
    unsigned long long left;
    if (!CheckedMul(count, sizeof(double), &bytes)) return nullptr; // more than any stream holds
    if (BytesLeft(in, &left) && left >= bytes) {
        double* block = static_cast<double*>(AllocateLarge(bytes));
        if (!block) *no_memory = true;
        if (block && ReadDoubles(in, block, count) == count) return block;
        std::free(block);
        return nullptr;
    }
    // Doubling by realloc: the C library moves large blocks by remapping
    // their pages rather than copying them.
    double* block = nullptr;
    size_t got = 0;
    while (got < count) {
        const size_t want = std::min(count, std::max(got * 2, size_t{1} << 16));
        double* grown = static_cast<double*>(std::realloc(block, want * sizeof(double)));
        if (!grown) *no_memory = true;
        if (grown) block = grown;
        if (!grown || ReadDoubles(in, block + got, want - got) != want - got) {
            std::free(block);
            return nullptr;
        }
        got = want;
    }
    return block;
}

bool WriteDoubles(FILE* out, const double* samples, size_t count) {
    return WriteLittleEndian(out, samples, count);
}

bool WriteXpHeader(FILE* out, int width, int height, int count) {
    return std::fprintf(out, "%d\t%d\t%d\n", width, height, count) > 0;
}

bool WriteArrayHeader(FILE* out, int columns, int rows) {
    return std::fprintf(out, "%d\t%d\n", columns, rows) > 0;
}
