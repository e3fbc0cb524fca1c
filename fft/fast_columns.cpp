// The fast column transform for x86-64 processors with AVX2 and FMA.
#include "fft/paths.h"

#if SUITE_X86_VECTORS

#include <cstdint>

#include "fft/fast_vectors.h"

namespace {

using namespace fft_fast;
using fft_paths::NextReversed;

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

void FastColumns(int n, const Cmplx* table, Cmplx* grid, size_t row_stride, int columns, int sign) {
    ::FastColumns(static_cast<size_t>(n), table, grid, row_stride, static_cast<size_t>(columns),
                  sign);
}

} // namespace fft_paths

#endif
