// offsetmap_fft: the map of offsetmap, obtained for all shifts at once from
// FFT correlations of the two images on a zero-padded grid.
//
//   offsetmap_fft TIFF1 base1 step1 TIFF2 base2 step2 {Dx1 Dy1 Dx2 Dy2}
//
// The sum of squared differences at a shift is Q - 2X: Q the overlap sums
// of both images' squared values, X the overlap sum of their products. The
// square pass of the correlation engine gives Q for every shift, its cross
// pass X; the map is printed row by row as the cross pass reads each row.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "common/checked.h"
#include "common/error.h"
#include "common/fft.h"
#include "common/largeblock.h"
#include "tools/axisfind/rmsd.h"
#include "tools/offsetmap/shiftmap.h"

namespace {

// The part of the problem that the shifts lo .. hi of one axis can reach:
// image 1 from offset1 on (extent1 pixels), image 2 from offset2 on
// (extent2 pixels), and the shifts moved by -adjust so that lo <= 0 <= hi.
// The clipped shift d - adjust pairs the same pixels as the shift d.
struct Clip {
    int32_t extent1, extent2, lo, hi;
    int32_t offset1, offset2, adjust;
};

Clip ClipRange(int32_t extent1, int32_t extent2, int32_t lo, int32_t hi) {
    const int64_t top1 = std::min<int64_t>(extent1, int64_t{extent2} + hi);
    const int64_t top2 = std::min<int64_t>(extent2, int64_t{extent1} - lo);
    Clip c;
    if (hi < 0) { // every shift negative
        c.offset1 = 0, c.offset2 = -hi, c.adjust = hi;
    } else if (lo <= 0) {
        c.offset1 = 0, c.offset2 = 0, c.adjust = 0;
    } else { // every shift positive
        c.offset1 = lo, c.offset2 = 0, c.adjust = lo;
    }
    c.extent1 = static_cast<int32_t>(top1 - c.offset1);
    c.extent2 = static_cast<int32_t>(top2 - c.offset2);
    c.lo = lo - c.adjust;
    c.hi = hi - c.adjust;
    return c;
}

// Root table for an axis: the lags and the longer extent fit without
// wrapping into the transform length. 0 when it cannot be had.
int AxisTable(const Clip& c, Cmplx** table) {
    *table = nullptr;
    const int64_t length =
        std::max(c.extent1, c.extent2) + std::max(-int64_t{c.lo}, int64_t{c.hi}) + 1;
    if (length > (int64_t{1} << 30)) return 0;
    return FFTTable(static_cast<int>(length), table);
}

// The values of the clipped images, less a common level. Deviations do
// not change when one constant is taken off both images, and values near
// zero keep Q - 2X from cancelling away the deviations of images with a
// large common level (16-bit images near their top, large bases).
struct Values {
    const uint16_t* const* cell[2];
    int32_t column[2], row[2], width[2];
    double base[2], step[2];
    double level;
};

void SupplyRow(void* context, int array, int row, double* out) {
    const Values& v = *static_cast<const Values*>(context);
    const uint16_t* in = v.cell[array][v.row[array] + row] + v.column[array];
    const double base = v.base[array], step = v.step[array], level = v.level;
    for (int32_t x = 0; x < v.width[array]; ++x) out[2 * x] = (base + step * in[x]) - level;
}

// Mean of the values of both clipped images.
double MeanValue(const Values& v, const int32_t height[2]) {
    double sum = 0, count = 0;
    for (int a = 0; a < 2; ++a) {
        for (int32_t y = 0; y < height[a]; ++y) {
            const uint16_t* in = v.cell[a][v.row[a] + y] + v.column[a];
            for (int32_t x = 0; x < v.width[a]; ++x) sum += v.base[a] + v.step[a] * in[x];
        }
        count += static_cast<double>(v.width[a]) * height[a];
    }
    return sum / count;
}

// The map in the making: the sum table (nx ny Q for each shift, dy
// outside), then the lines printed from it and the cross pass.
struct Map {
    double* sums;
    size_t columns;
    Clip x, y;
    int nx;
    double scale; // nx * ny
};

int32_t Index(int32_t lag, int n) {
    return lag < 0 ? lag + n : lag;
}

void StoreSums(void* context, int lag, const double* values) {
    const Map& m = *static_cast<const Map*>(context);
    double* row = m.sums + static_cast<size_t>(lag - m.y.lo) * m.columns;
    for (int32_t dx = m.x.lo; dx <= m.x.hi; ++dx) *row++ = values[2 * Index(dx, m.nx)];
}

void PrintRow(void* context, int lag, const double* values) {
    const Map& m = *static_cast<const Map*>(context);
    const double* row = m.sums + static_cast<size_t>(lag - m.y.lo) * m.columns;
    const double divisor =
        static_cast<double>(OverlapOf(m.y.extent1, m.y.extent2, lag).count) * m.scale;
    for (int32_t dx = m.x.lo; dx <= m.x.hi; ++dx) {
        const double e = *row++ - 2 * values[2 * Index(dx, m.nx)];
        double t = e / static_cast<double>(OverlapOf(m.x.extent1, m.x.extent2, dx).count);
        if (!(t >= 0)) t = 0; // rounding below zero, or not a number
        PrintMapLine(dx + m.x.adjust, lag + m.y.adjust, std::sqrt(t / divisor));
    }
    CheckMapOutput();
}

} // namespace

