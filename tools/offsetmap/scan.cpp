#include "tools/offsetmap/scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/checked.h"
#include "tools/offsetmap/shiftmap.h"

namespace {

// Four doubles side by side: one lane per shift. Every operation on them is
// the same IEEE operation, lane by lane, as on a single double.
using Lanes = double __attribute__((vector_size(32)));
constexpr int kLanes = 4;

// The rows of one row pair. row2 holds image 2 right to left, so that the
// image-2 columns paired with image-1 column x by the shifts d, d + 1, ...
// lie side by side upwards from row2[w2 - 1 + d - x].
struct RowPair {
    const double* row1;
    const double* row2;
    int64_t w1, w2;
};

// Adds d * d for the image-1 columns begin .. end - 1 of one shift, in order.
inline void AddPairs(const RowPair& r, int64_t dx, int64_t begin, int64_t end, double* sum) {
    const int64_t mirror = r.w2 - 1 + dx;
    double s = *sum;
    for (int64_t x = begin; x < end; ++x) {
        const double d = r.row1[x] - r.row2[mirror - x];
        s += d * d;
    }
    *sum = s;
}

void AddShift(const RowPair& r, int64_t dx, double* sum) {
    const Overlap o = OverlapOf(r.w1, r.w2, dx);
    AddPairs(r, dx, o.start1, o.start1 + o.count, sum);
}

// Adds the image-1 columns begin .. end - 1 for kVectors * 4 shifts
// d, d + 1, ... at once, every one of which pairs all of those columns;
// with mirror = w2 - 1 + d, column x pairs row2[mirror - x + i] in the
// lane of shift d + i.
template <int kVectors>
[[gnu::always_inline]] inline void AddColumns(const double* row1, const double* row2,
                                              int64_t mirror, int64_t begin, int64_t end,
                                              double* sums) {
    Lanes sum[kVectors], value2;
    std::memcpy(sum, sums, sizeof sum);
    for (int64_t x = begin; x < end; ++x) {
        const double a = row1[x];
        const Lanes value1 = {a, a, a, a};
        for (int v = 0; v < kVectors; ++v) {
            std::memcpy(&value2, row2 + (mirror - x + kLanes * v), sizeof value2);
            const Lanes d = value1 - value2;
            sum[v] += d * d;
        }
    }
    std::memcpy(sums, sum, sizeof sum);
}

using ColumnsFunction = void (*)(const double*, const double*, int64_t, int64_t, int64_t,
                                 double*);

void AddColumns4(const double* row1, const double* row2, int64_t mirror, int64_t begin,
                 int64_t end, double* sums) {
    AddColumns<1>(row1, row2, mirror, begin, end, sums);
}

void AddColumns16(const double* row1, const double* row2, int64_t mirror, int64_t begin,
                  int64_t end, double* sums) {
    AddColumns<4>(row1, row2, mirror, begin, end, sums);
}

#if defined(__x86_64__)
// The same with the 256-bit registers of processors that have them.
[[gnu::target("avx")]] void AddColumns16Avx(const double* row1, const double* row2,
                                            int64_t mirror, int64_t begin, int64_t end,
                                            double* sums) {
    AddColumns<4>(row1, row2, mirror, begin, end, sums);
}
#endif

ColumnsFunction ChooseAddColumns16() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx")) return AddColumns16Avx;
#endif
    return AddColumns16;
}

const ColumnsFunction add_columns16 = ChooseAddColumns16();

// Adds one row pair to the sums of the kShifts shifts d, d + 1, ...: the
// columns that only some of them pair one shift at a time (those before
// the columns all of them pair, then those after), the rest side by side.
template <int kShifts>
void AddBlock(const RowPair& r, int64_t d, double* sums, ColumnsFunction add_columns) {
    const int64_t begin = std::max<int64_t>(0, d + kShifts - 1);
    const int64_t end = std::min(r.w1, r.w2 + d);
    if (begin >= end) {
        for (int i = 0; i < kShifts; ++i) AddShift(r, d + i, sums + i);
        return;
    }
    for (int i = 0; i < kShifts; ++i)
        AddPairs(r, d + i, OverlapOf(r.w1, r.w2, d + i).start1, begin, sums + i);
    add_columns(r.row1, r.row2, r.w2 - 1 + d, begin, end, sums);
    for (int i = 0; i < kShifts; ++i) {
        const Overlap o = OverlapOf(r.w1, r.w2, d + i);
        AddPairs(r, d + i, end, o.start1 + o.count, sums + i);
    }
}

