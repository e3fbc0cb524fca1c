#include "common/region.h"

#include "common/args.h"
#include "common/error.h"

Region ParseRegion(char* const* numbers, int count, uint64_t columns, uint64_t rows) {
    // Signed and wide: a negative bound, and the last column of a frame
    // without columns, stay what they are.
    const long long width = static_cast<long long>(columns), height = static_cast<long long>(rows);
    long long h1 = 0, v1 = 0, h2 = width - 1, v2 = height - 1;
    if (count == 2) {
        v1 = ArgInt(numbers[0]);
        v2 = ArgInt(numbers[1]);
    } else if (count == 4) {
        h1 = ArgInt(numbers[0]), v1 = ArgInt(numbers[1]);
        h2 = ArgInt(numbers[2]), v2 = ArgInt(numbers[3]);
    }
    if (h1 < 0 || h1 > h2 || h2 >= width || v1 < 0 || v1 > v2 || v2 >= height)
        Error("bad image area.");
    return {static_cast<uint64_t>(h1), static_cast<uint64_t>(v1), static_cast<uint64_t>(h2),
            static_cast<uint64_t>(v2)};
}
