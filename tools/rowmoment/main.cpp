// rowmoment: reduces every detector row of an XP stack to its first moment
// about the centre of the row, sum of x[c] * ((W - 1) / 2 - c), times Dr^2,
// and writes an array file with one row per detector row and one column per
// projection.
//
//   rowmoment XP_3D.bin {Dr} SP_2D.bin
//
// The whole stack is read before the output is created, so a failed run
// leaves no output. Memory holds the H x N results and, while they are
// written out transposed, a tile of up to 8 of their rows: at most twice
// the results.
#include <algorithm>
#include <new>
#include <vector>

#include "common/args.h"
#include "common/arrayfile.h"
#include "common/checked.h"
#include "common/cpu.h"
#include "common/error.h"
#include "common/help.h"
#include "common/stream.h"

#if SUITE_X86_VECTORS
#include <immintrin.h>
#endif

namespace {

// 1 MiB: 16 rows of up to 8192 samples, summed side by side.
constexpr size_t kBlockSamples = size_t{1} << 17;

// The weight of column c, (W - 1) / 2 - c, formed as the moments form it:
// stepping down by 1 from (W + 1) / 2 before each sample.
std::vector<double> ColumnWeights(size_t width) {
    std::vector<double> weights(width);
    double weight = static_cast<double>(width + 1) * 0.5;
    for (double& w : weights) w = weight -= 1;
    return weights;
}

// Columns `from` on of 16 whole rows side by side, each row summed in its
// own order: sums[k] += x[k * width + c] * weights[c].
void SumSixteenRowsFrom(size_t from, const double* x, size_t width, const double* weights,
                        double* sums) {
    for (size_t c = from; c < width; ++c)
        for (size_t k = 0; k < 16; ++k) sums[k] += x[k * width + c] * weights[c];
}

// The moments of 16 whole rows side by side.
void SumSixteenRows(const double* x, size_t width, const double* weights, double* sums) {
    SumSixteenRowsFrom(0, x, width, weights, sums);
}

#if SUITE_X86_VECTORS
// Columns c and c + 1 of rows r and r + 2, from `at` = x + r * width + c:
// (x[r][c], x[r][c + 1], x[r + 2][c], x[r + 2][c + 1]), by two 128-bit loads.
__attribute__((target("avx2"))) inline __m256d LoadTwoPairs(const double* at, size_t width) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(at)),
                                _mm_loadu_pd(at + 2 * width), 1);
}

// The same with AVX2: two columns of four rows are loaded as pairs and
// interleaved, so that one vector holds a column of four rows, with no
// shuffle across the halves of a register (which processors with 128-bit
// vector units run slowly); the products and sums are the same IEEE
// operations in the same order (a multiply, then an add: no fused
// multiply-add, which this target does not have), so the bits agree.
__attribute__((target("avx2"))) void SumSixteenRowsAvx2(const double* x, size_t width,
                                                        const double* weights, double* sums) {
    __m256d acc[4];
    for (int g = 0; g < 4; ++g) acc[g] = _mm256_loadu_pd(sums + 4 * g);
    size_t c = 0;
    for (; c + 2 <= width; c += 2) {
        const __m256d w0 = _mm256_broadcast_sd(weights + c);
        const __m256d w1 = _mm256_broadcast_sd(weights + c + 1);
        for (int g = 0; g < 4; ++g) {
            const double* at = x + 4 * g * width + c;
            const __m256d rows02 = LoadTwoPairs(at, width);
            const __m256d rows13 = LoadTwoPairs(at + width, width);
            __m256d a = acc[g];
            a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_unpacklo_pd(rows02, rows13), w0));
            a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_unpackhi_pd(rows02, rows13), w1));
            acc[g] = a;
        }
    }
    for (int g = 0; g < 4; ++g) _mm256_storeu_pd(sums + 4 * g, acc[g]);
    SumSixteenRowsFrom(c, x, width, weights, sums);
}
#endif

using RowSummer = void (*)(const double* x, size_t width, const double* weights, double* sums);

// The version this processor runs.
RowSummer ChooseRowSummer() {
#if SUITE_X86_VECTORS
    if (CpuHasAvx2()) return SumSixteenRowsAvx2;
#endif
    return SumSixteenRows;
}

// Accumulates the moments of rows of `width` samples fed in stream order.
// Each row's sum is formed sample by sample from column 0, with the weight
// stepping down by 1 from (W + 1) / 2 before each sample; when the blocks
// hold 16 whole rows, those rows are summed side by side, each in its own
// order, which gives the same bits.
class RowMoments {
  public:
    RowMoments(size_t width, size_t block_size, std::vector<double>& results)
        : width_(width), results_(results) {
        if (block_size >= kSideBySide * width) weights_ = ColumnWeights(width);
    }

