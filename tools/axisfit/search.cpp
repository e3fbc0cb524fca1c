#include "tools/axisfit/search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <vector>

#include "common/error.h"
#include "correlation/deviation.h"

namespace {

constexpr double kSearchedTilt = 5.5 * std::numbers::pi / 180; // radians, either way
// The first search's views are reduced until they and the window's shifts
// fit a transform of kFirstGrid points along each axis, keeping at least
// kFewestColumns columns and, where the rows allow, kFewestRows rows.
constexpr int kFirstGrid = 64, kFewestColumns = 32, kFewestRows = 8;
constexpr long kMostPoints = 16384; // a refining step compares no more points than this
constexpr int kFinestBox = 4; // refined on boxes down to this size; then the fit's own steps
// Shifts that share less than this part of the centred window's pixels are
// not looked at: the misfit of a few pixels means nothing.
constexpr double kFewestShared = 0.05;
constexpr double kStayShared = 0.5; // of the start's shared boxes, for a refined point
constexpr int kMostTries = 60;       // deviations tried at one reduction after the first

// One view's means over boxes of fx x fy pixels of the used rows, taken as
// the fit's views are (less their level, over their scale), sampled
// bilinearly at points of the full view.
struct Reduced {
    int fx, fy, width, height, y1;
    std::vector<double> values;

