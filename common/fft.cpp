// Radix-2 FFT, decimation in time, in place.
//
// Two implementations give the same transform up to rounding:
//  - a portable one, the textbook radix-2 algorithm: bit-reversal reordering,
//    then log2(n) butterfly stages with one root per group offset;
//  - a fast one for x86-64 processors with AVX2 and FMA, chosen at run time:
//    the same decimation in time, but two stages at a time (radix 4, roots
//    w, w^2 and w^3 read from the table at stride), two complex values per
//    vector, the bit reversal fused with the first two stages, and a last
//    radix-2 stage when log2(n) is odd.
// Both read the table entries 0 .. n-1 only and use no scratch memory.
#include "common/fft.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "common/fft_paths.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define FFT_X86_FAST 1
#else
#define FFT_X86_FAST 0
#endif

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

// Bit-reversed image of i over the bits below n.
size_t Reversed(size_t i, size_t n) {
    size_t r = 0;
    for (size_t bit = n / 2; bit > 0; bit /= 2, i /= 2)
        if (i & 1) r |= bit;
    return r;
}

}  // namespace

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

void Portable(int n, const Cmplx* table, Cmplx* data, int sign) {
    PortableColumns(n, table, data, 1, 1, sign);
}

}  // namespace fft_paths

#if FFT_X86_FAST

#define FAST_FN __attribute__((target("avx2,fma"))) inline

