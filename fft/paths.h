// The two implementations behind FFT and FFTColumns: the portable reference
// (portable.cpp) and the fast path for x86-64 with AVX2 and FMA (fast.cpp,
// fast_columns.cpp). fft.cpp chooses between them; the tests reach each one
// through this header so that both are checked on any machine that runs
// them. It is internal to the FFT library: tools include fft/fft.h only.
#pragma once

#include <cstddef>

#include "common/cpu.h"
#include "fft/fft.h"

namespace fft_paths {

// Shortest length the fast implementation handles; shorter ones take the
// portable one.
constexpr int kFastMinimum = 16;

// Whether this processor runs the fast implementation (x86-64 with AVX2 and
// FMA); when it does not, Fast and FastColumns are the portable ones.
bool FastAvailable();

void Portable(int n, const Cmplx* table, Cmplx* data, int sign);
void PortableColumns(int n, const Cmplx* table, Cmplx* grid, size_t row_stride, int columns,
                     int sign);

// Bit-reversal index arithmetic that both implementations use.
// Steps r, the bit-reversed image of i over the bits below n, to the image
// of i + 1: an increment that carries from the top bit down.
inline size_t NextReversed(size_t r, size_t n) {
    size_t bit = n / 2;
    while (r & bit) {
        r ^= bit;
        bit /= 2;
    }
    return r | bit;
}

// Bit-reversed image of i over the bits below n.
inline size_t Reversed(size_t i, size_t n) {
    size_t r = 0;
    for (size_t bit = n / 2; bit > 0; bit /= 2, i /= 2)
        if (i & 1) r |= bit;
    return r;
}

// Lengths from kFastMinimum up only.
void Fast(int n, const Cmplx* table, Cmplx* data, int sign);
void FastColumns(int n, const Cmplx* table, Cmplx* grid, size_t row_stride, int columns, int sign);

} // namespace fft_paths