    bool Sample(double x, double y, double* value) const {
        const double u = (x - (fx - 1) / 2.0) / fx, v = (y - y1 - (fy - 1) / 2.0) / fy;
        if (!(u >= 0 && u <= width - 1 && v >= 0 && v <= height - 1)) return false;
        const int i = std::min(static_cast<int>(u), std::max(width - 2, 0));
        const int j = std::min(static_cast<int>(v), std::max(height - 2, 0));
        const int i1 = std::min(i + 1, width - 1), j1 = std::min(j + 1, height - 1);
        const double tu = u - i, tv = v - j;
        const double* r0 = &values[static_cast<size_t>(j) * width];
        const double* r1 = &values[static_cast<size_t>(j1) * width];
        const double top = r0[i] + tu * (r0[i1] - r0[i]);
        const double bottom = r1[i] + tu * (r1[i1] - r1[i]);
        *value = top + tv * (bottom - top);
        return true;
    }
};

Reduced Reduce(const double* const* rows, const FitViews& views, int fx, int fy) {
    const ProjectionPair& pair = *views.pair;
    Reduced r{fx, fy, pair.width / fx, (pair.y2 - pair.y1 + 1) / fy, pair.y1, {}};
    r.values.assign(static_cast<size_t>(r.width) * r.height, 0.0);
    const double mean = 1.0 / (double(fx) * fy);
    for (int j = 0; j < r.height; ++j) {
        double* out = &r.values[static_cast<size_t>(j) * r.width];
        for (int k = 0; k < fy; ++k) {
            const double* row = rows[pair.y1 + j * fy + k];
            for (int i = 0; i < r.width; ++i)
                for (int l = 0; l < fx; ++l) out[i] += views.scaling(row[i * fx + l]);
        }
        for (int i = 0; i < r.width; ++i) out[i] *= mean;
    }
    return r;
}

// Both views reduced alike, and what they stand for.
struct ReducedPair {
    Reduced p0, p180;
    int width;          // of the full views
    double ox, middle;  // the detector's centre column and the middle of the used rows
};

ReducedPair ReducePair(const FitViews& views, int fx, int fy) {
    const ProjectionPair& pair = *views.pair;
    return {Reduce(pair.p0.rows, views, fx, fy), Reduce(pair.p180.rows, views, fx, fy),
            pair.width, (pair.width - 1) / 2.0, (pair.y1 + pair.y2) / 2.0};
}

// Sums over the points two views share.
struct Sums {
    double count = 0, a = 0, b = 0, aa = 0, bb = 0, ab = 0;
    double Misfit() const {
        const double sums[2] = {a, b}, squares[2] = {aa, bb};
        return ::Misfit(count, sums, squares, aa + bb - 2 * ab);
    }
};

// The misfit of the views at an axis (Misfit), over the centres of the reduced
// boxes of the common frame that both views hold; their count goes to
// *shared.
double MisfitAt(const ReducedPair& r, const AxisModel& a, long* shared) {
    const HalfWarps w = WarpsOf(a, r.width, r.middle);
    const Reduced& v = r.p0;
    const int stride = static_cast<long>(v.width) * v.height > kMostPoints ? 2 : 1;
    Sums sums;
    for (int j = 0; j < v.height; j += stride) {
        const double y = v.y1 + v.fy * j + (v.fy - 1) / 2.0;
        for (int i = 0; i < v.width; i += stride) {
            const double x = v.fx * i + (v.fx - 1) / 2.0;
            double a0, a1;
            if (!v.Sample(w.to0.X(x, y), w.to0.Y(x, y), &a0) ||
                !r.p180.Sample(w.to180.X(x, y), w.to180.Y(x, y), &a1))
                continue;
            sums.count += 1, sums.a += a0, sums.b += a1;
            sums.aa += a0 * a0, sums.bb += a1 * a1, sums.ab += a0 * a1;
        }
    }
    *shared = static_cast<long>(sums.count);
    return sums.Misfit();
}

// The turn by t: p -> (c x - s y, s x + c y).
struct Turn {
    double c, s;
    double X(double x, double y) const { return c * x - s * y; }
    double Y(double x, double y) const { return s * x + c * y; }
};

// The first search turns both views half-way about the detector's centre O
// (the 0-degree one by -T, the other by T): then every axis of tilt T is a
// plain shift d of the one turned view against the other, and the shift 0
// is the axis through O with no vertical shift. The axis of shift d at
// tilt T is found from g = O - turn(2T) O - turn(T) d, the move of the
// reflection (WarpsOf), which is affine in the column and the shift.
AxisModel AxisOfShift(const ReducedPair& r, double tilt, double dx, double dy) {
    const Turn half{std::cos(tilt), std::sin(tilt)}, whole{std::cos(2 * tilt), std::sin(2 * tilt)};
    const double gx = r.ox - whole.X(r.ox, r.middle) - half.X(dx, dy);
    const double gy = r.middle - whole.Y(r.ox, r.middle) - half.Y(dx, dy);
    const double column = (r.width - 1 + whole.s * r.middle - gx) / (1 + whole.c);
    const double shift = r.middle * (1 - whole.c) - whole.s * column - gy;
    return {column, shift, tilt};
}

// A turned view on the reduced grid and where it holds a value (1) or
// lies outside the view (0).
struct Turned {
    std::vector<double> value, held;
};

Turned TurnView(const Reduced& v, const ReducedPair& r, double tilt) {
    const Turn turn{std::cos(tilt), std::sin(tilt)};
    Turned t;
    t.value.assign(v.values.size(), 0.0);
    t.held.assign(v.values.size(), 0.0);
    for (int j = 0; j < v.height; ++j)
        for (int i = 0; i < v.width; ++i) {
            const double x = v.fx * i + (v.fx - 1) / 2.0 - r.ox;
            const double y = v.y1 + v.fy * j + (v.fy - 1) / 2.0 - r.middle;
            double value;
            if (!v.Sample(r.ox + turn.X(x, y), r.middle + turn.Y(x, y), &value)) continue;
            const size_t k = static_cast<size_t>(j) * v.width + i;
            t.value[k] = value, t.held[k] = 1;
        }
    return t;
}

// One correlation over the window: the arrays supplied and the sums read.
struct Pass {
    const DeviationMap* map;
    const double *first, *second;
    int width;
    double* sums; // one per shift, sy outside
};

void SupplyRow(void* context, int array, int row, double* out) {
    const Pass& p = *static_cast<const Pass*>(context);
    const DeviationMap& m = *p.map;
    const double* from = array == 0 ? p.first + static_cast<size_t>(m.y.offset1 + row) * p.width +
                                          m.x.offset1
                                    : p.second + static_cast<size_t>(m.y.offset2 + row) * p.width +
                                          m.x.offset2;
    const int used = array == 0 ? m.x.used1 : m.x.used2;
    for (int x = 0; x < used; ++x) out[2 * x] = from[x];
}

void ReadSums(void* context, int lag, const double* values) {
    const Pass& p = *static_cast<const Pass*>(context);
    const DeviationMap& m = *p.map;
    const CorrelationGrid& g = m.grid;
    const double scale = 1.0 / (static_cast<double>(g.nx) * g.ny);
    double* row = p.sums + static_cast<size_t>(lag - m.y.lag_lo) * m.columns;
    for (int lx = m.x.lag_lo; lx <= m.x.lag_hi; ++lx)
        *row++ = values[2 * (lx < 0 ? lx + g.nx : lx)] * scale;
}

std::vector<double> Correlate(const DeviationMap& m, const std::vector<double>& first,
                              const std::vector<double>& second, int width) {
    std::vector<double> sums(m.columns * m.rows);
    Pass p{&m, first.data(), second.data(), width, sums.data()};
    CrossPass(m.grid, SupplyRow, &p, m.y.lag_lo, m.y.lag_hi, ReadSums, &p);
    return sums;
}

std::vector<double> Product(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] * b[i];
    return out;
}

// The best shift found so far, over all tilts.
struct Best {
    double misfit = HUGE_VAL;
    double tilt = 0;
    int sx = 0, sy = 0;
};