int main(int argc, char** argv) {
    if (!IsShiftMapArgumentCount(argc)) Error(kShiftMapUsage);
    ShiftImage image1, image2;
    LoadShiftImages(argv, &image1, &image2);
    const ShiftRange range = ReadShiftRange(argc, argv, image1, image2);
    const Clip x = ClipRange(image1.width, image2.width, range.dx1, range.dx2);
    const Clip y = ClipRange(image1.height, image2.height, range.dy1, range.dy2);

    // Memory, all of it before the first line: root tables, column buffers,
    // sum table, transform grid.
    Cmplx *xtable, *ytable;
    const int nx = AxisTable(x, &xtable);
    const int ny = nx ? AxisTable(y, &ytable) : 0;
    if (!ny) Error(kNoMemory);
    Cmplx* column1 = static_cast<Cmplx*>(std::malloc(ny * sizeof(Cmplx)));
    Cmplx* column2 = static_cast<Cmplx*>(std::malloc(ny * sizeof(Cmplx)));
    const size_t columns = int64_t{x.hi} - x.lo + 1, rows = int64_t{y.hi} - y.lo + 1;
    size_t sum_bytes, grid_bytes;
    if (!column1 || !column2 || !CheckedMul3(columns, rows, sizeof(double), &sum_bytes) ||
        !CheckedMul3(nx, ny, sizeof(Cmplx), &grid_bytes))
        Error(kNoMemory);
    double* sums = static_cast<double*>(std::malloc(sum_bytes));
    Cmplx* grid = sums ? static_cast<Cmplx*>(AllocateLarge(grid_bytes)) : nullptr;
    if (!grid) Error(kNoMemory);

    const int32_t heights[2] = {y.extent1, y.extent2};
    Values values{{image1.cell, image2.cell},
                  {x.offset1, x.offset2},
                  {y.offset1, y.offset2},
                  {x.extent1, x.extent2},
                  {image1.base, image2.base},
                  {image1.step, image2.step},
                  0.0};
    values.level = MeanValue(values, heights);
    const CorrelationGrid g{nx,      ny,        xtable,    ytable,    grid,     column1,
                            column2, x.extent1, y.extent1, x.extent2, y.extent2};
    Map map{sums, columns, x, y, nx, static_cast<double>(nx) * ny};
    SquarePass(g, SupplyRow, &values, y.lo, y.hi, StoreSums, &map);
    CrossPass(g, SupplyRow, &values, y.lo, y.hi, PrintRow, &map);
    FinishMapOutput();

    std::free(grid);
    std::free(sums);
    std::free(column2);
    std::free(column1);
    std::free(ytable);
    std::free(xtable);
    ReleaseShiftImage(&image2);
    ReleaseShiftImage(&image1);
    return 0;
}
