// Attenuation of transmitted frames against dark and incident levels
// interpolated between the times (or frame positions) they were taken at.
//
// A level is the samples of a region at one time: a single frame of 16-bit
// samples, or the mean of a burst of frames in double (burst.h). Every path
// computes D and I as early * (1 - w) + late * w, or as early itself where
// late is the same (a level equal at both ends is exact at every time), and
// writes ln((I - D) / (S - D)), or 0 unless I > D and S > D.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A dark or incident level: the samples of a region at a time. Levels of a
// kind are kept in ascending order of time.
template <typename T>
struct LevelOf {
    const T* samples;
    double time;
};

// The level at one time: two levels and the weight of the later one.
template <typename T>
struct BlendOf {
    const T* early;
    const T* late;
    double weight;
};

// Levels of single 16-bit frames, and levels averaged from bursts.
using Level = LevelOf<uint16_t>;
using Blend = BlendOf<uint16_t>;
using MeanLevel = LevelOf<double>;
using MeanBlend = BlendOf<double>;

// The pair for time t among at least two levels is the latest one whose
// earlier time is not after t, or the first pair when t is before the second
// level; t outside the span of the levels is extrapolated from the first or
// the last pair. A pair of equal times is given the weight 0.5, the mean of
// its two levels.
Blend ChooseBlend(const std::vector<Level>& levels, double t);
MeanBlend ChooseBlend(const std::vector<MeanLevel>& levels, double t);

// The level at t among at least one level, interpolated between the nearest
// level before t and the nearest after it, and held at the first or the last
// level outside their span (never extrapolated).
MeanBlend ChooseHeldBlend(const std::vector<MeanLevel>& levels, double t);

// values[i] = ln((I - D) / (S - D)) for the first `count` samples S of
// `transmitted`, where D and I are the dark and incident levels blended per
// sample from the same positions, or 0 unless I > D and S > D. The 16-bit
// form runs the widest vector path the processor has.
void Attenuate(const Blend& dark, const Blend& incident, const uint16_t* transmitted, size_t count,
               double* values);

// The same against burst means, for transmitted samples of any type a
// detector file holds: 8, 16 or 32-bit integers, signed or not, and 32 or
// 64-bit floats (converted to double, exactly).
template <typename Sample>
void Attenuate(const MeanBlend& dark, const MeanBlend& incident, const Sample* transmitted,
               size_t count, double* values);
// 16-bit samples run the widest vector path the processor has.
template <>
void Attenuate(const MeanBlend& dark, const MeanBlend& incident, const uint16_t* transmitted,
               size_t count, double* values);

// The paths of the 16-bit ratio step, each giving the same bits:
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

// The same three paths against burst means, for 16-bit samples: what
// Attenuate runs for them. A level held between one burst and itself (the
// same samples early and late) is loaded once and used for both products,
// which halves what these paths read from memory and changes no bit.
namespace mean_ratio_paths {

void Portable(const MeanBlend& dark, const MeanBlend& incident, const uint16_t* transmitted,
              size_t count, double* ratios);
void Avx2(const MeanBlend& dark, const MeanBlend& incident, const uint16_t* transmitted,
          size_t count, double* ratios);
void Avx512(const MeanBlend& dark, const MeanBlend& incident, const uint16_t* transmitted,
            size_t count, double* ratios);

} // namespace mean_ratio_paths