    void Feed(const double* x, size_t n) {
        while (n > 0) {
            if (column_ == 0 && n >= kSideBySide * width_ && !weights_.empty()) {
                SumSideBySide(x);
                x += kSideBySide * width_;
                n -= kSideBySide * width_;
                continue;
            }
            if (column_ == 0) {
                weight_ = static_cast<double>(width_ + 1) * 0.5;
                sum_ = 0;
            }
            size_t take = std::min(n, width_ - column_);
            for (size_t c = 0; c < take; ++c) {
                weight_ -= 1;
                sum_ += x[c] * weight_;
            }
            x += take;
            n -= take;
            column_ += take;
            if (column_ == width_) {
                results_.push_back(sum_);
                column_ = 0;
            }
        }
    }

  private:
    static constexpr size_t kSideBySide = 16;

    void SumSideBySide(const double* x) {
        static const RowSummer sum = ChooseRowSummer();
        double sums[kSideBySide] = {};
        sum(x, width_, weights_.data(), sums);
        results_.insert(results_.end(), sums, sums + kSideBySide);
    }

    size_t width_;
    std::vector<double>& results_;
    std::vector<double> weights_; // column weights, when whole rows come 16 at a time
    size_t column_ = 0;
    double weight_ = 0, sum_ = 0;
};

// Writes results held projection by projection (p * rows + r) as the array
// of `rows` rows of `count` values, a few rows at a time.
bool WriteTransposed(FILE* out, const std::vector<double>& results, size_t rows, size_t count,
                     double scale) {
    constexpr size_t kTileRows = 8;
    std::vector<double> tile(std::min(rows, kTileRows) * count);
    for (size_t r0 = 0; r0 < rows; r0 += kTileRows) {
        const size_t tile_rows = std::min(kTileRows, rows - r0);
        for (size_t p = 0; p < count; ++p)
            for (size_t i = 0; i < tile_rows; ++i)
                tile[i * count + p] = results[p * rows + r0 + i] * scale;
        if (!WriteDoubles(out, tile.data(), tile_rows * count)) return false;
    }
    return true;
}

} // namespace

constexpr const char* kUsage = "usage : rowmoment XP_3D.bin {Dr} SP_2D.bin";
constexpr const char* kAbout =
    "Reduces every detector row of every projection of an XP stack to its first\n"
    "moment about the row centre, times Dr^2 (Dr defaults to 1): an array file with\n"
    "a row per detector row and a column per projection.\n"
    "example: rowmoment scan.xp 0.05 moments.bin\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "rowmoment", kUsage, kAbout);
    if (argc != 3 && argc != 4) Error(kUsage);
    std::set_new_handler([] { Error("memory allocation error."); });
    const char* input_path = argv[1];
    const char* output_path = argv[argc - 1];

    FILE* in = OpenInput(input_path);
    if (!in) Error("file not found.");
    UseLargeBlocks(in);

    int size[3];
    if (!ReadStackHeader(in, size, 3)) Error("bad projection data size.");
    const size_t width = size[0], height = size[1], count = size[2];

    // The results grow as the stack arrives; only their total is checked here.
    std::vector<double> results;
    size_t results_size;
    if (!CheckedMul(height, count, &results_size) || results_size > results.max_size())
        Error("memory allocation error.");
    results.reserve(std::min(results_size, kBlockSamples));

    const double factor = argc == 4 ? ArgReal(argv[2]) : 1.0;
    const double scale = factor * factor;

    // Blocks hold whole rows when rows are short. A stack too large to count
    // in a size_t is read until it ends, which it does long before.
    size_t samples;
    if (!CheckedMul(results_size, width, &samples)) samples = SIZE_MAX;
    const size_t block_size =
        width <= kBlockSamples ? kBlockSamples / width * width : kBlockSamples;
    std::vector<double> block(std::min(block_size, samples));
    RowMoments moments(width, block.size(), results);
    while (samples > 0) {
        size_t want = std::min(samples, block.size());
        size_t got = ReadDoubles(in, block.data(), want);
        if (got < want) Error("projection data read error.");
        moments.Feed(block.data(), got);
        samples -= got;
    }
    CloseInput(in);

    if (IsSameFile(input_path, output_path)) Error(kSameFileMessage);
    FILE* out = OpenOutput(output_path);
    if (!out) Error("file not open.");
    if (!WriteArrayHeader(out, size[2], size[1]) ||
        !WriteTransposed(out, results, height, count, scale) || !CloseOutput(out))
        Error(kWriteErrorMessage);
    return 0;
}
