// Radix-2 FFT, decimation in time, in place.
//
// Two implementations give the same transform up to rounding:
//  - a portable one, the textbook radix-2 algorithm: bit-reversal reordering,
//    then log2(n) butterfly stages with one root per group offset;
//  - a fast one for x86-64 processors with AVX2 and FMA, chosen at run time
//    for n >= 16: the same decimation in time, two complex values per
//    vector, with the bit reversal fused with the first two stages and the
//    later stages taken two at a time (radix 4: roots w, w^2 and w^3 read
//    from the table at stride), in cache-sized blocks as long as the groups
//    fit in them. The column transform does the same on row segments, four
//    stages per sweep over the rows.
// Both read the table entries 0 .. n-1 only. Neither allocates: the fast one
// keeps some roots and vectors in local variables of fixed size (a few
// kilobytes at most, whatever n).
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
size_t Reversed(size_t i, size_t n) {
    size_t r = 0;
    for (size_t bit = n / 2; bit > 0; bit /= 2, i /= 2)
        if (i & 1) r |= bit;
    return r;
}

} // namespace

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

#if FFT_X86_FAST

#define FAST_FN __attribute__((target("avx2,fma"))) inline

namespace {

// Two complex values per vector: re0, im0, re1, im1.
using V2 = __m256d;

FAST_FN V2 Load(const Cmplx* p) {
    return _mm256_loadu_pd(&p->re);
}
FAST_FN void Store(Cmplx* p, V2 v) {
    _mm256_storeu_pd(&p->re, v);
}
FAST_FN V2 Swap(V2 v) {
    return _mm256_permute_pd(v, 0x5);
}

// a + i*b and a - i*b, where the product with 1 in the fused forms is exact.
FAST_FN V2 AddTimesI(V2 a, V2 b) {
    return _mm256_addsub_pd(a, Swap(b));
}
FAST_FN V2 SubTimesI(V2 a, V2 b) {
    return _mm256_fmsubadd_pd(_mm256_set1_pd(1.0), a, Swap(b));
}

// a + s*i*b with s the direction of the transform.
template <int S> FAST_FN V2 AddSI(V2 a, V2 b) {
    return S > 0 ? AddTimesI(a, b) : SubTimesI(a, b);
}
template <int S> FAST_FN V2 SubSI(V2 a, V2 b) {
    return S > 0 ? SubTimesI(a, b) : AddTimesI(a, b);
}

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
FAST_FN __m128d WrappedEntry(const Cmplx* table, size_t n, size_t k) {
    __m128d e = _mm_loadu_pd(&table[k < n ? k : k - n].re);
    return k < n ? e : _mm_xor_pd(e, _mm_set1_pd(-0.0));
}

// The roots of entries k0 and k1 (0 <= k < 2n) in the two lanes.
FAST_FN Root WrappedPairRoot(const Cmplx* table, size_t n, size_t k0, size_t k1) {
    V2 w = _mm256_insertf128_pd(_mm256_castpd128_pd256(WrappedEntry(table, n, k0)),
                                WrappedEntry(table, n, k1), 1);
    return {_mm256_movedup_pd(w), _mm256_permute_pd(w, 0xF)};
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
    V2 lo[4], hi[4]; // row r: columns 0, 1 in lo[r], columns 2, 3 in hi[r]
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
    for (size_t c = 0, rc = 0; c < tiles; ++c, rc = NextReversed(rc, tiles)) {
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

// The roots of entries k0 and k1 (0 <= k < n) in the two lanes.
FAST_FN Root PairRoot(const Cmplx* table, size_t k0, size_t k1) {
    V2 w = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&table[k0].re)),
                                _mm_loadu_pd(&table[k1].re), 1);
    return {_mm256_movedup_pd(w), _mm256_permute_pd(w, 0xF)};
}

// The roots w^1, w^2 and w^3 of the radix-4 butterflies at group offsets j
// and j + 1, w = e^(i pi j / 2m) = entry j * s1, s1 = n / 2m.
struct Roots3 {
    Root w1, w2, w3;
};

