// axisfit: the centre of rotation of a scan to a fraction of a pixel, the
// vertical shift and the tilt of the axis, from the projections taken at 0
// and 180 degrees. The deviation map of axisfind gives the start; a fit of
// the reflection across the tilted axis, both views warped half-way, gives
// the answer and its 1-sigma estimates.
//
//   axisfit 0.bin 180.bin {y1 y2} Rx Ry {bands}
//
// Inputs, rows and window as axisfind; rows y1 .. y2 are split into `bands`
// bands of nearly equal height (default 4, at most one per row), each
// fitted again with the tilt held; one band holds the tilt at 0.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/args.h"
#include "common/error.h"
#include "common/help.h"
#include "common/stream.h"
#include "projection/pair.h"
#include "tools/axisfit/fit.h"
#include "tools/axisfit/report.h"

namespace {

constexpr const char* kUsage = "usage : axisfit 0.bin 180.bin {y1 y2} Rx Ry {bands}";
constexpr int kDefaultBands = 4;

// The least point of the map, first in scan order (sy outside), and what
// kind of minimum it is.
struct Least {
    int sx, sy;
    Status status;
};

Least FindLeast(const double* map, int dx, int dy) {
    Least least{-dx, -dy, Status::kOk};
    double low = map[0], high = map[0];
    for (int sy = -dy; sy <= dy; ++sy)
        for (int sx = -dx; sx <= dx; ++sx, ++map) {
            if (*map < low) low = *map, least.sx = sx, least.sy = sy;
            high = std::max(high, *map);
        }
    if (!(high - low > 1e-9 * high))
        least.status = Status::kFlat;
    else if (std::abs(least.sx) == dx || (dy > 0 && std::abs(least.sy) == dy))
        least.status = Status::kEdge;
    return least;
}

// Shift s of the map puts the axis at column (W - 1 + s) / 2.
AxisModel StartOf(const Least& least, int width) {
    return {(width - 1.0 + least.sx) / 2, static_cast<double>(least.sy), 0};
}

// A fit that ends beyond the window answers outside what was searched.
Status StatusOf(const Least& least, const AxisFit& fit, int width, int dx, int dy) {
    if (least.status == Status::kFlat || !fit.found) return Status::kFlat;
    const double s = 2 * fit.axis.column - (width - 1);
    if (least.status == Status::kEdge || std::fabs(s) > dx || std::fabs(fit.axis.shift) > dy)
        return Status::kEdge;
    return Status::kOk;
}

// Band b of `bands` over rows y1 .. y2, fitted with the tilt held at the
// whole fit's, from the whole fit's axis at the band's middle row.
BandLine FitBand(const FitViews& views, const AxisModel& whole, int b, int bands) {
    const ProjectionPair& pair = *views.pair;
    const long rows = pair.y2 - pair.y1 + 1;
    const int r1 = pair.y1 + static_cast<int>(rows * b / bands);
    const int r2 = pair.y1 + static_cast<int>(rows * (b + 1) / bands) - 1;
    const double shift_rows = (r1 + r2) / 2.0 - (pair.y1 + pair.y2) / 2.0;
    const AxisModel start{whole.column + shift_rows * std::tan(whole.tilt), whole.shift,
                          whole.tilt};
    const AxisFit fit = FitAxis(views, r1, r2, start, false, true);
    return {r1, r2, fit.axis.column, fit.axis.shift, fit.deviation};
}

} // namespace

constexpr const char* kAbout =
    "Sub-pixel centre of rotation, vertical shift and axis tilt from the 0- and\n"
    "180-degree projections (inputs and window as axisfind's): the deviation map's\n"
    "least point, refined by fitting the 180-degree view as the 0-degree one\n"
    "reflected across a tilted axis. Prints axis, shift, tilt and one line per\n"
    "band (4 bands unless given; 1 fits no tilt), with 1-sigma estimates.\n"
    "example: axisfit p000.xp p180.xp 0.25 0.2\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "axisfit", kUsage, kAbout);
    if (argc < 5 || argc > 8) Error(kUsage);
    const bool rows_given = argc >= 7;
    const bool bands_given = argc == 6 || argc == 8;
    const double rx = ArgReal(argv[rows_given ? 5 : 3]);
    const double ry = ArgReal(argv[rows_given ? 6 : 4]);
    if (!IsRatio(rx) || !IsRatio(ry)) Error("bad distance ratio.");
    const int bands_asked = bands_given ? ArgInt(argv[argc - 1]) : kDefaultBands;
    if (bands_asked < 1) Error("bad band count.");
    if (IsSameFile(argv[1], "-") || IsSameFile(argv[2], "-")) Error(kSameFileMessage);

    ProjectionPair pair = ReadProjectionPair(argv[1], argv[2], rows_given ? argv + 3 : nullptr);
    const int rows = pair.y2 - pair.y1 + 1;
    if (bands_given && bands_asked > rows) Error("bad band count.");
    const int bands = std::min(bands_asked, rows);

    int dx, dy;
    PairWindow(pair, rx, ry, &dx, &dy);
    double* map = PairDeviationMap(pair, dx, dy);
    const Least least = FindLeast(map, dx, dy);
    std::free(map);

    const AxisModel start = StartOf(least, pair.width);
    FitViews views = PrepareFit(pair);
    AxisFit whole = least.status == Status::kFlat
                        ? AxisFit{start, {NAN, NAN, NAN}, NAN, false}
                        : FitAxis(views, pair.y1, pair.y2, start, bands > 1, false);
    const Status status = StatusOf(least, whole, pair.width, dx, dy);

    PrintAxis(whole, status, bands > 1);
    for (int b = 0; b < bands; ++b) PrintBand(FitBand(views, whole.axis, b, bands));
    ReleaseFit(&views);
    FreeProjectionPair(&pair);
    if (!CloseOutput(stdout)) Error(kWriteErrorMessage);
    return 0;
}
