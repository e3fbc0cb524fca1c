// Vector helpers shared by the two fast transforms (one-dimensional and
// column by column): two complex values per 256-bit vector, roots split into
// their parts, and the 4-point butterflies. x86-64 with AVX2 and FMA only;
// every function is compiled for those instructions, and callers run them
// only once the processor is known to have them.
#pragma once

#include <immintrin.h>

#include <cstddef>

#include "fft/fft.h"

#define FAST_FN __attribute__((target("avx2,fma"))) inline

namespace fft_fast {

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

} // namespace fft_fast