FAST_FN Roots3 RadixRoots(const Cmplx* table, size_t n, size_t j, size_t s1) {
    size_t k = j * s1;
    return {PairRoot(table, k, k + s1), PairRoot(table, 2 * k, 2 * (k + s1)),
            WrappedPairRoot(table, n, 3 * k, 3 * (k + s1))};
}

// The radix-4 butterfly at p, p + m, p + 2m, p + 3m on two group offsets.
template <int S> FAST_FN void Radix4At(Cmplx* p, size_t m, const Roots3& w) {
    V2 b0 = Load(p);
    V2 b1 = Rotate<S>(Load(p + m), w.w2);
    V2 b2 = Rotate<S>(Load(p + 2 * m), w.w1);
    V2 b3 = Rotate<S>(Load(p + 3 * m), w.w3);
    Butterfly4<S>(b0, b1, b2, b3);
    Store(p, b0);
    Store(p + m, b1);
    Store(p + 2 * m, b2);
    Store(p + 3 * m, b3);
}

// Stages m and 2m (m >= 2) on the len values at x, which are whole groups
// of 4m: group offsets j and j + 1 share a vector. The roots come from the
// table, or from `roots` (one entry per pair of offsets) when given.
template <int S>
FAST_FN void Radix4Pass(size_t n, const Cmplx* table, Cmplx* x, size_t len, size_t m,
                        const Roots3* roots) {
    const size_t s1 = n / (2 * m);
    for (size_t g = 0; g < len; g += 4 * m)
        for (size_t j = 0; j < m; j += 2)
            Radix4At<S>(x + g + j, m, roots ? roots[j / 2] : RadixRoots(table, n, j, s1));
}

// Stage m = 4 alone on the len values at x, when log2(n) is odd, so that
// radix-4 passes finish the transform. Its roots e^(i pi j / 4) are entries
// j n/4; w01 holds those of j = 0, 1 and w23 those of j = 2, 3.
template <int S> FAST_FN void Radix2Pass4(Cmplx* x, size_t len, Root w01, Root w23) {
    for (size_t g = 0; g < len; g += 8) {
        V2 a0 = Load(x + g), a1 = Load(x + g + 2);
        V2 b0 = Rotate<S>(Load(x + g + 4), w01), b1 = Rotate<S>(Load(x + g + 6), w23);
        Store(x + g, _mm256_add_pd(a0, b0));
        Store(x + g + 2, _mm256_add_pd(a1, b1));
        Store(x + g + 4, _mm256_sub_pd(a0, b0));
        Store(x + g + 6, _mm256_sub_pd(a1, b1));
    }
}

// After the first stages, the stages of groups up to this size run block by
// block, each block staying in the first-level cache through all of them.
constexpr size_t kBlock = 1024;

// The roots of the radix-4 passes up to m = 64, which every block reuses,
// are worked out once per transform into a small buffer (at most the pairs
// of m = 4, 16 and 64).
constexpr size_t kBufferedPairs = 2 + 8 + 32;

constexpr size_t kPrefetchFrom = 2048;

template <int S> FAST_FN void Transform(size_t n, const Cmplx* table, Cmplx* x) {
    // The reversal reads the data in an order no hardware prefetcher foresees;
    // when the data may not be in cache yet, ask for all of it at once.
    if (n >= kPrefetchFrom)
        for (size_t i = 0; i < n; i += 4)
            _mm_prefetch(reinterpret_cast<const char*>(x + i), _MM_HINT_T0);
    ReverseAndFirstStages<S>(n, x);
    const size_t block = n < kBlock ? n : kBlock;
    const bool odd = (__builtin_ctzll(n) & 1) != 0;
    const size_t first = odd ? 8 : 4; // m of the first radix-4 pass
    Root w01 = PairRoot(table, 0, n / 4), w23 = PairRoot(table, n / 2, 3 * n / 4);
    Roots3 buffer[kBufferedPairs];
    const Roots3* roots[8] = {}; // by pass, from m = first
    size_t used = 0;
    for (size_t m = first, pass = 0; 4 * m <= block && m <= 64; m *= 4, ++pass) {
        roots[pass] = buffer + used;
        for (size_t j = 0; j < m; j += 2) buffer[used++] = RadixRoots(table, n, j, n / (2 * m));
    }
    for (size_t b = 0; b < n; b += block) {
        if (odd) Radix2Pass4<S>(x + b, block, w01, w23);
        for (size_t m = first, pass = 0; 4 * m <= block; m *= 4, ++pass)
            Radix4Pass<S>(n, table, x + b, block, m, roots[pass]);
    }
    size_t m = first;
    while (4 * m <= block) m *= 4;
    for (; 4 * m <= n; m *= 4) Radix4Pass<S>(n, table, x, n, m, nullptr);
}