namespace {

// Two complex values per vector: re0, im0, re1, im1.
using V2 = __m256d;

FAST_FN V2 Load(const Cmplx* p) { return _mm256_loadu_pd(&p->re); }
FAST_FN void Store(Cmplx* p, V2 v) { _mm256_storeu_pd(&p->re, v); }
FAST_FN V2 Swap(V2 v) { return _mm256_permute_pd(v, 0x5); }

// a + i*b and a - i*b, where the product with 1 in the fused forms is exact.
FAST_FN V2 AddTimesI(V2 a, V2 b) { return _mm256_addsub_pd(a, Swap(b)); }
FAST_FN V2 SubTimesI(V2 a, V2 b) { return _mm256_fmsubadd_pd(_mm256_set1_pd(1.0), a, Swap(b)); }

// a + s*i*b with s the direction of the transform.
template <int S> FAST_FN V2 AddSI(V2 a, V2 b) { return S > 0 ? AddTimesI(a, b) : SubTimesI(a, b); }
template <int S> FAST_FN V2 SubSI(V2 a, V2 b) { return S > 0 ? SubTimesI(a, b) : AddTimesI(a, b); }

// A root split into its parts, each repeated over the two halves of a
// complex value; the direction decides whether it is conjugated.
struct Root {
    V2 re, im;
};

// v * w for the inverse direction, v * conj(w) for the forward one.
template <int S> FAST_FN V2 Rotate(V2 v, Root w) {
    V2 cross = _mm256_mul_pd(Swap(v), w.im);
    return S > 0 ? _mm256_fmaddsub_pd(v, w.re, cross) : _mm256_fmsubadd_pd(v, w.re, cross);
}

// Table entry k for 0 <= k < 2n, read from the lower half only: the upper
// half is the negated lower half.
FAST_FN __m128d Entry(const Cmplx* table, size_t n, size_t k) {
    __m128d e = _mm_loadu_pd(&table[k < n ? k : k - n].re);
    return k < n ? e : _mm_xor_pd(e, _mm_set1_pd(-0.0));
}

// The roots of entries k0 and k1 in the two lanes.
FAST_FN Root PairRoot(const Cmplx* table, size_t n, size_t k0, size_t k1) {
    V2 w = _mm256_insertf128_pd(_mm256_castpd128_pd256(Entry(table, n, k0)), Entry(table, n, k1), 1);
    return {_mm256_movedup_pd(w), _mm256_permute_pd(w, 0xF)};
}

// The root of entry k in both lanes.
FAST_FN Root SameRoot(const Cmplx* table, size_t n, size_t k) {
    bool upper = k >= n;
    const Cmplx& e = table[upper ? k - n : k];
    return {_mm256_set1_pd(upper ? -e.re : e.re), _mm256_set1_pd(upper ? -e.im : e.im)};
}

// The 4-point transform of (u0, u1, u2, u3), in place: u[k] becomes
// sum_j u[j] e^(S 2 pi i j k / 4). Written as the two radix-2 stages.
template <int S> FAST_FN void Dft4(V2& u0, V2& u1, V2& u2, V2& u3) {
    V2 s0 = _mm256_add_pd(u0, u2), d0 = _mm256_sub_pd(u0, u2);
    V2 s1 = _mm256_add_pd(u1, u3), d1 = _mm256_sub_pd(u1, u3);
    u0 = _mm256_add_pd(s0, s1);
    u2 = _mm256_sub_pd(s0, s1);
    u1 = AddSI<S>(d0, d1);
    u3 = SubSI<S>(d0, d1);
}

// The radix-4 butterfly that finishes stages m and 2m: b0 .. b3 are the
// transforms of length m at offsets 0, m, 2m, 3m of a group, already
// multiplied by their roots w^0, w^2, w^1, w^3.
template <int S> FAST_FN void Butterfly4(V2& b0, V2& b1, V2& b2, V2& b3) {
    V2 s0 = _mm256_add_pd(b0, b1), d0 = _mm256_sub_pd(b0, b1);
    V2 s1 = _mm256_add_pd(b2, b3), d1 = _mm256_sub_pd(b2, b3);
    b0 = _mm256_add_pd(s0, s1);
    b2 = _mm256_sub_pd(s0, s1);
    b1 = AddSI<S>(d0, d1);
    b3 = SubSI<S>(d0, d1);
}

// Bit reversal fused with the first two stages. The n positions are seen as
// tiles of 4 x 4: tile c holds rows r * n/4 + 4c + (0 .. 3), r = 0 .. 3.
// Reversal maps column d of tile c onto row rev2(d) of tile rev(c), and the
// first two stages are then a 4-point transform along each such column.
// Each tile is read together with its partner before either is written.
struct Tile {
    V2 lo[4], hi[4];  // row r: columns 0, 1 in lo[r], columns 2, 3 in hi[r]
};

FAST_FN Tile LoadTile(const Cmplx* p, size_t q) {
    Tile t;
    for (int r = 0; r < 4; ++r) {
        t.lo[r] = Load(p + r * q);
        t.hi[r] = Load(p + r * q + 2);
    }
    return t;
}

// Transforms the columns of tile t and stores column d as row rev2(d) at p.
template <int S> FAST_FN void StoreTransposed(Tile t, Cmplx* p, size_t q) {
    Dft4<S>(t.lo[0], t.lo[1], t.lo[2], t.lo[3]);
    Dft4<S>(t.hi[0], t.hi[1], t.hi[2], t.hi[3]);
    Store(p, _mm256_permute2f128_pd(t.lo[0], t.lo[1], 0x20));
    Store(p + 2, _mm256_permute2f128_pd(t.lo[2], t.lo[3], 0x20));
    Store(p + 2 * q, _mm256_permute2f128_pd(t.lo[0], t.lo[1], 0x31));
    Store(p + 2 * q + 2, _mm256_permute2f128_pd(t.lo[2], t.lo[3], 0x31));
    Store(p + q, _mm256_permute2f128_pd(t.hi[0], t.hi[1], 0x20));
    Store(p + q + 2, _mm256_permute2f128_pd(t.hi[2], t.hi[3], 0x20));
    Store(p + 3 * q, _mm256_permute2f128_pd(t.hi[0], t.hi[1], 0x31));
    Store(p + 3 * q + 2, _mm256_permute2f128_pd(t.hi[2], t.hi[3], 0x31));
}

template <int S> FAST_FN void ReverseAndFirstStages(size_t n, Cmplx* x) {
    const size_t q = n / 4, tiles = n / 16;
    for (size_t c = 0; c < tiles; ++c) {
        size_t rc = Reversed(c, tiles);
        if (rc < c) continue;
        Tile a = LoadTile(x + 4 * c, q);
        if (rc == c) {
            StoreTransposed<S>(a, x + 4 * c, q);
        } else {
            Tile b = LoadTile(x + 4 * rc, q);
            StoreTransposed<S>(a, x + 4 * rc, q);
            StoreTransposed<S>(b, x + 4 * c, q);
        }
    }
}

// Stages m and 2m (m >= 2): group offsets j and j + 1 share a vector.
template <int S> FAST_FN void Radix4Pass(size_t n, const Cmplx* table, Cmplx* x, size_t m) {
    const size_t s1 = n / (2 * m);  // w = e^(i pi j / 2m) is entry j * s1
    for (size_t g = 0; g < n; g += 4 * m) {
        Cmplx* p = x + g;
        for (size_t j = 0; j < m; j += 2) {
            size_t k = j * s1;
            Root w1 = PairRoot(table, n, k, k + s1);
            Root w2 = PairRoot(table, n, 2 * k, 2 * (k + s1));
            Root w3 = PairRoot(table, n, 3 * k, 3 * (k + s1));
            V2 b0 = Load(p + j);
            V2 b1 = Rotate<S>(Load(p + j + m), w2);
            V2 b2 = Rotate<S>(Load(p + j + 2 * m), w1);
            V2 b3 = Rotate<S>(Load(p + j + 3 * m), w3);
            Butterfly4<S>(b0, b1, b2, b3);
            Store(p + j, b0);
            Store(p + j + m, b1);
            Store(p + j + 2 * m, b2);
            Store(p + j + 3 * m, b3);
        }
    }
}

// The last stage alone, m = n / 2, when log2(n) is odd.
template <int S> FAST_FN void Radix2LastPass(size_t n, const Cmplx* table, Cmplx* x) {
    const size_t m = n / 2;
    for (size_t j = 0; j < m; j += 2) {
        Root w = PairRoot(table, n, 2 * j, 2 * j + 2);
        V2 a = Load(x + j);
        V2 b = Rotate<S>(Load(x + j + m), w);
        Store(x + j, _mm256_add_pd(a, b));
        Store(x + j + m, _mm256_sub_pd(a, b));
    }
}

template <int S> FAST_FN void Transform(size_t n, const Cmplx* table, Cmplx* x) {
    ReverseAndFirstStages<S>(n, x);
    size_t m = 4;
    for (; 4 * m <= n; m *= 4) Radix4Pass<S>(n, table, x, m);
    if (m < n) Radix2LastPass<S>(n, table, x);
}

__attribute__((target("avx2,fma"))) void FastFFT(size_t n, const Cmplx* table, Cmplx* x, int sign) {
    if (sign < 0) Transform<-1>(n, table, x);
    else Transform<+1>(n, table, x);
}

// Columns: every vector operation above applies to whole row segments, with
// one root for all columns.

FAST_FN void SwapSegments(Cmplx* a, Cmplx* b, size_t cols) {
    size_t c = 0;
    for (; c + 2 <= cols; c += 2) {
        V2 u = Load(a + c), v = Load(b + c);
        Store(a + c, v);
        Store(b + c, u);
    }
    if (c < cols) std::swap(a[c], b[c]);
}

FAST_FN V2 LoadPart(const Cmplx* p, bool one) {
    return one ? _mm256_castpd128_pd256(_mm_loadu_pd(&p->re)) : Load(p);
}
FAST_FN void StorePart(Cmplx* p, V2 v, bool one) {
    if (one) _mm_storeu_pd(&p->re, _mm256_castpd256_pd128(v));
    else Store(p, v);
}

// The radix-4 butterfly on columns c, c + 1 of four row segments (column c
// only when `one`); without roots when `plain`, for the offset j = 0.
template <int S>
FAST_FN void ColumnButterfly4(Cmplx* const p[4], size_t c, bool one, bool plain, const Root w[3]) {
    V2 b0 = LoadPart(p[0] + c, one), b1 = LoadPart(p[1] + c, one);
    V2 b2 = LoadPart(p[2] + c, one), b3 = LoadPart(p[3] + c, one);
    if (!plain) {
        b1 = Rotate<S>(b1, w[1]);
        b2 = Rotate<S>(b2, w[0]);
        b3 = Rotate<S>(b3, w[2]);
    }
    Butterfly4<S>(b0, b1, b2, b3);
    StorePart(p[0] + c, b0, one);
    StorePart(p[1] + c, b1, one);
    StorePart(p[2] + c, b2, one);
    StorePart(p[3] + c, b3, one);
}

template <int S, bool Plain>
FAST_FN void ColumnGroup4(Cmplx* const p[4], size_t cols, const Root w[3]) {
    size_t c = 0;
    for (; c + 2 <= cols; c += 2) ColumnButterfly4<S>(p, c, false, Plain, w);
    if (c < cols) ColumnButterfly4<S>(p, c, true, Plain, w);
}

template <int S>
FAST_FN void ColumnsRadix4(size_t n, const Cmplx* table, Cmplx* x, size_t stride, size_t cols, size_t m) {
    const size_t s1 = n / (2 * m);
    for (size_t g = 0; g < n; g += 4 * m) {
        for (size_t j = 0; j < m; ++j) {
            Cmplx* p[4];
            p[0] = x + (g + j) * stride;
            for (int r = 1; r < 4; ++r) p[r] = p[r - 1] + m * stride;
            Root w[3] = {SameRoot(table, n, j * s1), SameRoot(table, n, 2 * j * s1),
                         SameRoot(table, n, 3 * j * s1)};
            if (j == 0) ColumnGroup4<S, true>(p, cols, w);
            else ColumnGroup4<S, false>(p, cols, w);
        }
    }
}

template <int S>
FAST_FN void ColumnButterfly2(Cmplx* p0, Cmplx* p1, size_t c, bool one, Root w) {
    V2 a = LoadPart(p0 + c, one);
    V2 b = Rotate<S>(LoadPart(p1 + c, one), w);
    StorePart(p0 + c, _mm256_add_pd(a, b), one);
    StorePart(p1 + c, _mm256_sub_pd(a, b), one);
}

template <int S>
FAST_FN void ColumnsRadix2Last(size_t n, const Cmplx* table, Cmplx* x, size_t stride, size_t cols) {
    const size_t m = n / 2;
    for (size_t j = 0; j < m; ++j) {
        Root w = SameRoot(table, n, 2 * j);
        Cmplx* p0 = x + j * stride;
        Cmplx* p1 = p0 + m * stride;
        size_t c = 0;
        for (; c + 2 <= cols; c += 2) ColumnButterfly2<S>(p0, p1, c, false, w);
        if (c < cols) ColumnButterfly2<S>(p0, p1, c, true, w);
    }
}

template <int S>
FAST_FN void TransformColumns(size_t n, const Cmplx* table, Cmplx* x, size_t stride, size_t cols) {
    for (size_t i = 1; i + 1 < n; ++i) {
        size_t j = Reversed(i, n);
        if (i < j) SwapSegments(x + i * stride, x + j * stride, cols);
    }
    size_t m = 1;
    for (; 4 * m <= n; m *= 4) ColumnsRadix4<S>(n, table, x, stride, cols, m);
    if (m < n) ColumnsRadix2Last<S>(n, table, x, stride, cols);
}

__attribute__((target("avx2,fma"))) void FastColumns(size_t n, const Cmplx* table, Cmplx* x,
                                                     size_t stride, size_t cols, int sign) {
    if (sign < 0) TransformColumns<-1>(n, table, x, stride, cols);
    else TransformColumns<+1>(n, table, x, stride, cols);
}

}  // namespace

