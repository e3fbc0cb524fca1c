/*
 * Computes the deviation map of two arrays given as row pointers: it prepares the map, feeds the
 * passes the used blocks through SupplyRow, releases the work and returns the values.
 */
#include "correlation/rmsd.h"

#include <cstdlib>

#include "correlation/deviation.h"

namespace {

// The two arrays as rows of doubles; the map's window says which part of
// each the passes use.
struct Rows {
    const double* const* rows[2];
    int32_t first_row[2], first_column[2], width[2];
};

void SupplyRow(void* context, int array, int row, double* out) {
    const Rows& r = *static_cast<const Rows*>(context);
    // The window's offsets move row 0 and column 0 of the used block to where the passes need
    // them; the output steps by two because the grid interleaves real and imaginary parts.
    const double* in = r.rows[array][r.first_row[array] + row] + r.first_column[array];
    for (int32_t x = 0; x < r.width[array]; ++x) out[2 * x] = in[x];
}

} // namespace

double* RMSD(int width0, int height0, const double* const* rows0, int width1, int height1,
             const double* const* rows1, int xmin, int ymin, int xmax, int ymax) {
    DeviationMap map;
    if (!PrepareDeviationMap(width0, height0, width1, height1, xmin, ymin, xmax, ymax, &map))
        return nullptr;
    // This is filled only after PrepareDeviationMap, because the offsets and used widths come from
    // the clipped window.
    Rows rows{{rows0, rows1},
              {map.y.offset1, map.y.offset2},
              {map.x.offset1, map.x.offset2},
              {map.x.used1, map.x.used2}};
    MapDeviations(&map, SupplyRow, &rows, nullptr, nullptr);
    ReleaseDeviationWork(&map);
    // The values outlive ReleaseDeviationWork, and the caller frees them.
    return map.values;
}
