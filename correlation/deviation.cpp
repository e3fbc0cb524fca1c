/*
 * Computes a table of deviations between two inputs, one per shift in a window of lags, from FFT
 * correlation passes. PrepareDeviationMap clips both axes, builds root tables and allocates the
 * table and work buffers. MapDeviations fills each row with sums of squares, then turns it in
 * place into deviations handed row by row to a sink. ReleaseDeviationWork frees the work buffers,
 * while the table stays with the caller.
 */
#include "correlation/deviation.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "common/checked.h"
#include "common/largeblock.h"

namespace {

// Builds the root table for an axis; 0 when the length is out of reach.
int TableFor(const WindowAxis& a, Cmplx** table) {
    *table = nullptr;
    // Guards the int conversion below: a longer axis gives 0, which makes PrepareDeviationMap
    // fail.
    if (a.length > (int64_t{1} << 30)) return 0;
    return FFTTable(static_cast<int>(a.length), table);
}

// Maps a signed lag to its FFT bin: lag -1 on a grid of 8 reads bin 7.
int32_t IndexOfLag(int32_t lag, int n) {
    return lag < 0 ? lag + n : lag;
}

// Square pass: the scaled sums of squares of every shift go to the table.
void StoreSquares(void* context, int lag, const double* values) {
    const DeviationMap& m = *static_cast<const DeviationMap*>(context);
    // Row lag - y.lag_lo of the table; with lag_lo -3, lag -3 lands in row 0.
    double* cell = m.values + static_cast<size_t>(lag - m.y.lag_lo) * m.columns;
    for (int32_t lx = m.x.lag_lo; lx <= m.x.lag_hi; ++lx)
        *cell++ = values[2 * IndexOfLag(lx, m.grid.nx)];
}

struct Finish {
    DeviationMap* map;
    DeviationRowSink sink;
    void* sink_context;
};

// Cross pass: each table cell becomes the deviation, S - 2C over the
// overlap count. A mean square that rounding leaves at or below zero
// gives 0; sums that are not finite give infinity for finite data (their
// squares overflowed) and NaN otherwise.
void StoreDeviations(void* context, int lag, const double* values) {
    const Finish& f = *static_cast<const Finish*>(context);
    const DeviationMap& m = *f.map;
    // The same row the square pass filled, overwritten cell by cell in place.
    double* row = m.values + static_cast<size_t>(lag - m.y.lag_lo) * m.columns;
    const double scale = static_cast<double>(m.grid.nx) * m.grid.ny;
    // The sums carry a factor nx*ny, so it joins the row overlap count in the divisor.
    const double divisor = static_cast<double>(OverlapOf(m.y.used1, m.y.used2, lag).count) * scale;
    double* cell = row;
    for (int32_t lx = m.x.lag_lo; lx <= m.x.lag_hi; ++lx, ++cell) {
        const double e = *cell - 2 * values[2 * IndexOfLag(lx, m.grid.nx)];
        const double q = e / static_cast<double>(OverlapOf(m.x.used1, m.x.used2, lx).count);
        if (q <= 0)
            *cell = 0.0;
        else if (std::isfinite(q))
            *cell = std::sqrt(q / divisor);
        else
            *cell = m.finite_data ? HUGE_VAL : std::nan("");
    }
    // The sink sees the finished row, with the lag moved by y.adjust.
    if (f.sink) f.sink(f.sink_context, lag + m.y.adjust, row);
}

} // namespace

bool PrepareDeviationMap(int width0, int height0, int width1, int height1, int xmin, int ymin,
                         int xmax, int ymax, DeviationMap* map) {
    DeviationMap& m = *map;
    // Zeroing first lets the failure path free every pointer, whether set or not.
    m = {};
    m.x = ClipWindowAxis(width0, width1, xmin, xmax);
    m.y = ClipWindowAxis(height0, height1, ymin, ymax);
    m.columns = static_cast<size_t>(int64_t{xmax} - xmin + 1);
    m.rows = static_cast<size_t>(int64_t{ymax} - ymin + 1);
    CorrelationGrid& g = m.grid;
    Cmplx *xtable = nullptr, *ytable = nullptr;
    size_t value_bytes, grid_bytes, column_bytes;
    g.nx = TableFor(m.x, &xtable);
    g.ny = g.nx ? TableFor(m.y, &ytable) : 0;
    g.xtable = xtable;
    g.ytable = ytable;
    if (g.ny && CheckedMul3(m.columns, m.rows, sizeof(double), &value_bytes) &&
        CheckedMul3(size_t(g.nx), size_t(g.ny), sizeof(Cmplx), &grid_bytes) &&
        CheckedMul(size_t(g.ny), sizeof(Cmplx), &column_bytes)) {
        m.values = static_cast<double*>(std::malloc(value_bytes));
        // Each allocation runs only if the one before succeeded, so a set g.column2 proves all of
        // them succeeded.
        g.grid = m.values ? static_cast<Cmplx*>(AllocateLarge(grid_bytes)) : nullptr;
        g.column1 = g.grid ? static_cast<Cmplx*>(std::malloc(column_bytes)) : nullptr;
        g.column2 = g.column1 ? static_cast<Cmplx*>(std::malloc(column_bytes)) : nullptr;
    }
    g.wP = m.x.used1, g.hP = m.y.used1, g.wQ = m.x.used2, g.hQ = m.y.used2;
    if (g.column2) return true;
    // ReleaseDeviationWork leaves values alone, so it is freed here.
    ReleaseDeviationWork(map);
    std::free(m.values);
    m.values = nullptr;
    return false;
}

void MapDeviations(DeviationMap* map, CorrelationSource source, void* source_context,
                   DeviationRowSink sink, void* sink_context) {
    CorrelationGrid& g = map->grid;
    g.level = CommonLevel(g, source, source_context, &map->finite_data);
    Finish finish{map, sink, sink_context};
    // The square pass must come first: the cross pass reads S from the cells it filled.
    SquarePass(g, source, source_context, map->y.lag_lo, map->y.lag_hi, StoreSquares, map);
    CrossPass(g, source, source_context, map->y.lag_lo, map->y.lag_hi, StoreDeviations, &finish);
}

void ReleaseDeviationWork(DeviationMap* map) {
    CorrelationGrid& g = map->grid;
    std::free(g.column2);
    std::free(g.column1);
    std::free(g.grid);
    std::free(const_cast<Cmplx*>(g.ytable));
    std::free(const_cast<Cmplx*>(g.xtable));
    g.column2 = g.column1 = g.grid = nullptr;
    g.ytable = g.xtable = nullptr;
}
