#include "tools/offsetmap/scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/checked.h"
#include "common/cpu.h"
#include "correlation/window.h"

namespace {

// Shifts are summed in groups of four, one lane of a vector per shift.
// Every operation on a vector is the same IEEE operation, lane by lane, as
// on a single double. A group is one vector of 256 bits where the processor
// has them, two of 128 bits elsewhere.
constexpr int kLanes = 4;
using Vector2 = double __attribute__((vector_size(16)));
using Vector4 = double __attribute__((vector_size(32)));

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

// Adds the image-1 columns begin .. end - 1 for kGroups * 4 shifts
// d, d + 1, ... at once, every one of which pairs all of those columns;
// with mirror = w2 - 1 + d, column x pairs row2[mirror - x + i] in the
// lane of shift d + i.
template <class Vector, int kGroups>
[[gnu::always_inline]] inline void AddColumns(const double* row1, const double* row2,
                                              int64_t mirror, int64_t begin, int64_t end,
                                              double* sums) {
    constexpr int kWidth = sizeof(Vector) / sizeof(double);
    constexpr int kVectors = kGroups * kLanes / kWidth;
    Vector sum[kVectors], value2;
    std::memcpy(sum, sums, sizeof sum);
    for (int64_t x = begin; x < end; ++x) {
        const Vector value1 = row1[x] - Vector{}; // row1[x] in every lane
        for (int v = 0; v < kVectors; ++v) {
            std::memcpy(&value2, row2 + (mirror - x + kWidth * v), sizeof value2);
            const Vector d = value1 - value2;
            sum[v] += d * d;
        }
    }
    std::memcpy(sums, sum, sizeof sum);
}

using ColumnsFunction = void (*)(const double*, const double*, int64_t, int64_t, int64_t, double*);

// The widest block: 7 groups of sums, a broadcast value and a difference
// fit in the 16 vector registers (with 256-bit vectors).
constexpr int kMaxGroups = 7;

template <int kGroups>
void AddColumnsPortable(const double* row1, const double* row2, int64_t mirror, int64_t begin,
                        int64_t end, double* sums) {
    AddColumns<Vector2, kGroups>(row1, row2, mirror, begin, end, sums);
}

#if SUITE_X86_VECTORS
// The same with the 256-bit registers of processors that have them.
template <int kGroups>
[[gnu::target("avx")]] void AddColumnsAvx(const double* row1, const double* row2, int64_t mirror,
                                          int64_t begin, int64_t end, double* sums) {
    AddColumns<Vector4, kGroups>(row1, row2, mirror, begin, end, sums);
}
#endif

// add[g] sums g groups of shifts side by side.
struct ColumnsTable {
    ColumnsFunction add[kMaxGroups + 1];
};

constexpr ColumnsTable kPortable = {
    {nullptr, AddColumnsPortable<1>, AddColumnsPortable<2>, AddColumnsPortable<3>,
     AddColumnsPortable<4>, AddColumnsPortable<5>, AddColumnsPortable<6>, AddColumnsPortable<7>}};

ColumnsTable FastestColumnsFunctions() {
#if SUITE_X86_VECTORS
    if (CpuHasAvx()) // this runs among the static constructors
        return {{nullptr, AddColumnsAvx<1>, AddColumnsAvx<2>, AddColumnsAvx<3>, AddColumnsAvx<4>,
                 AddColumnsAvx<5>, AddColumnsAvx<6>, AddColumnsAvx<7>}};
#endif
    return kPortable;
}

const ColumnsTable kFastest = FastestColumnsFunctions();

// Adds one row pair to the sums of the 4 * groups shifts d, d + 1, ...:
// the columns that only some of them pair one shift at a time (those
// before the columns all of them pair, then those after), the rest side by
// side. A shift without overlap adds nothing.
void AddBlock(const ColumnsTable& columns, const RowPair& r, int64_t d, int groups, double* sums) {
    const int shifts = kLanes * groups;
    const int64_t begin = std::max<int64_t>(0, d + shifts - 1);
    const int64_t end = std::min(r.w1, r.w2 + d);
    if (begin >= end) {
        for (int i = 0; i < shifts; ++i) AddShift(r, d + i, sums + i);
        return;
    }
    for (int i = 0; i < shifts; ++i)
        AddPairs(r, d + i, OverlapOf(r.w1, r.w2, d + i).start1, begin, sums + i);
    columns.add[groups](r.row1, r.row2, r.w2 - 1 + d, begin, end, sums);
    for (int i = 0; i < shifts; ++i) {
        const Overlap o = OverlapOf(r.w1, r.w2, d + i);
        AddPairs(r, d + i, end, o.start1 + o.count, sums + i);
    }
}

// As AddBlock for the block that ends at shift hi, whose lanes before shift
// `from` (done already, or outside the call) work on copies that are dropped.
void AddLastBlock(const ColumnsTable& columns, const RowPair& r, int64_t from, int64_t hi,
                  int groups, double* sums) {
    const int64_t start = hi - kLanes * groups + 1;
    double copy[kLanes * kMaxGroups] = {};
    for (int64_t d = from; d <= hi; ++d) copy[d - start] = sums[d - from];
    AddBlock(columns, r, start, groups, copy);
    for (int64_t d = from; d <= hi; ++d) sums[d - from] = copy[d - start];
}

// Adds one row pair to the sums of the shifts lo .. hi (sums[0] is lo's):
// as many groups as the shifts fill, in blocks of 4 groups and a last
// block of up to 7 that ends at hi; a part-filled group takes lanes from
// the block before it.
void AddRowPair(const ColumnsTable& columns, const RowPair& r, int64_t lo, int64_t hi,
                double* sums) {
    const int64_t count = hi - lo + 1;
    if (count < kLanes) {
        for (int64_t d = lo; d <= hi; ++d) AddShift(r, d, sums + (d - lo));
        return;
    }
    int64_t d = lo, groups = (count + kLanes - 1) / kLanes;
    for (; groups >= 2 * 4; groups -= 4, d += 4 * kLanes)
        AddBlock(columns, r, d, 4, sums + (d - lo));
    const int64_t shifts = hi - d + 1;
    if (shifts == kLanes * groups) {
        AddBlock(columns, r, d, static_cast<int>(groups), sums + (d - lo));
    } else if (d - lo >= kLanes * groups - shifts) {
        AddLastBlock(columns, r, d, hi, static_cast<int>(groups), sums + (d - lo));
    } else {
        // Fewer shifts than one full block: whole groups from lo, then one
        // group that ends at hi.
        const int whole = static_cast<int>(shifts / kLanes);
        AddBlock(columns, r, d, whole, sums);
        AddLastBlock(columns, r, d + kLanes * whole, hi, 1, sums + kLanes * whole);
    }
}

} // namespace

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
               int32_t dx_hi, double* sums, ScanVectors vectors) {
    const ColumnsTable& columns = vectors == ScanVectors::kPortable ? kPortable : kFastest;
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
        AddRowPair(columns, pair, dx_lo, dx_hi, sums);
    }
}
