#include "attenuation/attenuation.h"

#include <algorithm>

#include "common/cpu.h"
#include "attenuation/vector_log.h"

#if SUITE_X86_VECTORS
#include <immintrin.h>
#endif

namespace {

template <typename T>
BlendOf<T> ChooseBlendOf(const std::vector<LevelOf<T>>& levels, double t) {
    size_t k = levels.size() - 2;
    while (k > 0 && levels[k].time > t) --k;
    const LevelOf<T>& early = levels[k];
    const LevelOf<T>& late = levels[k + 1];
    const double span = late.time - early.time;
    return {early.samples, late.samples, span == 0 ? 0.5 : (t - early.time) / span};
}

// The level between two samples of a pixel: early * keep + late * weight,
// or the sample itself where both are the same. Weighted, a level equal at
// both ends could come out a unit in the last place off, and a transmitted
// sample equal to it would then give the logarithm of that rounding (some
// 37) instead of 0.
inline double Mix(double early, double late, double keep, double weight) {
    return early == late ? early : early * keep + late * weight;
}

// (I - D) / (S - D) where both differences are positive, else 1; the same
// operations in the same order as every vector path.
template <typename T, typename Sample>
void PortableRatios(const BlendOf<T>& dark, const BlendOf<T>& incident, const Sample* transmitted,
                    size_t count, double* __restrict ratios) {
    const double a = dark.weight, keep_a = 1 - a;
    const double b = incident.weight, keep_b = 1 - b;
    for (size_t i = 0; i < count; ++i) {
        const double D = Mix(dark.early[i], dark.late[i], keep_a, a);
        const double I = Mix(incident.early[i], incident.late[i], keep_b, b);
        const double S = static_cast<double>(transmitted[i]);
        // Without branches, so that compilers may vectorise it: the quotient
        // is formed for every pixel and dropped where it is not wanted.
        const double ratio = (I - D) / (S - D);
        ratios[i] = ((I > D) & (S > D)) ? ratio : 1.0;
    }
}

// Ratios, then their logarithms, step by step through a buffer small enough
// to stay in the first-level cache. A pixel without a ratio gets 1, whose
// logarithm is exactly +0 on every path of the vector logarithm.
template <typename T, typename Sample, typename Ratios>
void AttenuateInSteps(const BlendOf<T>& dark, const BlendOf<T>& incident,
                      const Sample* transmitted, size_t count, double* values, Ratios ratios_of) {
    constexpr size_t kStep = 1024;
    double ratios[kStep];
    for (size_t at = 0; at < count; at += kStep) {
        const size_t n = std::min(kStep, count - at);
        ratios_of(BlendOf<T>{dark.early + at, dark.late + at, dark.weight},
                  BlendOf<T>{incident.early + at, incident.late + at, incident.weight},
                  transmitted + at, n, ratios);
        vector_log::Log(ratios, values + at, n);
    }
}

} // namespace

Blend ChooseBlend(const std::vector<Level>& levels, double t) {
    return ChooseBlendOf(levels, t);
}

MeanBlend ChooseBlend(const std::vector<MeanLevel>& levels, double t) {
    return ChooseBlendOf(levels, t);
}

MeanBlend ChooseHeldBlend(const std::vector<MeanLevel>& levels, double t) {
    if (t <= levels.front().time) return {levels.front().samples, levels.front().samples, 0};
    if (t >= levels.back().time) return {levels.back().samples, levels.back().samples, 0};
    size_t k = 0;
    while (levels[k + 1].time <= t) ++k;
    const MeanLevel& early = levels[k];
    const MeanLevel& late = levels[k + 1];
    return {early.samples, late.samples, (t - early.time) / (late.time - early.time)};
}

namespace ratio_paths {

// Every path forms the same IEEE operations in the same order (this file is
// built without fused multiply-adds), so all give the same bits.
void Portable(const Blend& dark, const Blend& incident, const uint16_t* transmitted, size_t count,
              double* __restrict ratios) {
    PortableRatios(dark, incident, transmitted, count, ratios);
}

} // namespace ratio_paths

namespace mean_ratio_paths {

void Portable(const MeanBlend& dark, const MeanBlend& incident, const uint16_t* transmitted,
              size_t count, double* __restrict ratios) {
    PortableRatios(dark, incident, transmitted, count, ratios);
}

} // namespace mean_ratio_paths

