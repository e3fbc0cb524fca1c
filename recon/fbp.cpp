#include "recon/fbp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "common/cpu.h"

#if SUITE_X86_VECTORS
#include <immintrin.h>
#endif

namespace {

constexpr double kPi = 3.141592653589793;

// Zero samples at either end of a filtered row: interpolation positions are
// clamped into the row, and a clamped position must read zeros.
constexpr size_t kGuard = 2;

// Filtered values are kept this far beyond either end of the detector.
size_t Margin(int width) {
    return static_cast<size_t>(width / 2) + 2;
}

// The band-limited ramp kernel of unit sample spacing at lag n.
double RampKernel(long n) {
    if (n == 0) return 0.25;
    if (n % 2 == 0) return 0;
    const double pn = kPi * static_cast<double>(n);
    return -1 / (pn * pn);
}

// Weight of projection i of `rows` in the angular integral: the trapezoid
// rule over both ends, the weights summing to pi.
double AngleWeight(int i, int rows) {
    if (rows == 1) return kPi;
    const double step = kPi / (rows - 1);
    return i == 0 || i == rows - 1 ? step / 2 : step;
}

} // namespace

SinogramAngles SinogramAngles::Even(int rows, double degrees) {
    SinogramAngles angles;
    angles.rows_ = rows;
    angles.degrees_ = degrees;
    return angles;
}

bool SinogramAngles::Recorded(const std::vector<double>& degrees, SinogramAngles* angles) {
    const size_t rows = degrees.size();
    angles->rows_ = static_cast<int>(rows);
    angles->recorded_.assign(rows, RowAngle{0, kPi});
    for (size_t i = 0; i < rows; ++i) angles->recorded_[i].theta = degrees[i] * (kPi / 180);
    if (rows == 1) return true;

    // Where each row's rays lie on the half turn: theta and theta + 180
    // degrees see the same rays.
    std::vector<double> at(rows);
    for (size_t i = 0; i < rows; ++i) {
        at[i] = std::fmod(degrees[i], 180.0);
        if (at[i] < 0) at[i] += 180;
        if (at[i] >= 180) at[i] = 0; // a tiny negative value rounded up
    }
    std::vector<size_t> order(rows);
    for (size_t i = 0; i < rows; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return at[a] < at[b]; });
    // gap[k]: from row order[k] to the next round the half turn.
    std::vector<double> gap(rows);
    for (size_t k = 0; k + 1 < rows; ++k) gap[k] = at[order[k + 1]] - at[order[k]];
    gap[rows - 1] = at[order[0]] + 180 - at[order[rows - 1]];

    // A gap of more than four times the mean of the others is a range the
    // scan did not cover: the rows on either side of it are ends, each
    // standing for half the distance to its single neighbour. Without one
    // the rows go round.
    const size_t widest =
        static_cast<size_t>(std::max_element(gap.begin(), gap.end()) - gap.begin());
    const double others = (180 - gap[widest]) / static_cast<double>(rows - 1);
    if (gap[widest] > 4 * others) gap[widest] = 0;
    double total = 0;
    for (double g : gap) total += g;
    if (!(total > 0)) return false; // every row sees the same rays
    for (size_t k = 0; k < rows; ++k) {
        const double span = gap[(k + rows - 1) % rows] / 2 + gap[k] / 2;
        angles->recorded_[order[k]].weight = kPi * (span / total);
    }
    return true;
}

RowAngle SinogramAngles::operator[](int row) const {
    if (!recorded_.empty()) return recorded_[row];
    // The fraction first, so that no finite range overflows.
    const double fraction = rows_ > 1 ? static_cast<double>(row) / (rows_ - 1) : 0.0;
    return {degrees_ * fraction * (kPi / 180), AngleWeight(row, rows_)};
}

SinogramFilter::SinogramFilter(int width, SinogramAngles angles)
    : angles_(std::move(angles)) {
    sinogram_.width = width;
    sinogram_.samples = static_cast<size_t>(width) + 2 * Margin(width) + 2 * kGuard;
    sinogram_.origin = kGuard + Margin(width);
}

SinogramFilter::~SinogramFilter() {
    std::free(table_);
}

bool SinogramFilter::Prepare() {
    // Lags between a detector sample and a kept position reach W - 1 + margin;
    // a circular convolution of length n gets all lags below n/2 right.
    const size_t reach = static_cast<size_t>(sinogram_.width) + Margin(sinogram_.width);
    if (reach > (size_t{1} << 29)) return false;
    n_ = FFTTable(static_cast<int>(2 * reach), &table_);
    if (n_ == 0) return false;
    grid_.resize(n_);
    for (int k = 0; k < n_; ++k) grid_[k] = {RampKernel(k <= n_ / 2 ? k : k - n_), 0};
    FFT(n_, table_, grid_.data(), -1);
    kernel_.resize(n_);
    for (int k = 0; k < n_; ++k) kernel_[k] = grid_[k].re / n_;
    filtered_.assign(sinogram_.samples, 0.0);
    return true;
}

