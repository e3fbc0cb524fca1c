// pngdump: writes one array, or one projection of an XP stack, as an 8-bit
// greyscale PNG picture to look at.
//
//   pngdump IN {projection} {low high} OUT.png
//
// Sample v becomes round(255 (v - low) / (high - low)), clamped to 0 .. 255;
// NaN becomes 0. Without a window, low and high are the 0.5th and 99.5th
// percentiles of the finite samples; where low equals high, samples equal to
// it are mid-grey (128), those below black and those above white. Row 0 is
// the top of the picture. The output is created only after the samples are
// read, so a bad or short input leaves none.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "common/args.h"
#include "common/arrayfile.h"
#include "common/checked.h"
#include "common/error.h"
#include "common/help.h"
#include "common/stream.h"

namespace {

constexpr const char* kUsage = "usage : pngdump IN {projection} {low high} OUT.png";
constexpr const char* kReadError = "projection data read error.";
constexpr const char* kNoMemory = "memory allocation error.";

struct Window {
    double low, high;
};

struct Free {
    void operator()(void* p) const { std::free(p); }
};

// Samples in a block from malloc or AllocateLarge, released with free().
using Samples = std::unique_ptr<double[], Free>;

// A regular sample of the finite values, sorted, to bracket the ranks
// wanted; `finite` receives how many finite values there are in all.
std::vector<double> SortedSample(const double* samples, size_t count, size_t* finite) {
    const size_t step = std::max<size_t>(1, count / 65536);
    std::vector<double> sample;
    *finite = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i])) continue;
        ++*finite;
        if (i % step == 0) sample.push_back(samples[i]);
    }
    std::sort(sample.begin(), sample.end());
    return sample;
}

// The value at `position` among the n finite values in ascending order:
// rank floor(position) counted from 0, interpolated linearly towards the
// next rank by the fraction. The sample gives bounds a little below and
// above; one pass counts the values under the lower bound and keeps those
// between, and the ranks are selected among the few kept. If the ranks fall
// outside the bounds after all (the sample misled), every finite value is
// kept instead.
double FiniteQuantile(const double* samples, size_t count, size_t n,
                      const std::vector<double>& sample, double position) {
    const size_t rank = static_cast<size_t>(position);
    const double fraction = position - static_cast<double>(rank);
    const size_t last_rank = fraction > 0 ? rank + 1 : rank;
    const double infinity = std::numeric_limits<double>::infinity();

    double low = -infinity, high = infinity;
    const long m = static_cast<long>(sample.size());
    if (n > 1 && m > 1) {
        const long guess = std::lround(position / static_cast<double>(n - 1) * (m - 1));
        const long margin = 32 + m / 256;
        if (guess - margin > 0) low = sample[guess - margin];
        if (guess + margin < m - 1) high = sample[guess + margin];
    }
    std::vector<double> kept;
    size_t below;
    for (;;) {
        below = 0;
        kept.clear();
        for (size_t i = 0; i < count; ++i) {
            const double v = samples[i];
            if (!std::isfinite(v)) continue;
            if (v < low)
                ++below;
            else if (v <= high)
                kept.push_back(v);
        }
        if (below <= rank && last_rank < below + kept.size()) break;
        low = -infinity;
        high = infinity;
    }
    const auto at = kept.begin() + static_cast<long>(rank - below);
    std::nth_element(kept.begin(), at, kept.end());
    if (fraction == 0) return *at;
    const double above = *std::min_element(at + 1, kept.end());
    const double gap = above - *at;
    if (std::isfinite(gap)) return *at + fraction * gap;
    // Ranks further apart than the largest double: each end weighted on its own.
    return (1 - fraction) * *at + fraction * above;
}

// The 0.5th and 99.5th percentiles of the finite samples (0 and 0 if none).
Window DefaultWindow(const double* samples, size_t count) {
    size_t n;
    const std::vector<double> sample = SortedSample(samples, count, &n);
    if (n == 0) return {0, 0};
    // Positions (n - 1) q with q = 5/1000 and 995/1000, exact whenever whole.
    const double last = static_cast<double>(n - 1);
    return {FiniteQuantile(samples, count, n, sample, last * 5 / 1000),
            FiniteQuantile(samples, count, n, sample, last * 995 / 1000)};
}