#if SUITE_X86_VECTORS

namespace {

// Samples p[0..8) or p[0..4) as doubles. (The zero-masked widening is the
// plain one; GCC 12 warns about the plain intrinsic's undefined source.)
__attribute__((target("avx512f,avx512dq"))) inline __m512d LoadEight(const uint16_t* p) {
    const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm512_cvtepi64_pd(_mm512_maskz_cvtepu16_epi64(0xff, samples));
}

__attribute__((target("avx2"))) inline __m256d LoadFour(const uint16_t* p) {
    const __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(samples));
}

// Burst means p[0..8) or p[0..4).
__attribute__((target("avx512f,avx512dq"))) inline __m512d LoadEight(const double* p) {
    return _mm512_loadu_pd(p);
}

__attribute__((target("avx2"))) inline __m256d LoadFour(const double* p) {
    return _mm256_loadu_pd(p);
}

// Mix of eight or four pixels: early * keep + late * weight, or early
// where late is the same.
__attribute__((target("avx512f,avx512dq"))) inline __m512d MixEight(__m512d early, __m512d late,
                                                                    __m512d keep, __m512d weight) {
    const __m512d mixed = _mm512_add_pd(_mm512_mul_pd(early, keep), _mm512_mul_pd(late, weight));
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(early, late, _CMP_EQ_OQ), mixed, early);
}

__attribute__((target("avx2"))) inline __m256d MixFour(__m256d early, __m256d late, __m256d keep,
                                                       __m256d weight) {
    const __m256d mixed = _mm256_add_pd(_mm256_mul_pd(early, keep), _mm256_mul_pd(late, weight));
    return _mm256_blendv_pd(mixed, early, _mm256_cmp_pd(early, late, _CMP_EQ_OQ));
}

// D (or I) of eight or four pixels. A level held between one burst and
// itself is that burst's mean, loaded once.
template <bool kHeld, typename T>
__attribute__((target("avx512f,avx512dq"))) inline __m512d BlendEight(const BlendOf<T>& level,
                                                                      size_t i, __m512d keep,
                                                                      __m512d weight) {
    const __m512d early = LoadEight(level.early + i);
    return kHeld ? early : MixEight(early, LoadEight(level.late + i), keep, weight);
}

template <bool kHeld, typename T>
__attribute__((target("avx2"))) inline __m256d BlendFour(const BlendOf<T>& level, size_t i,
                                                         __m256d keep, __m256d weight) {
    const __m256d early = LoadFour(level.early + i);
    return kHeld ? early : MixFour(early, LoadFour(level.late + i), keep, weight);
}

// (I - D) / (S - D) of eight pixels where I > D and S > D, else 1: the
// quotient is formed only in the lanes that keep it.
__attribute__((target("avx512f,avx512dq"))) inline void StoreRatiosEight(__m512d D, __m512d I,
                                                                         __m512d S,
                                                                         double* ratios) {
    const __mmask8 keep =
        _mm512_cmp_pd_mask(I, D, _CMP_GT_OQ) & _mm512_cmp_pd_mask(S, D, _CMP_GT_OQ);
    _mm512_storeu_pd(ratios, _mm512_mask_div_pd(_mm512_set1_pd(1.0), keep, _mm512_sub_pd(I, D),
                                                _mm512_sub_pd(S, D)));
}

// The same for four pixels: the quotient is formed in every lane (a zero or
// negative divisor only makes a value that is then dropped) and 1 blended in.
__attribute__((target("avx2"))) inline void StoreRatiosFour(__m256d D, __m256d I, __m256d S,
                                                            double* ratios) {
    const __m256d keep =
        _mm256_and_pd(_mm256_cmp_pd(I, D, _CMP_GT_OQ), _mm256_cmp_pd(S, D, _CMP_GT_OQ));
    const __m256d ratio = _mm256_div_pd(_mm256_sub_pd(I, D), _mm256_sub_pd(S, D));
    _mm256_storeu_pd(ratios, _mm256_blendv_pd(_mm256_set1_pd(1.0), ratio, keep));
}