void SinogramFilter::Reserve(size_t rows) {
    sinogram_.pairs.reserve(rows * 2 * sinogram_.samples);
    sinogram_.cosines.reserve(rows);
    sinogram_.sines.reserve(rows);
}

void SinogramFilter::Add(const double* first, const double* second) {
    // A real projection in each part of one complex transform: the kernel's
    // spectrum is real and even, so the two results stay apart.
    const int width = sinogram_.width;
    for (int j = 0; j < width; ++j) grid_[j] = {first[j], second ? second[j] : 0};
    std::fill(grid_.begin() + width, grid_.end(), Cmplx{0, 0});
    FFT(n_, table_, grid_.data(), -1);
    for (int k = 0; k < n_; ++k) grid_[k] = {grid_[k].re * kernel_[k], grid_[k].im * kernel_[k]};
    FFT(n_, table_, grid_.data(), +1);
    AppendRow(static_cast<int>(sinogram_.rows()), false);
    if (second) AppendRow(static_cast<int>(sinogram_.rows()), true);
}

// Appends projection `index` from the real or imaginary parts of the grid:
// detector coordinate m sits at grid position m mod n.
void SinogramFilter::AppendRow(int index, bool imaginary) {
    FilteredSinogram& s = sinogram_;
    const double weight = angles_[index].weight;
    const long margin = static_cast<long>(Margin(s.width));
    double* q = filtered_.data() + s.origin;  // the guards stay 0
    const Cmplx* wrapped = grid_.data() + n_; // coordinates below 0
    for (long m = -margin; m < 0; ++m) q[m] = weight * (imaginary ? wrapped[m].im : wrapped[m].re);
    for (long m = 0; m < s.width + margin; ++m)
        q[m] = weight * (imaginary ? grid_[m].im : grid_[m].re);

    const size_t begin = s.pairs.size(), n = s.samples;
    s.pairs.resize(begin + 2 * n);
    double* pair = s.pairs.data() + begin;
    for (size_t i = 0; i + 1 < n; ++i) {
        pair[2 * i] = (filtered_[i] + filtered_[i + 1]) / 2;
        pair[2 * i + 1] = filtered_[i + 1] - filtered_[i];
    }
    pair[2 * n - 2] = pair[2 * n - 1] = 0;

    s.cosines.push_back(std::cos(angles_[index].theta));
    s.sines.push_back(std::sin(angles_[index].theta));
}

namespace {

// One projection as a row of the slice sees it: its pairs, the sample
// position of the row's first pixel, and the step of that position from
// pixel to pixel.
struct Ray {
    const double* pairs;
    double start;
    double step;
};

// The filtered value at sample position s, clamped into [0, last] where
// the row holds zeros: with s = i + f, q[i] + f (q[i+1] - q[i]) written as
// middle + (f - 1/2) slope.
inline double Interpolate(const double* pairs, double s, double last) {
    s = std::min(std::max(s, 0.0), last);
    const size_t i = static_cast<size_t>(s);
    const double f = s - static_cast<double>(i) - 0.5;
    return pairs[2 * i] + f * pairs[2 * i + 1];
}

template <int kRays>
void AccumulatePortable(const Ray* rays, double last, double* out, int pixels) {
    for (int x = 0; x < pixels; ++x) {
        double sum = out[x];
        for (int r = 0; r < kRays; ++r)
            sum += Interpolate(rays[r].pairs, rays[r].start + x * rays[r].step, last);
        out[x] = sum;
    }
}

#if SUITE_X86_VECTORS

#define RECON_FAST_FN __attribute__((target("avx2,fma"))) inline

// Four pixels of one ray, at sample positions s = start + k * step for the
// four k, all known to lie inside the row. Adding 2^52 to s - 1/2 rounds it
// to the nearest integer i, held in the low bits of the sum, and leaves
// f - 1/2 = s - 1/2 - i in [-1/2, 1/2] (for a whole s, i may be s - 1 with
// f = 1, which gives the same value). The four low halves are packed into
// two 64-bit registers, two indices each; each pair comes in one 16-byte
// load, and the pairs are turned into the vectors of middles and slopes.
RECON_FAST_FN __m256d Interpolate4(const double* pairs, __m256d start_less_half, __m256d step,
                                   __m256d k) {
    const __m256d magic = _mm256_set1_pd(4503599627370496.0); // 2^52
    const __m256d s = _mm256_fmadd_pd(k, step, start_less_half);
    const __m256d rounded = _mm256_add_pd(s, magic);
    const __m256d f = _mm256_sub_pd(s, _mm256_sub_pd(rounded, magic));
    const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m128i packed = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(rounded), low_halves));
    const uint64_t i01 = _mm_cvtsi128_si64(packed), i23 = _mm_extract_epi64(packed, 1);
    const __m256d p02 = _mm256_insertf128_pd(
        _mm256_castpd128_pd256(_mm_loadu_pd(pairs + 2 * static_cast<uint32_t>(i01))),
        _mm_loadu_pd(pairs + 2 * static_cast<uint32_t>(i23)), 1);
    const __m256d p13 =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(pairs + 2 * (i01 >> 32))),
                             _mm_loadu_pd(pairs + 2 * (i23 >> 32)), 1);
    const __m256d middle = _mm256_unpacklo_pd(p02, p13);
    const __m256d slope = _mm256_unpackhi_pd(p02, p13);
    return _mm256_fmadd_pd(f, slope, middle);
}

