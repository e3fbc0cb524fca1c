// The fast one-dimensional transform for x86-64 processors with AVX2 and
// FMA: the same decimation in time as the portable one, two complex values
// per vector, the bit reversal fused with the first two stages and the later
// stages taken two at a time (radix 4: roots w, w^2 and w^3 read from the
// table at stride), in cache-sized blocks as long as the groups fit in them.
// It reads the table entries 0 .. n-1 only and allocates nothing: some roots
// and vectors live in local variables of fixed size (a few kilobytes at
// most, whatever n).
#include "fft/paths.h"

#if SUITE_X86_VECTORS

#include <cstdint>

#include "fft/fast_vectors.h"

namespace {

using namespace fft_fast;
using fft_paths::NextReversed;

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

} // namespace

namespace fft_paths {

bool FastAvailable() {
    return CpuHasAvx2Fma();
}

void Fast(int n, const Cmplx* table, Cmplx* data, int sign) {
    FastFFT(static_cast<size_t>(n), table, data, sign);
}

} // namespace fft_paths

#else

// Elsewhere the fast paths are the portable ones.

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