// 255 (v - low) / (high - low), evaluated in that order whenever no step
// overflows. When 255 (v - low) would, the quotient is taken before the
// product (an infinite v - low gives the end it lies beyond). When
// high - low would, the quarters of the three values give the quotient
// without overflow: |high - low| then exceeds the largest double, so what
// quartering tiny values loses lies far below one grey level.
double Level(double v, Window w) {
    const double span = w.high - w.low;
    if (std::isfinite(span)) {
        const double scaled = 255 * (v - w.low);
        return std::isfinite(scaled) ? scaled / span : 255 * ((v - w.low) / span);
    }
    return 255 * ((v / 4 - w.low / 4) / (w.high / 4 - w.low / 4));
}

uint8_t Grey(double v, Window w) {
    if (std::isnan(v)) return 0;
    if (w.low == w.high) return v < w.low ? 0 : v > w.low ? 255 : 128;
    const double level = Level(v, w);
    if (!(level > 0)) return 0;
    if (level >= 255) return 255;
    return static_cast<uint8_t>(level + 0.5); // rounds halves up, away from 0
}

// libpng reports failures through this handler, which must not return;
// every failure of an encoder writing to a stream is a failed write.
void PngFailed(png_structp, png_const_charp) {
    Error(kWriteErrorMessage);
}

void PngWarning(png_structp, png_const_charp) {}

// Encodes the picture row by row, favouring speed over size: each row as
// differences from the left neighbour, compressed by run lengths only, at
// the fastest level (a picture to look at, not to archive).
void WritePng(FILE* out, const double* samples, int width, int height, Window window) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFailed, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) Error(kNoMemory);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_init_io(png, out);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    std::vector<uint8_t> row(width);
    for (int y = 0; y < height; ++y, samples += width) {
        for (int x = 0; x < width; ++x) row[x] = Grey(samples[x], window);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
}

} // namespace

constexpr const char* kAbout =
    "Writes an array file, or one projection (from 0) of an XP stack, as an 8-bit\n"
    "greyscale PNG: value v becomes 255 (v - low)/(high - low), rounded and clamped;\n"
    "NaN is black. The window defaults to the 0.5th and 99.5th percentiles of the\n"
    "finite values.\n"
    "example: pngdump scan.xp 90 projection90.png\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "pngdump", kUsage, kAbout);
    if (argc < 3 || argc > 6) Error(kUsage);
    std::set_new_handler([] { Error(kNoMemory); });
    const char* input_path = argv[1];
    const char* output_path = argv[argc - 1];
    const bool projection_given = argc == 4 || argc == 6;
    const bool window_given = argc >= 5;

    Window window{0, 0};
    if (window_given) {
        window = {ArgReal(argv[argc - 3]), ArgReal(argv[argc - 2])};
        if (!std::isfinite(window.low) || !std::isfinite(window.high)) Error("bad window.");
    }

    FILE* in = OpenInput(input_path);
    if (!in) Error("file not found.");
    int size[3] = {0, 0, 1}; // an array file is a stack of one projection
    if (!ReadStackHeader(in, size, 2)) Error("bad projection data size.");
    const int width = size[0], height = size[1];
    size_t samples_per_projection, skipped;
    const int projection = projection_given ? ArgInt(argv[2]) : 0;
    if (projection < 0 || projection >= size[2]) Error("bad projection number.");
    if (!CheckedMul<size_t>(width, height, &samples_per_projection) ||
        !CheckedMul<size_t>(samples_per_projection, projection, &skipped))
        Error("bad projection data size.");
    if (IsSameFile(input_path, output_path)) Error(kSameFileMessage);

    if (!SkipDoubles(in, skipped)) Error(kReadError);
    double* block;
    const BlockRead read = ReadSampleBlock(in, samples_per_projection, &block);
    if (read != BlockRead::kOk) Error(read == BlockRead::kNoMemory ? kNoMemory : kReadError);
    const Samples samples(block);
    CloseInput(in);

    if (!window_given) window = DefaultWindow(samples.get(), samples_per_projection);
    FILE* out = OpenOutput(output_path);
    if (!out) Error("file not open.");
    WritePng(out, samples.get(), width, height, window);
    if (!CloseOutput(out)) Error(kWriteErrorMessage);
    return 0;
}
