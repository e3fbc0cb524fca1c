// The two implementations behind FFT and FFTColumns, reachable one by one
// so that tests can check each on any machine that runs it. Not for tools.
#pragma once

#include <cstddef>

#include "common/fft.h"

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

// Lengths from kFastMinimum up only.
void Fast(int n, const Cmplx* table, Cmplx* data, int sign);
void FastColumns(int n, const Cmplx* table, Cmplx* grid, size_t row_stride, int columns, int sign);

} // namespace fft_paths