template <int kRays>
__attribute__((target("avx2,fma"))) void AccumulateFast(const Ray* rays, double last, double* out,
                                                        int pixels) {
    __m256d start[kRays], step[kRays];
    for (int r = 0; r < kRays; ++r) {
        start[r] = _mm256_set1_pd(rays[r].start - 0.5);
        step[r] = _mm256_set1_pd(rays[r].step);
    }
    __m256d k = _mm256_setr_pd(0, 1, 2, 3);
    const __m256d four = _mm256_set1_pd(4);
    int x = 0;
    for (; x + 4 <= pixels; x += 4) {
        __m256d sum = _mm256_loadu_pd(out + x);
        for (int r = 0; r < kRays; ++r)
            sum = _mm256_add_pd(sum, Interpolate4(rays[r].pairs, start[r], step[r], k));
        _mm256_storeu_pd(out + x, sum);
        k = _mm256_add_pd(k, four);
    }
    for (; x < pixels; ++x) {
        double sum = out[x];
        for (int r = 0; r < kRays; ++r)
            sum += Interpolate(rays[r].pairs, std::fma(x, rays[r].step, rays[r].start), last);
        out[x] = sum;
    }
}

bool FastAvailable() {
    return CpuHasAvx2Fma();
}

#else

template <int kRays> void AccumulateFast(const Ray* rays, double last, double* out, int pixels) {
    AccumulatePortable<kRays>(rays, last, out, pixels);
}

bool FastAvailable() {
    return false;
}

#endif

// True if every ray stays within [1, last - 1] over the pixels: then no
// position needs clamping. It always holds for an axis on the detector.
template <int kRays> bool AllInside(const Ray* rays, double last, int pixels) {
    for (int r = 0; r < kRays; ++r) {
        const double a = rays[r].start, b = rays[r].start + (pixels - 1) * rays[r].step;
        if (!(std::min(a, b) >= 1 && std::max(a, b) <= last - 1)) return false;
    }
    return true;
}

// Adds the rays to `pixels` consecutive slice pixels.
template <int kRays> void Accumulate(const Ray* rays, double last, double* out, int pixels) {
    if (FastAvailable() && AllInside<kRays>(rays, last, pixels))
        AccumulateFast<kRays>(rays, last, out, pixels);
    else
        AccumulatePortable<kRays>(rays, last, out, pixels);
}

// The pixels of one slice row inside the reconstruction circle.
struct Chord {
    int first;
    int pixels;
};

// Row y's chord of the circle of radius W/2 about pixel (W/2, W/2): the
// pixels with (x - W/2)^2 + (y - W/2)^2 <= (W/2)^2, cut to the slice.
Chord RowChord(int width, int y) {
    const long long r = width / 2, dy = y - r;
    const long long rest = r * r - dy * dy;
    long long h = static_cast<long long>(std::sqrt(static_cast<double>(rest)));
    while (h * h > rest) --h;
    while ((h + 1) * (h + 1) <= rest) ++h;
    const long long first = r - h, last = std::min<long long>(r + h, width - 1);
    return {static_cast<int>(first), static_cast<int>(last - first + 1)};
}

// Four projections at a time add into each row (fewer for the last ones),
// so each output pixel is loaded and stored once per four interpolations.
constexpr int kRaysPerPass = 4;

template <int kRays>
void AddProjections(const FilteredSinogram& s, size_t p, double axis, int first_row, int count,
                    double* out) {
    const int width = s.width, centre = width / 2;
    const double last = static_cast<double>(s.samples - 2);
    for (int y = first_row; y < first_row + count; ++y) {
        const Chord chord = RowChord(width, y);
        Ray rays[kRays];
        for (int r = 0; r < kRays; ++r) {
            const double c = s.cosines[p + r], sn = s.sines[p + r];
            rays[r] = {s.row(p + r),
                       static_cast<double>(s.origin) + axis + (chord.first - centre) * c -
                           (y - centre) * sn,
                       c};
        }
        double* row = out + static_cast<size_t>(y - first_row) * width + chord.first;
        Accumulate<kRays>(rays, last, row, chord.pixels);
    }
}

} // namespace

void BackProjectRows(const FilteredSinogram& sinogram, double axis, int first_row, int count,
                     double* out) {
    std::fill(out, out + static_cast<size_t>(count) * sinogram.width, 0.0);
    const size_t rows = sinogram.rows();
    size_t p = 0;
    for (; p + kRaysPerPass <= rows; p += kRaysPerPass)
        AddProjections<kRaysPerPass>(sinogram, p, axis, first_row, count, out);
    for (; p < rows; ++p) AddProjections<1>(sinogram, p, axis, first_row, count, out);
}