// Adds one row pair to the sums of the shifts lo .. hi (sums[0] is lo's):
// blocks of kShifts, and the last few shifts through one more block that
// ends at hi, whose lanes for shifts already done work on copies.
template <int kShifts>
int64_t AddBlocks(const RowPair& r, int64_t lo, int64_t hi, double* sums,
                  ColumnsFunction add_columns) {
    if (hi - lo + 1 < kShifts) return lo;
    int64_t d = lo;
    for (; hi - d + 1 >= kShifts; d += kShifts) AddBlock<kShifts>(r, d, sums + (d - lo), add_columns);
    if (d <= hi) {
        const int64_t start = hi - kShifts + 1, done = d - start;
        double copy[kShifts];
        std::memcpy(copy, sums + (start - lo), sizeof copy);
        AddBlock<kShifts>(r, start, copy, add_columns);
        std::memcpy(sums + (d - lo), copy + done, (kShifts - done) * sizeof(double));
    }
    return hi + 1;
}

void AddRowPair(const RowPair& r, int64_t lo, int64_t hi, double* sums) {
    int64_t d = AddBlocks<4 * kLanes>(r, lo, hi, sums, add_columns16);
    if (d == lo) d = AddBlocks<kLanes>(r, lo, hi, sums, AddColumns4);
    for (; d <= hi; ++d) AddShift(r, d, sums + (d - lo));
}

}  // namespace

bool AllocateScanRows(const ScanImages& images, ScanRows* rows) {
    size_t bytes1, bytes2;
    rows->row1 = rows->row2 = nullptr;
    if (!CheckedMul(static_cast<size_t>(images.w1), sizeof(double), &bytes1) ||
        !CheckedMul(static_cast<size_t>(images.w2), sizeof(double), &bytes2))
        return false;
    rows->row1 = static_cast<double*>(std::malloc(bytes1));
    rows->row2 = static_cast<double*>(std::malloc(bytes2));
    if (rows->row1 && rows->row2) return true;
    ReleaseScanRows(rows);
    return false;
}

void ReleaseScanRows(ScanRows* rows) {
    std::free(rows->row1);
    std::free(rows->row2);
    rows->row1 = rows->row2 = nullptr;
}

void SumShifts(const ScanImages& images, const ScanRows& rows, int32_t dy, int32_t dx_lo,
               int32_t dx_hi, double* sums) {
    const int64_t w1 = images.w1, w2 = images.w2;
    std::fill(sums, sums + (int64_t{dx_hi} - dx_lo + 1), 0.0);
    // The columns of each image that some shift of the call pairs.
    const Overlap first = OverlapOf(w1, w2, dx_lo), last = OverlapOf(w1, w2, dx_hi);
    const int64_t begin1 = first.start1, end1 = last.start1 + last.count;
    const int64_t begin2 = last.start2, end2 = first.start2 + first.count;
    const RowPair pair{rows.row1, rows.row2, w1, w2};

    const Overlap y = OverlapOf(images.h1, images.h2, dy);
    for (int64_t k = 0; k < y.count; ++k) {
        const uint16_t* in1 = images.cell1[y.start1 + k];
        const uint16_t* in2 = images.cell2[y.start2 + k];
        for (int64_t x = begin1; x < end1; ++x) rows.row1[x] = in1[x] * images.step1 + images.c0;
        for (int64_t x = begin2; x < end2; ++x) rows.row2[w2 - 1 - x] = in2[x] * images.step2;
        AddRowPair(pair, dx_lo, dx_hi, sums);
    }
}
