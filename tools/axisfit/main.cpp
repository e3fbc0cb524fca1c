// axisfit: the centre of rotation of a scan to a fraction of a pixel, the
// vertical shift and the tilt of the axis, from the projections taken at 0
// and 180 degrees. The deviation map of axisfind tells whether there is a
// minimum; a search over shifts and tilts on reduced views gives the start;
// a fit of the reflection across the tilted axis, both views warped
// half-way, gives the answer, its 1-sigma estimates and how far to trust it.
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
#include <cstring>

#include "common/args.h"
#include "common/error.h"
#include "common/help.h"
#include "common/stream.h"
#include "projection/pair.h"
#include "tools/axisfit/fit.h"
#include "tools/axisfit/report.h"
#include "tools/axisfit/search.h"

namespace {

constexpr const char* kUsage = "usage : axisfit 0.bin 180.bin {y1 y2} Rx Ry {bands}";
constexpr int kDefaultBands = 4;

// The band count must be a whole number: anything else is another form of
// the command line (axisfind's map table in that place, say).
bool IsWholeNumber(const char* text) {
    const size_t sign = text[0] == '+' || text[0] == '-';
    const size_t digits = std::strspn(text + sign, "0123456789");
    return digits > 0 && text[sign + digits] == '\0';
}

// The first least point of the map (in scan order, sy outside), and
// whether the map holds a distinct least value at all.
struct Least {
    int sx, sy;
    bool flat;
};

Least FindLeast(const double* map, int dx, int dy) {
    Least least{-dx, -dy, false};
    double low = map[0], high = map[0];
    for (int sy = -dy; sy <= dy; ++sy)
        for (int sx = -dx; sx <= dx; ++sx, ++map) {
            if (*map < low) low = *map, least.sx = sx, least.sy = sy;
            high = std::max(high, *map);
        }
    least.flat = !(high - low > 1e-9 * high);
    return least;
}

// Shift s of the map puts the axis at column (W - 1 + s) / 2.
AxisModel AxisOf(const Least& least, int width) {
    return {(width - 1.0 + least.sx) / 2, static_cast<double>(least.sy), 0};
}

// Fits from the search's least point, and from its untilted one when that
// differs; the fit that converged, or of both the one whose views agree
// better.
AxisFit FitFromSearch(const FitViews& views, const SearchResult& start, bool fit_tilt) {
    const ProjectionPair& pair = *views.pair;
    const AxisFit fit = FitAxis(views, pair.y1, pair.y2, start.axis, fit_tilt, false);
    if (!start.two) return fit;
    const AxisFit other = FitAxis(views, pair.y1, pair.y2, start.untilted, fit_tilt, false);
    if (fit.found != other.found) return fit.found ? fit : other;
    return other.misfit < fit.misfit ? other : fit;
}

// Whether an axis lies beyond the window, or less than a pixel inside it
// along the columns or the rows it searched.
bool NearEdge(const AxisModel& a, int width, int dx, int dy) {
    const double s = std::fabs(2 * a.column - (width - 1)), shift = std::fabs(a.shift);
    return s > dx - 1 || (dy > 0 ? shift > dy - 1 : shift > 0);
}

// In order: too few shared pixels (narrow the window); on or beyond the
// window's edge (widen it); no settled fit; a fitted answer.
Status StatusOf(const FitViews& views, const AxisFit& fit, int dx, int dy) {
    const ProjectionPair& pair = *views.pair;
    if (SharedShare(views, pair.y1, pair.y2, fit.axis) < kLeastShare) return Status::kOverlap;
    if (NearEdge(fit.axis, pair.width, dx, dy)) return Status::kEdge;
    return fit.found ? Status::kOk : Status::kNoFit;
}

// Band b of `bands` over rows y1 .. y2, fitted with the tilt held at the
// whole fit's, from the whole fit's axis at the band's middle row; NaN
// where the band's fit fails.
BandLine FitBand(const FitViews& views, const AxisModel& whole, bool fitted, int b, int bands) {
    const ProjectionPair& pair = *views.pair;
    const long rows = pair.y2 - pair.y1 + 1;
    const int r1 = pair.y1 + static_cast<int>(rows * b / bands);
    const int r2 = pair.y1 + static_cast<int>(rows * (b + 1) / bands) - 1;
    if (!fitted) return {r1, r2, NAN, NAN, NAN, NAN};
    const double shift_rows = (r1 + r2) / 2.0 - (pair.y1 + pair.y2) / 2.0;
    const AxisModel start{whole.column + shift_rows * std::tan(whole.tilt), whole.shift,
                          whole.tilt};
    const AxisFit fit = FitAxis(views, r1, r2, start, false, true);
    if (!fit.found) return {r1, r2, NAN, NAN, NAN, NAN};
    return {r1, r2, fit.axis.column, fit.axis.shift, fit.deviation, fit.sigma[0]};
}

} // namespace