namespace fft_paths {

bool FastAvailable() {
    static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return available;
}

void Fast(int n, const Cmplx* table, Cmplx* data, int sign) {
    FastFFT(static_cast<size_t>(n), table, data, sign);
}

void FastColumns(int n, const Cmplx* table, Cmplx* grid, size_t row_stride, int columns, int sign) {
    ::FastColumns(static_cast<size_t>(n), table, grid, row_stride, static_cast<size_t>(columns), sign);
}

}  // namespace fft_paths

#else

namespace fft_paths {
bool FastAvailable() { return false; }
void Fast(int n, const Cmplx* table, Cmplx* data, int sign) { Portable(n, table, data, sign); }
void FastColumns(int n, const Cmplx* table, Cmplx* grid, size_t row_stride, int columns, int sign) {
    PortableColumns(n, table, grid, row_stride, columns, sign);
}
}  // namespace fft_paths

#endif

void FFT(int n, const Cmplx* table, Cmplx* data, int sign) {
    if (n >= fft_paths::kFastMinimum && fft_paths::FastAvailable()) fft_paths::Fast(n, table, data, sign);
    else fft_paths::Portable(n, table, data, sign);
}

void FFTColumns(int n, const Cmplx* table, Cmplx* grid, size_t row_stride, int columns, int sign) {
    if (columns <= 0) return;
    if (n >= fft_paths::kFastMinimum && fft_paths::FastAvailable())
        fft_paths::FastColumns(n, table, grid, row_stride, columns, sign);
    else
        fft_paths::PortableColumns(n, table, grid, row_stride, columns, sign);
}
