// The portable transform: the textbook radix-2 decimation in time, a
// bit-reversal reordering and then log2(n) butterfly stages with one root
// per group offset. The reference that the fast paths are checked against,
// and the transform wherever they do not run.
#include <cstddef>
#include <utility>

#include "fft/paths.h"

namespace fft_paths {

// The textbook algorithm on row segments: element k of the sequence is the
// segment of `columns` values at grid + k * row_stride.
void PortableColumns(int n, const Cmplx* table, Cmplx* grid, size_t row_stride, int columns,
                     int sign) {
    const size_t len = static_cast<size_t>(n);
    const size_t cols = static_cast<size_t>(columns);
    for (size_t i = 1; i + 1 < len; ++i) {
        size_t j = Reversed(i, len);
        if (i < j)
            for (size_t c = 0; c < cols; ++c)
                std::swap(grid[i * row_stride + c], grid[j * row_stride + c]);
    }
    for (size_t m = 1; m < len; m *= 2) {
        const size_t stride = len / m;
        for (size_t j = 0; j < m; ++j) {
            Cmplx w = table[j * stride];
            if (sign < 0) w.im = -w.im;
            for (size_t g = j; g < len; g += 2 * m) {
                Cmplx* a = grid + g * row_stride;
                Cmplx* b = grid + (g + m) * row_stride;
                for (size_t c = 0; c < cols; ++c) {
                    Cmplx t = {w.re * b[c].re - w.im * b[c].im, w.re * b[c].im + w.im * b[c].re};
                    b[c] = {a[c].re - t.re, a[c].im - t.im};
                    a[c] = {a[c].re + t.re, a[c].im + t.im};
                }
            }
        }
    }
}

void Portable(int n, const Cmplx* table, Cmplx* data, int sign) {
    PortableColumns(n, table, data, 1, 1, sign);
}

} // namespace fft_paths
