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
#include "common/error.h"
#include "common/help.h"
#include "common/stream.h"

namespace {

constexpr size_t kBlockSamples = size_t{1} << 17;

// Central differences of the row x[0 .. width) into d, each evaluated as
// (right - left) * 0.5 and then divided by the step through `divide`.
template <typename Divide>
inline void DeriveRow(const double* __restrict x, double* __restrict d, size_t width,
                      Divide divide) {
    const size_t last = width - 1;
    if (width == 1) {
        d[0] = divide((-x[0] - -x[0]) * 0.5);
        return;
    }
    d[0] = divide((x[1] - -x[0]) * 0.5);
    for (size_t c = 1; c < last; ++c) d[c] = divide((x[c + 1] - x[c - 1]) * 0.5);
    d[last] = divide((-x[last] - x[last - 1]) * 0.5);
}

// On x86-64 with glibc the row loops are also built for AVX2 and chosen at
// load time; they are the same IEEE operations in the same order (the file
// is built without contraction into fused multiply-adds), so both versions
// give the same bits. (An AVX-512 build was slower: its unaligned 64-byte
// loads of the neighbours cross a cache line every time.)
#if defined(__x86_64__) && defined(__GNUC__) && defined(__GLIBC__)
#define ROW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ROW_CLONES
#endif

// `rows` whole rows of x into d, divided by a step whose reciprocal is exact
// by multiplying with that reciprocal, or else by dividing by the step.
ROW_CLONES void DeriveRowsTimes(const double* x, double* d, size_t width, size_t rows,
                                double reciprocal) {
    for (size_t r = 0; r < rows; ++r)
        DeriveRow(x + r * width, d + r * width, width,
                  [reciprocal](double v) { return v * reciprocal; });
}

ROW_CLONES void DeriveRowsOver(const double* x, double* d, size_t width, size_t rows,
                               double step) {
    for (size_t r = 0; r < rows; ++r)
        DeriveRow(x + r * width, d + r * width, width, [step](double v) { return v / step; });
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

    if (IsSameFile(input_path, output_path)) Error(kSameFileMessage);
    FILE* out = OpenOutput(output_path);
    if (!out) Error("file not open.");
    UseLargeBlocks(out);
    if (!WriteXpHeader(out, size[0], size[1], size[2])) Error(kWriteErrorMessage);

    // A block holds as many whole rows as fit in kBlockSamples, at least one.
    const size_t block_rows = std::max<size_t>(1, kBlockSamples / width);
    std::vector<double> x, d;
    for (size_t row = 0; row < rows; row += block_rows) {
        const size_t n = std::min(block_rows, rows - row);
        const size_t got = ReadDoublesGrowing(in, x, n * width);
        const size_t whole = got / width;
        d.resize(std::max(d.size(), whole * width));
        if (exact_reciprocal)
            DeriveRowsTimes(x.data(), d.data(), width, whole, reciprocal);
        else
            DeriveRowsOver(x.data(), d.data(), width, whole, step);
        if (!WriteDoubles(out, d.data(), whole * width)) Error(kWriteErrorMessage);
        if (whole < n) Error("projection data read error.");
    }

    if (!CloseOutput(out)) Error(kWriteErrorMessage);
    CloseInput(in);
    return 0;
}