// Every shift of the window at one tilt: the misfit over the shared pixels
// from six correlations (of the masks, of each view and its squares with
// the other's mask, of the views), where enough pixels are shared.
void SearchTilt(const ReducedPair& r, const DeviationMap& m, double tilt, Best* best,
                Best* untilted) {
    const Turned a = TurnView(r.p0, r, -tilt), b = TurnView(r.p180, r, tilt);
    const int width = r.p0.width;
    const std::vector<double> a1 = Product(a.value, a.held), b1 = Product(b.value, b.held);
    const std::vector<double> shared = Correlate(m, a.held, b.held, width);
    const std::vector<double> sums0 = Correlate(m, a1, b.held, width);
    const std::vector<double> sums1 = Correlate(m, a.held, b1, width);
    const std::vector<double> squares0 = Correlate(m, Product(a1, a.value), b.held, width);
    const std::vector<double> squares1 = Correlate(m, a.held, Product(b1, b.value), width);
    const std::vector<double> products = Correlate(m, a1, b1, width);
    const double centred = shared[(m.rows / 2) * m.columns + m.columns / 2];
    const double least = std::max(4.0, kFewestShared * centred);
    for (size_t k = 0; k < shared.size(); ++k) {
        if (!(shared[k] >= least)) continue;
        const Sums sums{shared[k], sums0[k], sums1[k], squares0[k], squares1[k], products[k]};
        const double misfit = sums.Misfit();
        const Best here{misfit, tilt, static_cast<int>(k % m.columns) + m.x.lag_lo,
                        static_cast<int>(k / m.columns) + m.y.lag_lo};
        if (misfit < best->misfit) *best = here;
        if (tilt == 0 && misfit < untilted->misfit) *untilted = here;
    }
}

// The box side along one axis for the first search: the smallest whose
// reduced extent and shifts fit the transform, but no larger than keeps
// `fewest` boxes (or 1).
int FirstBox(int extent, int most_shift, int fewest) {
    const int largest = std::max(1, extent / fewest);
    int box = 1;
    while (box < largest && extent / box + most_shift / box + 1 > kFirstGrid) ++box;
    return box;
}

// The tilt step at a reduction: a tilt this far off moves the far columns
// by half a box up or down, and the end rows by half a box sideways.
double TiltStep(const ReducedPair& r, int rows) {
    return std::min(double(r.p0.fy) / r.width, double(r.p0.fx) / rows);
}

// Follows the least misfit at one reduction from `a`, one box (or
// tilt step) at a time along each parameter, then half of that.
AxisModel Refine(const ReducedPair& r, int rows, int parameters, AxisModel a) {
    long shared;
    double best = MisfitAt(r, a, &shared);
    const long least = std::max(4L, static_cast<long>(kStayShared * shared));
    const double steps[3] = {r.p0.fx / 2.0, double(r.p0.fy), TiltStep(r, rows)};
    int tries = 0;
    for (double share : {1.0, 0.5}) {
        for (bool moved = true; moved && tries < kMostTries;) {
            moved = false;
            for (int k = 0; k < parameters; ++k)
                for (double sign : {-1.0, 1.0}) {
                    AxisModel t = a;
                    (k == 0 ? t.column : k == 1 ? t.shift : t.tilt) += sign * share * steps[k];
                    long n;
                    const double value = MisfitAt(r, t, &n);
                    ++tries;
                    if (n >= least && value < best) best = value, a = t, moved = true;
                }
        }
    }
    return a;
}

SearchResult Search(const FitViews& views, int dx, int dy, bool fit_tilt) {
    const ProjectionPair& pair = *views.pair;
    const int rows = pair.y2 - pair.y1 + 1;
    int fx = FirstBox(pair.width, dx, kFewestColumns);
    int fy = std::min(fx, FirstBox(rows, dy, kFewestRows));
    ReducedPair r = ReducePair(views, fx, fy);
    const int sx_most = std::min(dx / fx, r.p0.width - 1), sy_most = std::min(dy / fy, r.p0.height - 1);
    DeviationMap m;
    if (!PrepareDeviationMap(r.p0.width, r.p0.height, r.p0.width, r.p0.height, -sx_most, -sy_most,
                             sx_most, sy_most, &m))
        Error(kNoFitMemory);
    std::free(m.values);
    const double step = TiltStep(r, rows);
    const int tilts = fit_tilt ? static_cast<int>(std::ceil(kSearchedTilt / step)) : 0;
    // A single row cannot tell a shift: it holds the column alone.
    const int parameters = rows == 1 ? 1 : fit_tilt ? 3 : 2;
    Best best, untilted;
    for (int k = -tilts; k <= tilts; ++k) SearchTilt(r, m, k * step, &best, &untilted);
    ReleaseDeviationWork(&m);
    if (!std::isfinite(best.misfit)) return {{}, {}, false, false};

    SearchResult result;
    result.found = true;
    result.axis = AxisOfShift(r, best.tilt, double(best.sx) * fx, double(best.sy) * fy);
    result.untilted = AxisOfShift(r, 0, double(untilted.sx) * fx, double(untilted.sy) * fy);
    result.two = std::isfinite(untilted.misfit) && best.tilt != 0;
    while (std::max(fx, fy) / 2 >= kFinestBox) {
        fx = std::max(1, fx / 2), fy = std::max(1, fy / 2);
        r = ReducePair(views, fx, fy);
        result.axis = Refine(r, rows, parameters, result.axis);
        if (result.two) result.untilted = Refine(r, rows, parameters, result.untilted);
    }
    return result;
}

} // namespace

SearchResult SearchStart(const FitViews& views, int dx, int dy, bool fit_tilt) {
    try {
        return Search(views, dx, dy, fit_tilt);
    } catch (const std::bad_alloc&) {
        Error(kNoFitMemory);
    }
}
