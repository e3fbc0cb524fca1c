// offsetmap_fft: the map of offsetmap, obtained for all shifts at once from
// FFT correlations of the two images on a zero-padded grid.
//
//   offsetmap_fft TIFF1 base1 step1 TIFF2 base2 step2 {Dx1 Dy1 Dx2 Dy2}
//
// The sum of squared differences at a shift is Q - 2X: Q the overlap sums
// of both images' squared values, X the overlap sum of their products. The
// deviation engine finds both for every shift; the map is printed row by
// row as each row is finished.
#include <cstdint>
#include <cstdlib>

#include "common/error.h"
#include "common/help.h"
#include "correlation/deviation.h"
#include "shiftmap/shiftmap.h"

namespace {

// The two images with the linear rule of each, and the part of each that
// the window uses.
struct Values {
    const uint16_t* const* cell[2];
    int32_t row[2], column[2], width[2];
    double base[2], step[2];
};

void SupplyRow(void* context, int array, int row, double* out) {
    const Values& v = *static_cast<const Values*>(context);
    const uint16_t* in = v.cell[array][v.row[array] + row] + v.column[array];
    const double base = v.base[array], step = v.step[array];
    for (int32_t x = 0; x < v.width[array]; ++x) out[2 * x] = base + step * in[x];
}

void PrintRow(void* context, int dy, const double* values) {
    const DeviationMap& map = *static_cast<const DeviationMap*>(context);
    const int32_t first = map.x.lag_lo + map.x.adjust;
    for (size_t i = 0; i < map.columns; ++i)
        PrintMapLine(first + static_cast<int32_t>(i), dy, values[i]);
    CheckMapOutput();
}

} // namespace

constexpr const char* kAbout =
    "The map of offsetmap, every shift at once from FFT correlations: same command\n"
    "line, checks, messages and output.\n"
    "example: offsetmap_fft before.tif 0 1 after.tif 0 1 -200 -200 200 200\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "offsetmap_fft", kShiftMapUsage, kAbout);
    if (!IsShiftMapArgumentCount(argc)) Error(kShiftMapUsage);
    ShiftImage image1, image2;
    LoadShiftImages(argv, &image1, &image2);
    const ShiftRange range = ReadShiftRange(argc, argv, image1, image2);

    // All the memory is had before the first line is printed.
    DeviationMap map;
    if (!PrepareDeviationMap(image1.width, image1.height, image2.width, image2.height, range.dx1,
                             range.dy1, range.dx2, range.dy2, &map))
        Error(kNoMemory);
    Values values{{image1.cell, image2.cell},     {map.y.offset1, map.y.offset2},
                  {map.x.offset1, map.x.offset2}, {map.x.used1, map.x.used2},
                  {image1.base, image2.base},     {image1.step, image2.step}};
    MapDeviations(&map, SupplyRow, &values, PrintRow, &map);
    FinishMapOutput();

    ReleaseDeviationWork(&map);
    std::free(map.values);
    ReleaseShiftImage(&image2);
    ReleaseShiftImage(&image1);
    return 0;
}
