// The root-mean-square deviation of two arrays over a window of shifts,
// from the two correlation passes: at a shift, the sum of the squared
// differences over the overlap is S - 2C, and the map value is the square
// root of that sum over the overlap count. axisfind (through RMSD) and
// offsetmap_fft both make their maps here; they differ only in where the
// values come from and where the map goes.
#pragma once

#include <cstddef>

#include "correlation/passes.h"
#include "correlation/window.h"

// A map in the making: the window along each axis, the transform grid and
// its tables, and the table of values, y shifts outside, x shifts inside.
struct DeviationMap {
    WindowAxis x, y;
    CorrelationGrid grid;
    double* values;       // columns * rows, from malloc
    size_t columns, rows; // x shifts and y shifts of the window
    bool finite_data;     // every value supplied is finite (set by MapDeviations)
};

// Allocates everything a map of the shifts xmin .. xmax, ymin .. ymax of a
// width0 x height0 array against a width1 x height1 one needs. The caller
// guarantees xmin <= xmax, ymin <= ymax, -width1 < xmin, xmax < width0,
// -height1 < ymin and ymax < height0. False, with nothing held, when the
// memory cannot be had or a transform would be longer than 2^30.
bool PrepareDeviationMap(int width0, int height0, int width1, int height1, int xmin, int ymin,
                         int xmax, int ymax, DeviationMap* map);

// Receives the finished row of y shift `shift_y`: values[i] is the
// deviation at x shift map.x.adjust + map.x.lag_lo + i. Rows come in
// increasing order of y shift.
using DeviationRowSink = void (*)(void* context, int shift_y, const double* values);

// Computes the map into map->values, handing each row to `sink` (if any)
// as soon as it is done. A mean square that rounding leaves at or below
// zero gives 0. Where the sums are not finite, the value is what the direct
// sum would give: infinity when the data are finite (their squares
// overflowed), NaN when they are not. The source supplies rows of the used blocks: row
// `row` of array 0 is row map->y.offset1 + row of the first array, from
// column map->x.offset1 on (map->x.used1 values); array 1 likewise with
// offset2 and used2.
void MapDeviations(DeviationMap* map, CorrelationSource source, void* source_context,
                   DeviationRowSink sink, void* sink_context);

// Releases the grid and its tables; map->values stays with the caller.
void ReleaseDeviationWork(DeviationMap* map);
