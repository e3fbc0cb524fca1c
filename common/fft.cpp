// Radix-2 FFT, decimation in time, in place.
#include "common/fft.h"

#include <cmath>
#include <cstdlib>
#include <utility>

int FFTTable(int length, Cmplx** table_out) {
    *table_out = nullptr;
    if (length > (1 << 30)) return 0;
    int n = 1;
    while (n < length) n *= 2;
    Cmplx* table = static_cast<Cmplx*>(malloc(sizeof(Cmplx) * static_cast<size_t>(n)));
    if (!table) return 0;
    const double pi = 3.141592653589793;
    const double step = pi / n;
    for (int k = 0; k < n; ++k) {
        double angle = k * step;
        table[k] = {cos(angle), sin(angle)};
    }
    Cmplx* grown = static_cast<Cmplx*>(realloc(table, sizeof(Cmplx) * 2 * static_cast<size_t>(n)));
    if (!grown) {
        free(table);
        return 0;
    }
    for (int k = 0; k < n; ++k) grown[n + k] = {-grown[k].re, -grown[k].im};
    *table_out = grown;
    return n;
}

Cmplx CmplxMul(double ar, double ai, double br, double bi) {
    return {ar * br - ai * bi, ar * bi + ai * br};
}

namespace {

// Bit-reversed image of i over the bits below n.
size_t Reversed(size_t i, size_t n) {
    size_t r = 0;
    for (size_t bit = n / 2; bit > 0; bit /= 2, i /= 2)
        if (i & 1) r |= bit;
    return r;
}

}  // namespace

void FFT(int n, const Cmplx* table, Cmplx* data, int sign) {
    FFTColumns(n, table, data, 1, 1, sign);
}

void FFTColumns(int n, const Cmplx* table, Cmplx* grid, size_t row_stride, int columns, int sign) {
    const size_t len = static_cast<size_t>(n);
    const size_t cols = static_cast<size_t>(columns);
    for (size_t i = 1; i + 1 < len; ++i) {
        size_t j = Reversed(i, len);
        if (i < j)
            for (size_t c = 0; c < cols; ++c) std::swap(grid[i * row_stride + c], grid[j * row_stride + c]);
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
