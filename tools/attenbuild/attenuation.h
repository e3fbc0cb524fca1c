// Attenuation of transmitted frames against dark and incident levels
// interpolated in time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A dark or incident level: the samples of a region at a time. Levels of a
// kind are kept in ascending order of time, at least two of them.
struct Level {
    const uint16_t* samples;
    double time;
};

// The level at one time: two levels and the weight of the later one.
struct Blend {
    const uint16_t* early;
    const uint16_t* late;
    double weight;
};

// The pair for time t is the latest one whose earlier time is not after t,
// or the first pair when t is before the second level; t outside the span of
// the levels is extrapolated from the first or the last pair. A pair of equal
// times is given the weight 0.5, the mean of its two levels.
Blend ChooseBlend(const std::vector<Level>& levels, double t);

// values[i] = ln((I - D) / (S - D)) for the first `count` samples S of
// `transmitted`, where D and I are the dark and incident levels blended per
// sample from the same positions, or 0 unless I > D and S > D.
void Attenuate(const Blend& dark, const Blend& incident, const uint16_t* transmitted, size_t count,
               double* values);

// The paths of Attenuate's ratio step, each giving the same bits:
// ratios[i] = (I - D) / (S - D), or 1 unless I > D and S > D. Attenuate
// takes the widest one the processor runs; they are declared here so that
// the tests reach each of them.
namespace ratio_paths {

void Portable(const Blend& dark, const Blend& incident, const uint16_t* transmitted, size_t count,
              double* ratios);

// Whether this processor runs the AVX2 or the AVX-512 path; call a path
// only where it does (on other processors than x86-64 both are the
// portable one).
bool Avx2Available();
bool Avx512Available();

void Avx2(const Blend& dark, const Blend& incident, const uint16_t* transmitted, size_t count,
          double* ratios);
void Avx512(const Blend& dark, const Blend& incident, const uint16_t* transmitted, size_t count,
            double* ratios);

} // namespace ratio_paths