// The vector part of the AVX-512 paths; returns how many pixels it did.
template <bool kDarkHeld, bool kIncidentHeld, typename T>
__attribute__((target("avx512f,avx512dq"))) size_t RatiosAvx512(const BlendOf<T>& dark,
                                                                const BlendOf<T>& incident,
                                                                const uint16_t* transmitted,
                                                                size_t count,
                                                                double* __restrict ratios) {
    const __m512d a = _mm512_set1_pd(dark.weight), keep_a = _mm512_set1_pd(1 - dark.weight);
    const __m512d b = _mm512_set1_pd(incident.weight);
    const __m512d keep_b = _mm512_set1_pd(1 - incident.weight);
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        StoreRatiosEight(BlendEight<kDarkHeld>(dark, i, keep_a, a),
                         BlendEight<kIncidentHeld>(incident, i, keep_b, b),
                         LoadEight(transmitted + i), ratios + i);
    return i;
}

template <bool kDarkHeld, bool kIncidentHeld, typename T>
__attribute__((target("avx2"))) size_t RatiosAvx2(const BlendOf<T>& dark,
                                                  const BlendOf<T>& incident,
                                                  const uint16_t* transmitted, size_t count,
                                                  double* __restrict ratios) {
    const __m256d a = _mm256_set1_pd(dark.weight), keep_a = _mm256_set1_pd(1 - dark.weight);
    const __m256d b = _mm256_set1_pd(incident.weight);
    const __m256d keep_b = _mm256_set1_pd(1 - incident.weight);
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        StoreRatiosFour(BlendFour<kDarkHeld>(dark, i, keep_a, a),
                        BlendFour<kIncidentHeld>(incident, i, keep_b, b), LoadFour(transmitted + i),
                        ratios + i);
    return i;
}

} // namespace

namespace ratio_paths {

bool Avx2Available() {
    return CpuHasAvx2();
}

bool Avx512Available() {
    return CpuHasAvx512fDq();
}

// Eight pixels at a time.
__attribute__((target("avx512f,avx512dq"))) void Avx512(const Blend& dark, const Blend& incident,
                                                        const uint16_t* transmitted, size_t count,
                                                        double* __restrict ratios) {
    const size_t i = RatiosAvx512<false, false>(dark, incident, transmitted, count, ratios);
    Portable({dark.early + i, dark.late + i, dark.weight},
             {incident.early + i, incident.late + i, incident.weight}, transmitted + i, count - i,
             ratios + i);
}

// Four pixels at a time.
__attribute__((target("avx2"))) void Avx2(const Blend& dark, const Blend& incident,
                                          const uint16_t* transmitted, size_t count,
                                          double* __restrict ratios) {
    const size_t i = RatiosAvx2<false, false>(dark, incident, transmitted, count, ratios);
    Portable({dark.early + i, dark.late + i, dark.weight},
             {incident.early + i, incident.late + i, incident.weight}, transmitted + i, count - i,
             ratios + i);
}

} // namespace ratio_paths

namespace {

// Runs the vector part of a path in its variant for the blends' held
// levels, then the portable loop on the pixels left over.
template <template <bool, bool> class Variant>
void RunHeldVariant(const MeanBlend& dark, const MeanBlend& incident,
                    const uint16_t* transmitted, size_t count, double* ratios) {
    const bool dark_held = dark.early == dark.late, incident_held = incident.early == incident.late;
    size_t i;
    if (dark_held)
        i = incident_held ? Variant<true, true>::Run(dark, incident, transmitted, count, ratios)
                          : Variant<true, false>::Run(dark, incident, transmitted, count, ratios);
    else
        i = incident_held ? Variant<false, true>::Run(dark, incident, transmitted, count, ratios)
                          : Variant<false, false>::Run(dark, incident, transmitted, count, ratios);
    mean_ratio_paths::Portable({dark.early + i, dark.late + i, dark.weight},
                               {incident.early + i, incident.late + i, incident.weight},
                               transmitted + i, count - i, ratios + i);
}

template <bool kDarkHeld, bool kIncidentHeld>
struct Avx512Variant {
    static size_t Run(const MeanBlend& dark, const MeanBlend& incident,
                      const uint16_t* transmitted, size_t count, double* ratios) {
        return RatiosAvx512<kDarkHeld, kIncidentHeld>(dark, incident, transmitted, count, ratios);
    }
};

template <bool kDarkHeld, bool kIncidentHeld>
struct Avx2Variant {
    static size_t Run(const MeanBlend& dark, const MeanBlend& incident,
                      const uint16_t* transmitted, size_t count, double* ratios) {
        return RatiosAvx2<kDarkHeld, kIncidentHeld>(dark, incident, transmitted, count, ratios);
    }
};

} // namespace

