// Root tables, the complex product, and the choice between the portable
// transform and the fast one (x86-64 with AVX2 and FMA, lengths from 16 up).
// Both give the same transform up to rounding.
#include "fft/fft.h"

#include <cmath>
#include <cstdlib>

#include "fft/paths.h"

int FFTTable(int length, Cmplx** table_out) {
    *table_out = nullptr;
    // 2^30 is the largest power of two whose table length 2N fits an int.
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

// Transform lengths are powers of two; any other length leaves the data
// alone rather than reading outside it.
bool IsPowerOfTwo(int n) {
    return n > 0 && (n & (n - 1)) == 0;
}

} // namespace

void FFT(int n, const Cmplx* table, Cmplx* data, int sign) {
    if (!IsPowerOfTwo(n)) return;
    if (n >= fft_paths::kFastMinimum && fft_paths::FastAvailable())
        fft_paths::Fast(n, table, data, sign);
    else
        fft_paths::Portable(n, table, data, sign);
}

void FFTColumns(int n, const Cmplx* table, Cmplx* grid, size_t row_stride, int columns, int sign) {
    if (!IsPowerOfTwo(n) || columns <= 0) return;
    if (n >= fft_paths::kFastMinimum && fft_paths::FastAvailable())
        fft_paths::FastColumns(n, table, grid, row_stride, columns, sign);
    else
        fft_paths::PortableColumns(n, table, grid, row_stride, columns, sign);
}
