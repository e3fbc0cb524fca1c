#include "tools/axisfit/sample.h"

#include <algorithm>
#include <array>

#include "common/cpu.h"

#if SUITE_X86_VECTORS
#include <immintrin.h>
#endif

namespace {

// The four cubic convolution weights at the fraction t between pixels,
// each as coefficients of 1, t, t^2 and t^3.
constexpr double kTaps[4][4] = {
    {0, -0.5, 1, -0.5},
    {1, 0, -2.5, 1.5},
    {0, 0.5, 2, -1.5},
    {0, 0, -0.5, 0.5},
};

using Sextic = std::array<double, 7>;

// The noise factor, the sum of the squared weights on the pixels, as a
// polynomial in t. A boxed view's values each hold two pixels along the
// axis: the weights on the pixels themselves are the taps spread over
// pairs, each pixel counting a half.
constexpr Sextic NoisePolynomial(bool boxed) {
    Sextic p{};
    auto add_square = [&p](const double* a, double scale) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) p[i + j] += scale * a[i] * a[j];
    };
    if (!boxed) {
        for (const auto& tap : kTaps) add_square(tap, 1);
        return p;
    }
    double spread[5][4] = {};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) {
            spread[i][k] += kTaps[i][k];
            spread[i + 1][k] += kTaps[i][k];
        }
    for (const auto& tap : spread) add_square(tap, 0.25);
    return p;
}

constexpr Sextic kNoise[2] = {NoisePolynomial(false), NoisePolynomial(true)};

// The polynomial's value and slope at t.
void Evaluate(const Sextic& p, double t, double* value, double* slope) {
    double v = p[6], s = 6 * p[6];
    for (int k = 5; k >= 0; --k) {
        v = v * t + p[k];
        if (k > 0) s = s * t + k * p[k];
    }
    *value = v, *slope = s;
}

// The weights of the four samples around a position and of its slope.
struct Taps {
    int first;
    double t, w[4], d[4];
};

// Positions are never negative (they lie within the views), so truncation
// is the floor.
Taps TapsAt(double x) {
    Taps taps;
    const int whole = static_cast<int>(x);
    const double t = x - whole;
    taps.first = whole - 1, taps.t = t;
    for (int i = 0; i < 4; ++i) {
        const double* c = kTaps[i];
        taps.w[i] = ((c[3] * t + c[2]) * t + c[1]) * t + c[0];
        taps.d[i] = (3 * c[3] * t + 2 * c[2]) * t + c[1];
    }
    return taps;
}

// A boxed view's value at a pixel is centred half a pixel right and down.
template <typename T> void ToGrid(const ViewOf<T>& v, double* x, double* y) {
    if (v.boxed) *x = std::max(0.0, *x - 0.5), *y = std::max(double(v.y1), *y - 0.5);
}

Sample NoiseOnly(bool boxed, double tx, double ty) {
    double wwx, slope_x, wwy, slope_y;
    Evaluate(kNoise[boxed], tx, &wwx, &slope_x);
    Evaluate(kNoise[boxed], ty, &wwy, &slope_y);
    return {0, 0, 0, wwx * wwy, slope_x * wwy, wwx * slope_y};
}

template <typename T> Sample PortableAt(const ViewOf<T>& v, double x, double y) {
    ToGrid(v, &x, &y);
    const Taps tx = TapsAt(x), ty = TapsAt(y);
    int column[4];
    for (int i = 0; i < 4; ++i) column[i] = std::clamp(tx.first + i, 0, v.width - 1);
    Sample s = NoiseOnly(v.boxed, tx.t, ty.t);
    for (int j = 0; j < 4; ++j) {
        const T* row = v.rows[std::clamp(ty.first + j, v.y1, v.y2)];
        double value = 0, slope = 0;
        for (int i = 0; i < 4; ++i) {
            value += tx.w[i] * row[column[i]];
            slope += tx.d[i] * row[column[i]];
        }
        s.value += ty.w[j] * value;
        s.dx += ty.w[j] * slope;
        s.dy += ty.d[j] * value;
    }
    return s;
}

#if SUITE_X86_VECTORS

#define VECTOR_FN __attribute__((target("avx2,fma"))) inline

// The coefficients by power, across the four taps (weights) or across the
// lanes noise(tx), noise'(tx), noise(ty), noise'(ty).
struct VectorTables {
    __m256d weight[4], slope[3], noise[2][7];
};

VECTOR_FN VectorTables MakeTables() {
    VectorTables t;
    for (int k = 0; k < 4; ++k)
        t.weight[k] = _mm256_setr_pd(kTaps[0][k], kTaps[1][k], kTaps[2][k], kTaps[3][k]);
    for (int k = 0; k < 3; ++k)
        t.slope[k] = _mm256_setr_pd((k + 1) * kTaps[0][k + 1], (k + 1) * kTaps[1][k + 1],
                                    (k + 1) * kTaps[2][k + 1], (k + 1) * kTaps[3][k + 1]);
    for (int b = 0; b < 2; ++b)
        for (int k = 0; k < 7; ++k) {
            const double value = kNoise[b][k], slope = k < 6 ? (k + 1) * kNoise[b][k + 1] : 0;
            t.noise[b][k] = _mm256_setr_pd(value, slope, value, slope);
        }
    return t;
}