__attribute__((target("avx2,fma"))) void FastFFT(size_t n, const Cmplx* table, Cmplx* x, int sign) {
    if (sign < 0)
        Transform<-1>(n, table, x);
    else
        Transform<+1>(n, table, x);
}

// Columns. Element t of the sequence is now a row segment, and a butterfly
// applies one root to every column of its segments. The work is done in
// few sweeps over the rows, since with large power-of-two row strides the
// rows share cache sets and little survives from one sweep to the next:
// the bit reversal fused with the first two stages, then passes of four
// stages (radix 16: two radix-4 levels on 16 rows), then a radix-4 or
// radix-2 pass for what remains. A sweep visits the segments in chunks of
// up to four columns, one cache line where the grid allows, so that each
// line is read and written once per sweep.

// A chunk of W columns of one row in K vectors (W = 1: the upper half of the
// vector is zero and is not stored).
template <int W> constexpr int kVectors = W == 4 ? 2 : 1;

template <int W> FAST_FN void LoadChunk(const Cmplx* p, V2* v) {
    if constexpr (W == 4) {
        v[0] = Load(p);
        v[1] = Load(p + 2);
    } else if constexpr (W == 2) {
        v[0] = Load(p);
    } else {
        v[0] = _mm256_castpd128_pd256(_mm_loadu_pd(&p->re));
    }
}

template <int W> FAST_FN void StoreChunk(Cmplx* p, const V2* v) {
    if constexpr (W == 4) {
        Store(p, v[0]);
        Store(p + 2, v[1]);
    } else if constexpr (W == 2) {
        Store(p, v[0]);
    } else {
        _mm_storeu_pd(&p->re, _mm256_castpd256_pd128(v[0]));
    }
}

// A root in both lanes, from its two parts.
FAST_FN Root Broadcast(const Cmplx& w) {
    return {_mm256_set1_pd(w.re), _mm256_set1_pd(w.im)};
}

// Table entry k, 0 <= k < 2n, read from the lower half only.
inline Cmplx EntryValue(const Cmplx* table, size_t n, size_t k) {
    return k < n ? table[k] : Cmplx{-table[k - n].re, -table[k - n].im};
}

// Roots w, w^2, w^3 of one radix-4 butterfly, w = entry k.
struct Roots3Value {
    Cmplx w1, w2, w3;
};

inline Roots3Value Roots3At(const Cmplx* table, size_t n, size_t k) {
    return {EntryValue(table, n, k), EntryValue(table, n, 2 * k), EntryValue(table, n, 3 * k)};
}

// Radix-4 butterflies on K vectors each of b0 .. b3; without roots when
// `plain`.
template <int S, int K>
FAST_FN void ChunkRadix4(V2* b0, V2* b1, V2* b2, V2* b3, const Roots3Value& w, bool plain) {
    if (!plain) {
        Root w1 = Broadcast(w.w1), w2 = Broadcast(w.w2), w3 = Broadcast(w.w3);
        for (int k = 0; k < K; ++k) {
            b1[k] = Rotate<S>(b1[k], w2);
            b2[k] = Rotate<S>(b2[k], w1);
            b3[k] = Rotate<S>(b3[k], w3);
        }
    }
    for (int k = 0; k < K; ++k) Butterfly4<S>(b0[k], b1[k], b2[k], b3[k]);
}

