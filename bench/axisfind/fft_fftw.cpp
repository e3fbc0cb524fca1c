// The transform interface of fft/fft.h carried out by FFTW, for the
// benchmark only: linked in place of the fft/ library, it runs axisfind's own
// passes (same packing, same skipped rows, same column blocks) on FFTW's
// transforms, so that the difference to the real axisfind is the speed of
// the transforms alone. Plans are FFTW_MEASURE plans kept in the wisdom file
// named by FFTW_WISDOM (made on the first run), single-threaded.
#include <fftw3.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>

#include "fft/fft.h"

namespace {

struct Wisdom {
    const char* path = std::getenv("FFTW_WISDOM");
    Wisdom() {
        if (path) fftw_import_wisdom_from_filename(path);
    }
    ~Wisdom() {
        if (path) fftw_export_wisdom_to_filename(path);
    }
};

Wisdom wisdom;

// One in-place plan per length, row stride, column count and direction.
fftw_plan Plan(int n, size_t stride, int columns, int sign) {
    static std::map<std::tuple<int, size_t, int, int>, fftw_plan> plans;
    auto key = std::make_tuple(n, stride, columns, sign);
    auto found = plans.find(key);
    if (found != plans.end()) return found->second;
    fftw_complex* buffer = fftw_alloc_complex(static_cast<size_t>(n) * stride);
    fftw_plan plan = fftw_plan_many_dft(1, &n, columns, buffer, nullptr, static_cast<int>(stride),
                                        1, buffer, nullptr, static_cast<int>(stride), 1, sign,
                                        FFTW_MEASURE | FFTW_UNALIGNED);
    fftw_free(buffer);
    plans[key] = plan;
    return plan;
}

} // namespace

int FFTTable(int length, Cmplx** table_out) {
    *table_out = nullptr;
    if (length > (1 << 30)) return 0;
    int n = 1;
    while (n < length) n *= 2;
    Cmplx* table = static_cast<Cmplx*>(std::malloc(sizeof(Cmplx) * 2 * static_cast<size_t>(n)));
    if (!table) return 0;
    const double step = 3.141592653589793 / n;
    for (int k = 0; k < n; ++k) table[k] = {std::cos(k * step), std::sin(k * step)};
    for (int k = 0; k < n; ++k) table[n + k] = {-table[k].re, -table[k].im};
    *table_out = table;
    return n;
}

Cmplx CmplxMul(double ar, double ai, double br, double bi) {
    return {ar * br - ai * bi, ar * bi + ai * br};
}

void FFT(int n, const Cmplx*, Cmplx* data, int sign) {
    fftw_complex* d = reinterpret_cast<fftw_complex*>(data);
    fftw_execute_dft(Plan(n, 1, 1, sign), d, d);
}

void FFTColumns(int n, const Cmplx*, Cmplx* grid, size_t row_stride, int columns, int sign) {
    fftw_complex* d = reinterpret_cast<fftw_complex*>(grid);
    fftw_execute_dft(Plan(n, row_stride, columns, sign), d, d);
}
