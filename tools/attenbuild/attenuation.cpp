#include "tools/attenbuild/attenuation.h"

#include <cmath>

Blend ChooseBlend(const std::vector<Level>& levels, double t) {
    size_t k = levels.size() - 2;
    while (k > 0 && levels[k].time > t) --k;
    const Level& early = levels[k];
    const Level& late = levels[k + 1];
    const double span = late.time - early.time;
    return {early.samples, late.samples, span == 0 ? 0.5 : (t - early.time) / span};
}

namespace {

// On x86-64 with glibc the ratio loop is also built for AVX2 and chosen at
// load time when the processor has it; the operations are the same IEEE ones
// (no fused multiply-add), so both versions give the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__GLIBC__)
#define RATIO_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RATIO_CLONES
#endif

// values[i] = (I - D) / (S - D), or 1 unless I > D and S > D. Without
// branches, so that the compiler vectorises it: the quotient is formed for
// every pixel and dropped where it is not wanted.
RATIO_CLONES void Ratios(const uint16_t* dark_early, const uint16_t* dark_late, double a,
                         const uint16_t* incident_early, const uint16_t* incident_late, double b,
                         const uint16_t* transmitted, size_t count, double* __restrict values) {
    const double keep_a = 1 - a, keep_b = 1 - b;
    for (size_t i = 0; i < count; ++i) {
        const double D = dark_early[i] * keep_a + dark_late[i] * a;
        const double I = incident_early[i] * keep_b + incident_late[i] * b;
        const double S = transmitted[i];
        const double ratio = (I - D) / (S - D);
        values[i] = ((I > D) & (S > D)) ? ratio : 1.0;
    }
}

} // namespace

void Attenuate(const Blend& dark, const Blend& incident, const uint16_t* transmitted, size_t count,
               double* values) {
    // A pixel without a ratio gets 1, whose logarithm is exactly 0. The
    // logarithms, the main cost, run in a loop of their own.
    Ratios(dark.early, dark.late, dark.weight, incident.early, incident.late, incident.weight,
           transmitted, count, values);
    for (size_t i = 0; i < count; ++i) values[i] = std::log(values[i]);
}
