// Blocks of little-endian numbers in files (doubles of XP and array files,
// 16-bit HIS samples): read and written as they are on a little-endian host,
// byte-swapped through a small buffer on a big-endian one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace little_endian {

template <typename T> void SwapEach(T* values, size_t count) {
    static_assert(sizeof(T) == 2 || sizeof(T) == 8, "16-bit samples or doubles");
    for (size_t i = 0; i < count; ++i) {
        if constexpr (sizeof(T) == 8) {
            uint64_t bits;
            std::memcpy(&bits, &values[i], 8);
            bits = __builtin_bswap64(bits);
            std::memcpy(&values[i], &bits, 8);
        } else {
            uint16_t bits;
            std::memcpy(&bits, &values[i], 2);
            bits = __builtin_bswap16(bits);
            std::memcpy(&values[i], &bits, 2);
        }
    }
}

} // namespace little_endian

// Reads up to `count` values; returns how many whole values were read (a
// trailing partial value is consumed but not counted).
template <typename T> size_t ReadLittleEndian(FILE* in, T* values, size_t count) {
    size_t got = std::fread(values, sizeof(T), count, in);
    if constexpr (std::endian::native == std::endian::big) little_endian::SwapEach(values, got);
    return got;
}

// Writes `count` values; returns false if the stream did not take them all.
template <typename T> bool WriteLittleEndian(FILE* out, const T* values, size_t count) {
    if constexpr (std::endian::native == std::endian::big) {
        constexpr size_t kBlock = 4096 / sizeof(T);
        T block[kBlock];
        while (count > 0) {
            size_t n = count < kBlock ? count : kBlock;
            std::memcpy(block, values, n * sizeof(T));
            little_endian::SwapEach(block, n);
            if (std::fwrite(block, sizeof(T), n, out) != n) return false;
            values += n;
            count -= n;
        }
        return true;
    }
    return std::fwrite(values, sizeof(T), count, out) == count;
}