// Calls unit.template Run<W>(c) for the column chunks of a sweep: single
// columns up to a cache-line boundary of the first row, chunks of four, then
// what is left.
template <typename Unit> FAST_FN void ForChunks(const Cmplx* row, size_t cols, Unit& unit) {
    size_t c = 0;
    const uintptr_t address = reinterpret_cast<uintptr_t>(row);
    if (address % sizeof(Cmplx) == 0) {
        size_t lead = (64 - address % 64) % 64 / sizeof(Cmplx);
        for (; c < lead && c < cols; ++c) unit.template Run<1>(c);
    }
    for (; c + 4 <= cols; c += 4) unit.template Run<4>(c);
    if (c + 2 <= cols) {
        unit.template Run<2>(c);
        c += 2;
    }
    if (c < cols) unit.template Run<1>(c);
}

// Bit reversal with the first two stages, on row segments: tiles of 4 x 4
// rows as in the one-dimensional transform, row a * n/4 + 4c + d of tile c.
// The output row a' * n/4 + 4 rev(c) + k is the k-th value of the 4-point
// transform of rows a * n/4 + 4c + rev2(a'), a = 0 .. 3.
template <int S> struct ColumnFirstStages {
    Cmplx* x;
    size_t stride, quarter; // quarter = n/4
    size_t c, rc;           // a tile and its partner, rc >= c

    FAST_FN Cmplx* Row(size_t r) const { return x + r * stride; }

    template <int W> FAST_FN void Run(size_t col) {
        constexpr int K = kVectors<W>;
        V2 a[4][4][K], b[4][4][K]; // [i][d]: row i * quarter + 4 tile + d
        for (size_t i = 0; i < 4; ++i)
            for (size_t d = 0; d < 4; ++d) {
                LoadChunk<W>(Row(i * quarter + 4 * c + d) + col, a[i][d]);
                if (rc != c) LoadChunk<W>(Row(i * quarter + 4 * rc + d) + col, b[i][d]);
            }
        Spread<W>(a, rc, col);
        if (rc != c) Spread<W>(b, c, col);
    }

    // Transforms column d = rev2(a') of a tile and writes it to rows
    // a' * quarter + 4 to + (0 .. 3).
    template <int W> FAST_FN void Spread(V2 (&t)[4][4][kVectors<W>], size_t to, size_t col) {
        constexpr int K = kVectors<W>;
        const size_t rev2[4] = {0, 2, 1, 3};
        for (size_t ap = 0; ap < 4; ++ap) {
            const size_t d = rev2[ap];
            for (int k = 0; k < K; ++k) Dft4<S>(t[0][d][k], t[1][d][k], t[2][d][k], t[3][d][k]);
            for (size_t i = 0; i < 4; ++i)
                StoreChunk<W>(Row(ap * quarter + 4 * to + i) + col, t[i][d]);
        }
    }
};

template <int S>
FAST_FN void ColumnsReverseAndFirstStages(size_t n, Cmplx* x, size_t stride, size_t cols) {
    const size_t tiles = n / 16;
    ColumnFirstStages<S> unit{x, stride, n / 4, 0, 0};
    for (size_t c = 0, rc = 0; c < tiles; ++c, rc = NextReversed(rc, tiles)) {
        if (rc < c) continue;
        unit.c = c;
        unit.rc = rc;
        ForChunks(x, cols, unit);
    }
}

// Stages m .. 8m on the 16 rows g + j + t m, t = 0 .. 15: radix-4 level one
// on t = 4u + (0 .. 3) with the roots of offset j at m, level two on
// t = u + 4 (0 .. 3) with the roots of offset j + u m at 4m.
template <int S> struct ColumnRadix16 {
    Cmplx* base; // row g + j
    size_t step; // m rows
    Roots3Value level1, level2[4];
    bool plain; // j == 0: level one and the first of level two need no roots

    template <int W> FAST_FN void Run(size_t col) {
        constexpr int K = kVectors<W>;
        V2 d[16][K];
        for (int t = 0; t < 16; ++t) LoadChunk<W>(base + t * step + col, d[t]);
        for (int u = 0; u < 4; ++u)
            ChunkRadix4<S, K>(d[4 * u], d[4 * u + 1], d[4 * u + 2], d[4 * u + 3], level1, plain);
        for (int u = 0; u < 4; ++u)
            ChunkRadix4<S, K>(d[u], d[u + 4], d[u + 8], d[u + 12], level2[u], plain && u == 0);
        for (int t = 0; t < 16; ++t) StoreChunk<W>(base + t * step + col, d[t]);
    }
};

