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

void Attenuate(const Blend& dark, const Blend& incident, const uint16_t* transmitted, size_t count,
               double* __restrict values) {
    const double a = dark.weight, b = incident.weight;
    const double keep_a = 1 - a, keep_b = 1 - b;
    // First the ratios, in a loop without branches that the compiler
    // vectorises (the quotient is formed for every pixel and dropped where it
    // is not wanted); a pixel without a ratio gets 1, whose logarithm is
    // exactly 0. Then the logarithms, the main cost, in a loop of their own.
    for (size_t i = 0; i < count; ++i) {
        const double D = dark.early[i] * keep_a + dark.late[i] * a;
        const double I = incident.early[i] * keep_b + incident.late[i] * b;
        const double S = transmitted[i];
        const double ratio = (I - D) / (S - D);
        values[i] = ((I > D) & (S > D)) ? ratio : 1.0;
    }
    for (size_t i = 0; i < count; ++i) values[i] = std::log(values[i]);
}