namespace mean_ratio_paths {

void Avx512(const MeanBlend& dark, const MeanBlend& incident, const uint16_t* transmitted,
            size_t count, double* ratios) {
    RunHeldVariant<Avx512Variant>(dark, incident, transmitted, count, ratios);
}

void Avx2(const MeanBlend& dark, const MeanBlend& incident, const uint16_t* transmitted,
          size_t count, double* ratios) {
    RunHeldVariant<Avx2Variant>(dark, incident, transmitted, count, ratios);
}

} // namespace mean_ratio_paths

#else

namespace ratio_paths {

bool Avx2Available() {
    return false;
}
bool Avx512Available() {
    return false;
}
void Avx2(const Blend& dark, const Blend& incident, const uint16_t* transmitted, size_t count,
          double* ratios) {
    Portable(dark, incident, transmitted, count, ratios);
}
void Avx512(const Blend& dark, const Blend& incident, const uint16_t* transmitted, size_t count,
            double* ratios) {
    Portable(dark, incident, transmitted, count, ratios);
}

} // namespace ratio_paths

namespace mean_ratio_paths {

void Avx2(const MeanBlend& dark, const MeanBlend& incident, const uint16_t* transmitted,
          size_t count, double* ratios) {
    Portable(dark, incident, transmitted, count, ratios);
}
void Avx512(const MeanBlend& dark, const MeanBlend& incident, const uint16_t* transmitted,
            size_t count, double* ratios) {
    Portable(dark, incident, transmitted, count, ratios);
}

} // namespace mean_ratio_paths

#endif

namespace {

using RatiosFunction = void (*)(const Blend&, const Blend&, const uint16_t*, size_t, double*);

RatiosFunction ChooseRatios() {
    if (ratio_paths::Avx512Available()) return ratio_paths::Avx512;
    if (ratio_paths::Avx2Available()) return ratio_paths::Avx2;
    return ratio_paths::Portable;
}

} // namespace

void Attenuate(const Blend& dark, const Blend& incident, const uint16_t* transmitted, size_t count,
               double* values) {
    static const RatiosFunction ratios_of = ChooseRatios();
    AttenuateInSteps(dark, incident, transmitted, count, values, ratios_of);
}

template <typename Sample>
void Attenuate(const MeanBlend& dark, const MeanBlend& incident, const Sample* transmitted,
               size_t count, double* values) {
    AttenuateInSteps(dark, incident, transmitted, count, values,
                     PortableRatios<double, Sample>);
}

namespace {

using MeanRatiosFunction = void (*)(const MeanBlend&, const MeanBlend&, const uint16_t*, size_t,
                                    double*);

MeanRatiosFunction ChooseMeanRatios() {
    if (ratio_paths::Avx512Available()) return mean_ratio_paths::Avx512;
    if (ratio_paths::Avx2Available()) return mean_ratio_paths::Avx2;
    return mean_ratio_paths::Portable;
}

} // namespace

// 16-bit samples, the detectors' usual ones, take the widest vector path.
template <>
void Attenuate(const MeanBlend& dark, const MeanBlend& incident, const uint16_t* transmitted,
               size_t count, double* values) {
    static const MeanRatiosFunction ratios_of = ChooseMeanRatios();
    AttenuateInSteps(dark, incident, transmitted, count, values, ratios_of);
}

template void Attenuate(const MeanBlend&, const MeanBlend&, const uint8_t*, size_t, double*);
template void Attenuate(const MeanBlend&, const MeanBlend&, const int8_t*, size_t, double*);
template void Attenuate(const MeanBlend&, const MeanBlend&, const int16_t*, size_t, double*);
template void Attenuate(const MeanBlend&, const MeanBlend&, const uint32_t*, size_t, double*);
template void Attenuate(const MeanBlend&, const MeanBlend&, const int32_t*, size_t, double*);
template void Attenuate(const MeanBlend&, const MeanBlend&, const float*, size_t, double*);
template void Attenuate(const MeanBlend&, const MeanBlend&, const double*, size_t, double*);
