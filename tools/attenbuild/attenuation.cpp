#include "tools/attenbuild/attenuation.h"

#include <algorithm>

#include "tools/attenbuild/vector_log.h"

Blend ChooseBlend(const std::vector<Level>& levels, double t) {
    size_t k = levels.size() - 2;
    while (k > 0 && levels[k].time > t) --k;
    const Level& early = levels[k];
    const Level& late = levels[k + 1];
    const double span = late.time - early.time;
    return {early.samples, late.samples, span == 0 ? 0.5 : (t - early.time) / span};
}

namespace {

// On x86-64 with glibc the ratio loop is also built for AVX2 and AVX-512 and
// chosen at load time when the processor has them; the operations are the
// same IEEE ones (no fused multiply-add), so every version gives the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__GLIBC__)
#define RATIO_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define RATIO_CLONES
#endif

// values[i] = (I - D) / (S - D), or 1 unless I > D and S > D. Without
// branches, so that the compiler vectorises it: the quotient is formed for
// every pixel and dropped where it is not wanted.
RATIO_CLONES void Ratios(const uint16_t* dark_early, const uint16_t* dark_late, double a,
                         const uint16_t* incident_early, const uint16_t* incident_late, double b,
                         const uint16_t* transmitted, size_t count, double* __restrict ratios) {
    const double keep_a = 1 - a, keep_b = 1 - b;
    for (size_t i = 0; i < count; ++i) {
        const double D = dark_early[i] * keep_a + dark_late[i] * a;
        const double I = incident_early[i] * keep_b + incident_late[i] * b;
        const double S = transmitted[i];
        const double ratio = (I - D) / (S - D);
        ratios[i] = ((I > D) & (S > D)) ? ratio : 1.0;
    }
}

} // namespace

void Attenuate(const Blend& dark, const Blend& incident, const uint16_t* transmitted, size_t count,
               double* values) {
    // A pixel without a ratio gets 1, whose logarithm is exactly +0 on every
    // path of the vector logarithm. Ratios and logarithms go step by step
    // through a buffer small enough to stay in the first-level cache.
    constexpr size_t kStep = 1024;
    double ratios[kStep];
    for (size_t at = 0; at < count; at += kStep) {
        const size_t n = std::min(kStep, count - at);
        Ratios(dark.early + at, dark.late + at, dark.weight, incident.early + at,
               incident.late + at, incident.weight, transmitted + at, n, ratios);
        vector_log::Log(ratios, values + at, n);
    }
}