template <int S> struct ColumnRadix4 {
    Cmplx* base;
    size_t step;
    Roots3Value roots;
    bool plain;

    template <int W> FAST_FN void Run(size_t col) {
        constexpr int K = kVectors<W>;
        V2 d[4][K];
        for (int t = 0; t < 4; ++t) LoadChunk<W>(base + t * step + col, d[t]);
        ChunkRadix4<S, K>(d[0], d[1], d[2], d[3], roots, plain);
        for (int t = 0; t < 4; ++t) StoreChunk<W>(base + t * step + col, d[t]);
    }
};

template <int S> struct ColumnRadix2 {
    Cmplx* base;
    size_t step;
    Cmplx root;

    template <int W> FAST_FN void Run(size_t col) {
        constexpr int K = kVectors<W>;
        V2 a[K], b[K];
        LoadChunk<W>(base + col, a);
        LoadChunk<W>(base + step + col, b);
        Root w = Broadcast(root);
        for (int k = 0; k < K; ++k) {
            V2 t = Rotate<S>(b[k], w);
            b[k] = _mm256_sub_pd(a[k], t);
            a[k] = _mm256_add_pd(a[k], t);
        }
        StoreChunk<W>(base + col, a);
        StoreChunk<W>(base + step + col, b);
    }
};

template <int S>
FAST_FN void TransformColumns(size_t n, const Cmplx* table, Cmplx* x, size_t stride, size_t cols) {
    ColumnsReverseAndFirstStages<S>(n, x, stride, cols);
    size_t m = 4;
    for (; 16 * m <= n; m *= 16) {
        for (size_t j = 0; j < m; ++j) {
            ColumnRadix16<S> unit{
                nullptr, m * stride, Roots3At(table, n, j * (n / (2 * m))), {}, j == 0};
            for (size_t u = 0; u < 4; ++u)
                unit.level2[u] = Roots3At(table, n, (j + u * m) * (n / (8 * m)));
            for (size_t g = 0; g < n; g += 16 * m) {
                unit.base = x + (g + j) * stride;
                ForChunks(unit.base, cols, unit);
            }
        }
    }
    if (4 * m <= n) {
        for (size_t j = 0; j < m; ++j) {
            ColumnRadix4<S> unit{nullptr, m * stride, Roots3At(table, n, j * (n / (2 * m))),
                                 j == 0};
            for (size_t g = 0; g < n; g += 4 * m) {
                unit.base = x + (g + j) * stride;
                ForChunks(unit.base, cols, unit);
            }
        }
        m *= 4;
    }
    if (m < n) {
        for (size_t j = 0; j < m; ++j) {
            ColumnRadix2<S> unit{x + j * stride, m * stride, table[2 * j]};
            ForChunks(unit.base, cols, unit);
        }
    }
}

__attribute__((target("avx2,fma"))) void FastColumns(size_t n, const Cmplx* table, Cmplx* x,
                                                     size_t stride, size_t cols, int sign) {
    if (sign < 0)
        TransformColumns<-1>(n, table, x, stride, cols);
    else
        TransformColumns<+1>(n, table, x, stride, cols);
}

} // namespace

namespace fft_paths {

bool FastAvailable() {
    static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return available;
}

void Fast(int n, const Cmplx* table, Cmplx* data, int sign) {
    FastFFT(static_cast<size_t>(n), table, data, sign);
}

void FastColumns(int n, const Cmplx* table, Cmplx* grid, size_t row_stride, int columns, int sign) {
    ::FastColumns(static_cast<size_t>(n), table, grid, row_stride, static_cast<size_t>(columns),
                  sign);
}

} // namespace fft_paths

#else

namespace fft_paths {
bool FastAvailable() {
    return false;
}
void Fast(int n, const Cmplx* table, Cmplx* data, int sign) {
    Portable(n, table, data, sign);
}
void FastColumns(int n, const Cmplx* table, Cmplx* grid, size_t row_stride, int columns, int sign) {
    PortableColumns(n, table, grid, row_stride, columns, sign);
}
} // namespace fft_paths

#endif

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
