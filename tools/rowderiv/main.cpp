// rowderiv: replaces every sample of an XP stack by the central difference
// of its row neighbours divided by 2 x Dr, the derivative along each
// detector row. Outside a row the samples are taken as the negatives of the
// edge samples. An array file is taken as a stack of one projection.
//
//   rowderiv XP.bin {Dr} DP.bin
//
// Whole rows are read in blocks; a short stack leaves the output with its
// header and the rows completed before it.
#include <algorithm>
#include <cmath>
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

constexpr size_t kBlockSamples = size_t{1} << 16;

// Replaces columns `from` on of a row by its central differences, each
// evaluated as (right - left) * 0.5 and then multiplied by the factor (the
// step's reciprocal, when that is exact) or divided by it (the step); `left`
// is the original sample left of column `from`. The samples outside a row
// are the negatives of its edge samples. Working in place keeps a block's
// samples in the cache between their arrival and their departure; `left`
// carries the sample the last store overwrote.
template <bool kDivide>
void DeriveRest(double* row, size_t width, size_t from, double left, double factor) {
    for (size_t c = from; c + 1 < width; ++c) {
        const double difference = (row[c + 1] - left) * 0.5;
        left = row[c];
        row[c] = kDivide ? difference / factor : difference * factor;
    }
    const double difference = (-row[width - 1] - left) * 0.5;
    row[width - 1] = kDivide ? difference / factor : difference * factor;
}

// `rows` whole rows of x, one sample at a time.
template <bool kDivide> void DeriveRows(double* x, size_t width, size_t rows, double factor) {
    for (size_t r = 0; r < rows; ++r) {
        double* row = x + r * width;
        DeriveRest<kDivide>(row, width, 0, -row[0], factor);
    }
}

#if SUITE_X86_VECTORS
// The same with AVX2, four samples at a time: the left and right neighbours
// of four columns are loaded as they stand in memory, one column off either
// way; the loads for the next four columns come before the store that
// overwrites the first of them, so they still see originals. (No shuffles
// across the halves of a register, which some processors run slowly.) The
// rest of a row goes as above. The same IEEE operations in the same order
// (no fused multiply-add, which this target does not have), so the bits
// agree.
template <bool kDivide>
__attribute__((target("avx2"))) void DeriveRowsAvx2(double* x, size_t width, size_t rows,
                                                    double factor) {
    const __m256d half = _mm256_set1_pd(0.5), f = _mm256_set1_pd(factor);
    for (size_t r = 0; r < rows; ++r) {
        double* row = x + r * width;
        if (width < 9) {
            DeriveRest<kDivide>(row, width, 0, -row[0], factor);
            continue;
        }
        __m256d left = _mm256_set_pd(row[2], row[1], row[0], -row[0]);
        __m256d right = _mm256_loadu_pd(row + 1);
        size_t c = 0;
        for (; c + 9 <= width; c += 4) {
            const __m256d next_left = _mm256_loadu_pd(row + c + 3);
            const __m256d next_right = _mm256_loadu_pd(row + c + 5);
            const __m256d difference = _mm256_mul_pd(_mm256_sub_pd(right, left), half);
            _mm256_storeu_pd(row + c,
                             kDivide ? _mm256_div_pd(difference, f) : _mm256_mul_pd(difference, f));
            left = next_left;
            right = next_right;
        }
        // Columns c on are still the originals; column c - 1's leads `left`.
        DeriveRest<kDivide>(row, width, c, _mm256_cvtsd_f64(left), factor);
    }
}
#endif

using RowDeriver = void (*)(double* x, size_t width, size_t rows, double factor);

// The version this processor runs, dividing or multiplying by the factor.
RowDeriver ChooseRowDeriver(bool divide) {
#if SUITE_X86_VECTORS
    if (CpuHasAvx2()) return divide ? DeriveRowsAvx2<true> : DeriveRowsAvx2<false>;
#endif
    return divide ? DeriveRows<true> : DeriveRows<false>;
}

// True if the step is a power of two whose reciprocal is a double too: then
// multiplying by the reciprocal rounds the same exact quotient as dividing
// by the step, so it gives the same bits, faster.
bool HasExactReciprocal(double step, double* reciprocal) {
    int exponent;
    if (!std::isfinite(step) || std::fabs(std::frexp(step, &exponent)) != 0.5) return false;
    *reciprocal = 1.0 / step;
    return std::isfinite(*reciprocal) && std::fabs(std::frexp(*reciprocal, &exponent)) == 0.5;
}

} // namespace

constexpr const char* kUsage = "usage : rowderiv XP.bin {Dr} DP.bin";
constexpr const char* kAbout =
    "Replaces every sample of an XP stack by (next - previous) / (2 Dr), the\n"
    "derivative along its row (Dr defaults to 1), and writes a stack of the same size.\n"
    "example: rowderiv scan.xp 0.5 deriv.xp\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "rowderiv", kUsage, kAbout);
    if (argc != 3 && argc != 4) Error(kUsage);
    std::set_new_handler([] { Error("memory allocation error."); });
    const char* input_path = argv[1];
    const char* output_path = argv[argc - 1];

    FILE* in = OpenInput(input_path);
    if (!in) Error("file not found.");
    UseLargeBlocks(in);

    int size[3] = {0, 0, 1}; // an array file is a stack of one projection
    if (!ReadStackHeader(in, size, 2)) Error("bad projection data size.");
    const size_t width = size[0], height = size[1], count = size[2];
    size_t rows;
    if (!CheckedMul(height, count, &rows)) Error("bad projection data size.");

    const double step = argc == 4 ? ArgReal(argv[2]) : 1.0;
    double reciprocal = 0;
    const bool exact_reciprocal = HasExactReciprocal(step, &reciprocal);
    const double factor = exact_reciprocal ? reciprocal : step;
    const RowDeriver derive = ChooseRowDeriver(!exact_reciprocal);

    if (IsSameFile(input_path, output_path)) Error(kSameFileMessage);
    FILE* out = OpenOutput(output_path);
    if (!out) Error("file not open.");
    UseLargeBlocks(out);
    if (!WriteXpHeader(out, size[0], size[1], size[2])) Error(kWriteErrorMessage);

    // A block holds as many whole rows as fit in kBlockSamples, at least one.
    const size_t block_rows = std::max<size_t>(1, kBlockSamples / width);
    std::vector<double> x;
    for (size_t row = 0; row < rows; row += block_rows) {
        const size_t n = std::min(block_rows, rows - row);
        const size_t got = ReadDoublesGrowing(in, x, n * width);
        const size_t whole = got / width;
        derive(x.data(), width, whole, factor);
        if (!WriteDoubles(out, x.data(), whole * width)) Error(kWriteErrorMessage);
        if (whole < n) Error("projection data read error.");
    }

    if (!CloseOutput(out)) Error(kWriteErrorMessage);
    CloseInput(in);
    return 0;
}