VECTOR_FN __m256d Weights(const VectorTables& c, __m256d t) {
    return _mm256_fmadd_pd(
        _mm256_fmadd_pd(_mm256_fmadd_pd(c.weight[3], t, c.weight[2]), t, c.weight[1]), t,
        c.weight[0]);
}

VECTOR_FN __m256d Slopes(const VectorTables& c, __m256d t) {
    return _mm256_fmadd_pd(_mm256_fmadd_pd(c.slope[2], t, c.slope[1]), t, c.slope[0]);
}

// Sum over the rows of a 4 x 4 neighbourhood, row j weighted by w[j].
VECTOR_FN __m256d DownColumns(const __m256d a[4], const double w[4]) {
    __m256d sum = _mm256_mul_pd(_mm256_broadcast_sd(&w[0]), a[0]);
    sum = _mm256_fmadd_pd(_mm256_broadcast_sd(&w[1]), a[1], sum);
    sum = _mm256_fmadd_pd(_mm256_broadcast_sd(&w[2]), a[2], sum);
    return _mm256_fmadd_pd(_mm256_broadcast_sd(&w[3]), a[3], sum);
}

// A point whose 4 x 4 neighbourhood lies within the view.
VECTOR_FN Sample InteriorAt(const View& v, const VectorTables& c, int ix, int iy, double tx,
                            double ty) {
    __m256d a[4];
    for (int j = 0; j < 4; ++j) a[j] = _mm256_cvtps_pd(_mm_loadu_ps(v.rows[iy - 1 + j] + ix - 1));
    const __m256d tx4 = _mm256_set1_pd(tx), ty4 = _mm256_set1_pd(ty);
    const __m256d wx = Weights(c, tx4), sx = Slopes(c, tx4);
    // The rows' weights go through memory: broadcasts from there spare the
    // shuffle unit.
    alignas(32) double wy[4], sy[4];
    _mm256_store_pd(wy, Weights(c, ty4));
    _mm256_store_pd(sy, Slopes(c, ty4));
    const __m256d along = DownColumns(a, wy), across = DownColumns(a, sy);
    // The horizontal sums of along * wx, along * sx, across * wx.
    const __m256d pair = _mm256_hadd_pd(_mm256_mul_pd(along, wx), _mm256_mul_pd(along, sx));
    const __m256d single = _mm256_hadd_pd(_mm256_mul_pd(across, wx), _mm256_setzero_pd());
    const __m256d sums = _mm256_add_pd(_mm256_permute2f128_pd(pair, single, 0x20),
                                       _mm256_permute2f128_pd(pair, single, 0x31));
    // noise(tx), noise'(tx), noise(ty), noise'(ty) at once.
    const __m256d t = _mm256_blend_pd(tx4, ty4, 0b1100);
    const __m256d* n = c.noise[v.boxed];
    __m256d noise = n[6];
    for (int k = 5; k >= 0; --k) noise = _mm256_fmadd_pd(noise, t, n[k]);
    alignas(32) double s[4], f[4];
    _mm256_store_pd(s, sums);
    _mm256_store_pd(f, noise);
    return {s[0], s[1], s[2], f[0] * f[2], f[1] * f[2], f[0] * f[3]};
}

__attribute__((target("avx2,fma"))) void VectorPath(const View& v, const double* x, const double* y,
                                                    int count, Sample* out) {
    static const VectorTables tables = MakeTables();
    for (int i = 0; i < count; ++i) {
        double px = x[i], py = y[i];
        ToGrid(v, &px, &py);
        const int ix = static_cast<int>(px), iy = static_cast<int>(py);
        if (ix >= 1 && ix + 2 < v.width && iy - 1 >= v.y1 && iy + 2 <= v.y2)
            out[i] = InteriorAt(v, tables, ix, iy, px - ix, py - iy);
        else
            out[i] = PortableAt(v, x[i], y[i]);
    }
}

#endif

} // namespace

namespace cubic_sample {

void Portable(const View& v, const double* x, const double* y, int count, Sample* out) {
    for (int i = 0; i < count; ++i) out[i] = PortableAt(v, x[i], y[i]);
}

bool VectorAvailable() {
    return CpuHasAvx2Fma();
}

void Vector(const View& v, const double* x, const double* y, int count, Sample* out) {
#if SUITE_X86_VECTORS
    if (VectorAvailable()) return VectorPath(v, x, y, count, out);
#endif
    Portable(v, x, y, count, out);
}

} // namespace cubic_sample

void SampleMany(const View& v, const double* x, const double* y, int count, Sample* out) {
    cubic_sample::Vector(v, x, y, count, out);
}

void SampleMany(const RawView& v, const double* x, const double* y, int count, Sample* out) {
    for (int i = 0; i < count; ++i) out[i] = PortableAt(v, x[i], y[i]);
}