constexpr const char* kAbout =
    "Sub-pixel centre of rotation, vertical shift and axis tilt from the 0- and\n"
    "180-degree projections (inputs and window as axisfind's): the best shift and\n"
    "tilt on reduced views, refined by fitting the 180-degree view as the 0-degree\n"
    "one reflected across a tilted axis. Prints axis, shift, tilt with 1-sigma\n"
    "estimates and a status (ok, edge, overlap, nofit, flat), and one line per\n"
    "band (4 bands unless given; 1 fits no tilt).\n"
    "example: axisfit p000.xp p180.xp 0.25 0.2\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "axisfit", kUsage, kAbout);
    if (argc < 5 || argc > 8) Error(kUsage);
    const bool rows_given = argc >= 7;
    const bool bands_given = argc == 6 || argc == 8;
    if (bands_given && !IsWholeNumber(argv[argc - 1])) Error(kUsage);
    const double rx = ArgReal(argv[rows_given ? 5 : 3]);
    const double ry = ArgReal(argv[rows_given ? 6 : 4]);
    if (!IsRatio(rx) || !IsRatio(ry)) Error("bad distance ratio.");
    const int bands_asked = bands_given ? ArgInt(argv[argc - 1]) : kDefaultBands;
    if (bands_asked < 1) Error("bad band count.");
    if (IsSameFile(argv[1], "-") || IsSameFile(argv[2], "-")) Error(kSameFileMessage);

    // A header that claims more than its file holds is short data, however
    // much it claims.
    ProjectionPair pair = ReadProjectionPair(argv[1], argv[2], rows_given ? argv + 3 : nullptr,
                                             ShortFile::kReadError);
    const int rows = pair.y2 - pair.y1 + 1;
    if (bands_given && bands_asked > rows) Error("bad band count.");
    const int bands = std::min(bands_asked, rows);

    int dx, dy;
    PairWindow(pair, rx, ry, &dx, &dy);
    double* map = PairDeviationMap(pair, dx, dy);
    const Least least = FindLeast(map, dx, dy);
    std::free(map);

    FitViews views = PrepareFit(pair);
    const bool fit_tilt = bands > 1;
    const AxisFit unfitted{AxisOf(least, pair.width), {NAN, NAN, NAN}, NAN, NAN, NAN, false};
    AxisFit whole = unfitted;
    Status status = Status::kFlat;
    if (!least.flat) {
        const SearchResult start = SearchStart(views, dx, dy, fit_tilt);
        whole = start.found ? FitFromSearch(views, start, fit_tilt) : unfitted;
        status = start.found ? StatusOf(views, whole, dx, dy) : Status::kNoFit;
    }

    PrintAxis(whole, status, fit_tilt);
    for (int b = 0; b < bands; ++b)
        PrintBand(FitBand(views, whole.axis, status != Status::kFlat, b, bands));
    ReleaseFit(&views);
    FreeProjectionPair(&pair);
    if (!CloseOutput(stdout)) Error(kWriteErrorMessage);
    return 0;
}
