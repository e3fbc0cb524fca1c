// Size arithmetic on untrusted values: every product or sum is checked
// before it is used, never allowed to wrap.
#pragma once

#include <cstddef>
#include <cstdint>

// Stores a * b in *out and returns true, or returns false if it does not fit.
template <typename T> [[nodiscard]] bool CheckedMul(T a, T b, T* out) {
    return !__builtin_mul_overflow(a, b, out);
}

// Stores a + b in *out and returns true, or returns false if it does not fit.
template <typename T> [[nodiscard]] bool CheckedAdd(T a, T b, T* out) {
    return !__builtin_add_overflow(a, b, out);
}

// Product of three non-negative sizes, or false if it does not fit in size_t.
[[nodiscard]] inline bool CheckedMul3(size_t a, size_t b, size_t c, size_t* out) {
    size_t ab;
    return CheckedMul(a, b, &ab) && CheckedMul(ab, c, out);
}
