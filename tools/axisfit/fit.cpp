#include "tools/axisfit/fit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/checked.h"
#include "common/error.h"
#include "common/largeblock.h"
#include "tools/axisfit/sample.h"

namespace {

// How far to go: steps of at most `step_limit` pixels, until one is below
// `tolerance` (and is taken too), or, when `noise_share` is not 0, until
// each parameter's step is below that share of its 1-sigma; `recurve`
// makes the curvature again after large steps, otherwise it is made once
// for the fit.
struct Pace {
    double step_limit, tolerance, noise_share;
    bool recurve;
};

constexpr int kMaxSteps = 40;
// Steps: the most any point may move in one, and the size that ends a fit.
constexpr Pace kCoarsePace{4, 0.02, 0, true}; // sparse grid, smoothed views
// Boxed views, every other pixel of every other row: the curvature is
// known well enough by the last step that its error leaves a small part of
// a step of 1/100 pixel, or of half a sigma, far below the noise.
constexpr Pace kBoxedPace{2, 1e-2, 0.5, false};
// Half a pixel off, the minimum lies a few hundredths of a pixel away: one
// step on the curvature already known reaches it.
constexpr Pace kOneStep{2, HUGE_VAL, 0, false};
constexpr int kCoarseStride = 4, kMiddleStride = 2;
constexpr int kShareStride = 4; // shared pixels are counted on this grid
constexpr double kPhaseShare = 0.25; // of the two phases' half difference, left in their mean
constexpr int kMarginFrom = 8;  // rows (or columns): views this large keep their edges out
constexpr long kCoarsePoints = 32768;     // the most the coarse grid needs
constexpr long kThinCurvatureFrom = 4096; // grid points: larger grids give the curvature from some
// Pixels: what cubic interpolation of pixel-integrated views leaves in the
// column and the shift whatever the counts (up to 0.004 px on the
// simulator's sample at 256 px, where the residual's spread shows 0.001).
constexpr double kInterpolationLimit = 0.002;
constexpr int kBlock = 16; // pixels along a side of the blocks whose residuals may go together
constexpr double kSoftest = 0.5, kStiffest = 4; // bounds of the curvature's correction
constexpr double kDerivativeStep = 1e-4;
constexpr double kRecurve = 0.05;  // pixels: steps this large make the curvature again
constexpr double kFlatCurvature = 1e-12; // per compared pixel: below it, views without slopes
constexpr double kSettled = 0.05;  // pixels: below this, a step within the noise ends a fit
constexpr double kMostTraded = 0.02; // pixels: the column a 1-sigma change of the tilt may carry
constexpr double kSmoothing = 1.5; // pixels: the smoothed views' Gaussian width
constexpr int kSmoothReach = 4;    // pixels: where the Gaussian is cut

// The mirrored 180-degree view F meets the 0-degree view P0 where
// F(G p + g) = P0(p), G the turn by 2T and g what keeps the axis point
// (C, middle) on the mirror image of itself, moved up by the shift. Half
// of it is the turn by T and the move h with (I + turn(T)) h = g.
} // namespace

double Misfit(double count, const double sums[2], const double squares[2],
              double difference_squares) {
    if (!(count >= 1)) return HUGE_VAL;
    double variance = 0;
    for (int v = 0; v < 2; ++v) {
        const double mean = sums[v] / count;
        variance += squares[v] / count - mean * mean;
    }
    const double mean_square = std::max(0.0, difference_squares / count);
    return variance > 0 ? mean_square / variance : HUGE_VAL;
}

HalfWarps WarpsOf(const AxisModel& a, int width, double middle) {
    const double c2 = std::cos(2 * a.tilt), s2 = std::sin(2 * a.tilt);
    const double gx = (width - 1 - a.column) - (c2 * a.column - s2 * middle);
    const double gy = middle - (s2 * a.column + c2 * middle) - a.shift;
    const double c = std::cos(a.tilt), s = std::sin(a.tilt), det = 2 + 2 * c;
    const double hx = ((1 + c) * gx + s * gy) / det, hy = (-s * gx + (1 + c) * gy) / det;
    HalfWarps w;
    w.to180 = {{{c, -s}, {s, c}}, {hx, hy}};
    w.to0 = {{{c, s}, {-s, c}}, {-(c * hx + s * hy), s * hx - c * hy}};
    return w;
}

namespace {

// How a warp changes with one parameter, by central differences.
Affine Derivative(const Affine& plus, const Affine& minus, double step) {
    Affine d;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) d.m[i][j] = (plus.m[i][j] - minus.m[i][j]) / (2 * step);
        d.t[i] = (plus.t[i] - minus.t[i]) / (2 * step);
    }
    return d;
}

// The normal equations of one Gauss-Newton step over the shared pixels:
// the gradient of half the weighted sum of squares, the curvature from the
// smoothed views' slopes (when asked for), and the sum of the outer
// products of the gradient's shares of kBlock x kBlock blocks (neighbouring
// residuals go together: interpolation mixes their noise, and the model's
// small misfits follow the edges).
struct Normal {
    double curvature[3][3] = {}, gradient[3] = {}, spread[3][3] = {};
    double squares = 0; // of the plain differences
    double sums[2] = {}, value_squares[2] = {}; // of each view's values
    long count = 0;
    long curving = 0; // the points that gave the curvature
};

struct Problem {
    View v0, v180;           // the views compared, over all the used rows
    View smooth0, smooth180; // the same smoothed, for the curvature
    int y1, y2;              // the rows of the common frame compared
    double middle;
    int parameters;      // the column, the shift and the tilt, or the first 2 or 1 of them
    int stride;          // every stride-th pixel of every stride-th row is compared
    int curvature_every; // of those, every curvature_every-th of each give the curvature
    double* blocks;      // room for the gradient's shares of a row of blocks
    double phase = 0;    // pixels: the compared points lie this far right and down of the grid's
    // Down only where there are rows between which to fall.
    double RowPhase() const { return v0.y2 > v0.y1 ? phase : 0; }
};

// Adds the outer products of a row of blocks' shares to the spread and
// clears them.
void FlushBlocks(const Problem& p, Normal* n) {
    const int blocks = (p.v0.width + kBlock - 1) / kBlock;
    for (int b = 0; b < blocks; ++b) {
        double* share = p.blocks + 3 * b;
        for (int k = 0; k < p.parameters; ++k)
            for (int l = 0; l < p.parameters; ++l) n->spread[k][l] += share[k] * share[l];
        share[0] = share[1] = share[2] = 0;
    }
}

// How both warps change with each parameter, by central differences.
void WarpDerivatives(const Problem& p, const AxisModel& a, HalfWarps d[3]) {
    for (int k = 0; k < p.parameters; ++k) {
        AxisModel plus = a, minus = a;
        double* plus_k = k == 0 ? &plus.column : k == 1 ? &plus.shift : &plus.tilt;
        double* minus_k = k == 0 ? &minus.column : k == 1 ? &minus.shift : &minus.tilt;
        const double step = k == 2 ? kDerivativeStep / p.v0.width : kDerivativeStep;
        *plus_k += step;
        *minus_k -= step;
        const HalfWarps wp = WarpsOf(plus, p.v0.width, p.middle);
        const HalfWarps wm = WarpsOf(minus, p.v0.width, p.middle);
        d[k] = {Derivative(wp.to0, wm.to0, step), Derivative(wp.to180, wm.to180, step)};
    }
}

// The slope of r = P0(to0 q) - F(to180 q) along one parameter, given the
// views' slopes and the warps' derivatives (ax, ay), (bx, by) at q.
double Slope(const Sample& s0, const Sample& s1, double ax, double ay, double bx, double by) {
    return s0.dx * ax + s0.dy * ay - s1.dx * bx - s1.dy * by;
}

// Points of one row sampled together: their columns in the common frame
// and where they lie in both views.
constexpr int kChunk = 64;
struct Chunk {
    int count = 0;
    int column[kChunk];
    double x0[kChunk], y0[kChunk], x1[kChunk], y1[kChunk];
};

// Whether a point of a view is compared: where its samples rest on the
// view's own pixels only. Cubic convolution reaches a pixel beyond the
// point on either side; on a boxed view, whose boxes are centred half a
// pixel on and whose last box repeats the edge, a pixel and a half. Views
// of few rows (or columns) have no such room, and repeat their edges.
bool Compared(const View& v, double x, double y) {
    const double margin = v.boxed ? 1.5 : 1;
    const double mx = v.width >= kMarginFrom ? margin : 0;
    const double my = v.y2 - v.y1 + 1 >= kMarginFrom ? margin : 0;
    return x >= mx && x <= v.width - 1 - mx && y >= v.y1 + my && y <= v.y2 - my;
}

// From column *x of row y on (every stride-th), the next points that both
// views compare, up to a chunk's worth; *x is left at the first one not
// taken.
void FillChunk(const View& v0, const View& v180, int stride, double phase, double row_phase,
               const HalfWarps& w, int y, int* x, Chunk* c) {
    c->count = 0;
    for (; *x < v0.width && c->count < kChunk; *x += stride) {
        const double qx = *x + phase, qy = y + row_phase;
        const double x0 = w.to0.X(qx, qy), y0 = w.to0.Y(qx, qy);
        const double x1 = w.to180.X(qx, qy), y1 = w.to180.Y(qx, qy);
        if (!Compared(v0, x0, y0) || !Compared(v180, x1, y1)) continue;
        const int i = c->count++;
        c->column[i] = *x, c->x0[i] = x0, c->y0[i] = y0, c->x1[i] = x1, c->y1[i] = y1;
    }
}

bool SameView(const View& a, const View& b) {
    return a.rows == b.rows && a.boxed == b.boxed;
}

// The chunk's points that give the curvature: all of them, or on a thinned
// grid every curvature_every-th of the compared rows and columns.
int CurvaturePoints(const Problem& p, int y, const Chunk& c, int* index) {
    if ((y - p.y1) / p.stride % p.curvature_every != 0) return 0;
    int count = 0;
    for (int i = 0; i < c.count; ++i)
        if (c.column[i] / p.stride % p.curvature_every == 0) index[count++] = i;
    return count;
}

// A chunk's samples: of the views compared, and of the smoothed views at
// the points that give the curvature (the m-th of them at curving[m]),
// unless the views compared are the smoothed ones.
struct ChunkSamples {
    Sample s0[kChunk], s1[kChunk], m0[kChunk], m1[kChunk];
    int curving[kChunk], curving_count = 0;
    bool own_slopes;
};

void SampleChunk(const Problem& p, int y, const Chunk& c, bool with_curvature, ChunkSamples* s) {
    SampleMany(p.v0, c.x0, c.y0, c.count, s->s0);
    SampleMany(p.v180, c.x1, c.y1, c.count, s->s1);
    s->curving_count = with_curvature ? CurvaturePoints(p, y, c, s->curving) : 0;
    // The coarse grid compares the smoothed views themselves.
    s->own_slopes = SameView(p.v0, p.smooth0) && SameView(p.v180, p.smooth180);
    if (s->curving_count == 0 || s->own_slopes) return;
    double x0[kChunk], y0[kChunk], x1[kChunk], y1[kChunk];
    for (int m = 0; m < s->curving_count; ++m) {
        const int i = s->curving[m];
        x0[m] = c.x0[i], y0[m] = c.y0[i], x1[m] = c.x1[i], y1[m] = c.y1[i];
    }
    SampleMany(p.smooth0, x0, y0, s->curving_count, s->m0);
    SampleMany(p.smooth180, x1, y1, s->curving_count, s->m1);
}

// The gradient's share of a point is U . (ax, ay, bx, by): U from the
// samples, and the warps' derivatives (ax, ay), (bx, by), affine in the
// point. Sums of U and of U x over points of one row y give the share of
// them all for every parameter.
struct Moments {
    double u[4] = {}, ux[4] = {};
};

double GradientShare(const Moments& m, const HalfWarps& d, int y) {
    double g = 0;
    for (int c = 0; c < 4; ++c) {
        const Affine& warp = c < 2 ? d.to0 : d.to180;
        const int row = c % 2;
        g += (warp.m[row][1] * y + warp.t[row]) * m.u[c] + warp.m[row][0] * m.ux[c];
    }
    return g;
}

// Adds the chunk's points of row y to the sums, P being the number of
// parameters: the chunk's own sums stay in registers.
template <int P>
void AddPoints(const Problem& p, const HalfWarps d[3], int y, const Chunk& c, const ChunkSamples& s,
               Normal* n) {
    double curvature[P][P] = {}, squares = 0, sums[2] = {}, value_squares[2] = {};
    Moments block_moments;
    int block = c.count > 0 ? c.column[0] / kBlock : 0;
    auto flush_block = [&] {
        for (int k = 0; k < P; ++k) {
            const double share = GradientShare(block_moments, d[k], y + p.RowPhase());
            p.blocks[3 * block + k] += share;
            n->gradient[k] += share;
        }
        block_moments = {};
    };
    for (int i = 0, m = 0; i < c.count; ++i) {
        const int x = c.column[i];
        const double qx = x + p.phase, qy = y + p.RowPhase();
        const Sample &s0 = s.s0[i], &s1 = s.s1[i];
        const double r = s0.value - s1.value;
        // Interpolation smooths the noise more between pixels than on
        // them; weighting each difference by the inverse of its noise
        // factor keeps the noise's share of the sum the same at every
        // sub-pixel position, so that it cannot pull the fit.
        const double weight = 1 / (s0.noise + s1.noise);
        if (x / kBlock != block) flush_block(), block = x / kBlock;
        // Half the slope of weight * r^2 along the positions in both
        // views: the weight's own change counts.
        const double wr = weight * r, half = 0.5 * r * r * weight * weight;
        const double u[4] = {wr * s0.dx - half * s0.noise_dx, wr * s0.dy - half * s0.noise_dy,
                             -wr * s1.dx - half * s1.noise_dx, -wr * s1.dy - half * s1.noise_dy};
        for (int k = 0; k < 4; ++k) block_moments.u[k] += u[k], block_moments.ux[k] += u[k] * qx;
        if (m < s.curving_count && s.curving[m] == i) {
            // The noise's own slopes would swamp the curvature at low
            // counts; the smoothed views' slopes are the signal's.
            const Sample& slopes0 = s.own_slopes ? s0 : s.m0[m];
            const Sample& slopes180 = s.own_slopes ? s1 : s.m1[m];
            double j[P];
            for (int k = 0; k < P; ++k)
                j[k] = Slope(slopes0, slopes180, d[k].to0.X(qx, qy), d[k].to0.Y(qx, qy),
                             d[k].to180.X(qx, qy), d[k].to180.Y(qx, qy));
            for (int k = 0; k < P; ++k)
                for (int l = 0; l < P; ++l) curvature[k][l] += weight * j[k] * j[l];
            ++m;
        }
        squares += r * r;
        sums[0] += s0.value, sums[1] += s1.value;
        value_squares[0] += s0.value * s0.value, value_squares[1] += s1.value * s1.value;
    }
    flush_block();
    for (int k = 0; k < P; ++k)
        for (int l = 0; l < P; ++l) n->curvature[k][l] += curvature[k][l];
    n->squares += squares;
    for (int v = 0; v < 2; ++v) n->sums[v] += sums[v], n->value_squares[v] += value_squares[v];
    n->count += c.count;
    n->curving += s.curving_count;
}

void AddChunk(const Problem& p, const HalfWarps d[3], int y, const Chunk& c, bool with_curvature,
              Normal* n) {
    ChunkSamples s;
    SampleChunk(p, y, c, with_curvature, &s);
    if (p.parameters == 3)
        AddPoints<3>(p, d, y, c, s, n);
    else if (p.parameters == 2)
        AddPoints<2>(p, d, y, c, s, n);
    else
        AddPoints<1>(p, d, y, c, s, n);
}

Normal Accumulate(const Problem& p, const AxisModel& a, bool with_curvature) {
    const HalfWarps w = WarpsOf(a, p.v0.width, p.middle);
    HalfWarps d[3];
    WarpDerivatives(p, a, d);
    Normal n;
    FlushBlocks(p, &n);
    Chunk chunk;
    for (int y = p.y1; y <= p.y2; y += p.stride) {
        if (y > p.y1 && (y - p.y1) / kBlock != (y - p.stride - p.y1) / kBlock)
            FlushBlocks(p, &n);
        for (int x = 0; x < p.v0.width;) {
            FillChunk(p.v0, p.v180, p.stride, p.phase, p.RowPhase(), w, y, &x, &chunk);
            AddChunk(p, d, y, chunk, with_curvature, &n);
        }
    }
    FlushBlocks(p, &n);
    return n;
}

// How the views differ over the points of a sum: the root-mean-square
// difference in the views' own units, and its square over the sum of the
// views' variances there (which tells a match of structure from air meeting
// air).
struct Difference {
    double deviation, misfit;
};

Difference DifferenceOf(const Normal& n) {
    if (n.count == 0) return {NAN, NAN};
    const double count = static_cast<double>(n.count);
    return {std::sqrt(n.squares / count), Misfit(count, n.sums, n.value_squares, n.squares)};
}

// The points of every stride-th pixel of every stride-th row of y1 .. y2
// that both views compare at `a`.
long SharedCount(const View& v0, const View& v180, const AxisModel& a, int y1, int y2, int stride) {
    const double middle = (y1 + y2) / 2.0;
    const HalfWarps w = WarpsOf(a, v0.width, middle);
    long count = 0;
    Chunk chunk;
    for (int y = y1; y <= y2; y += stride)
        for (int x = 0; x < v0.width;) {
            FillChunk(v0, v180, stride, 0, 0, w, y, &x, &chunk);
            count += chunk.count;
        }
    return count;
}

// Inverts the leading size x size block of a symmetric positive definite
// matrix by Gauss-Jordan elimination; false when it is singular.
bool Invert(const double in[3][3], int size, double out[3][3]) {
    double a[3][6] = {};
    for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) a[i][j] = in[i][j];
        a[i][size + i] = 1;
    }
    for (int c = 0; c < size; ++c) {
        const double pivot = a[c][c];
        if (!(pivot > 1e-12 * std::fabs(in[c][c])) || !(pivot > 0)) return false;
        for (int j = 0; j < 2 * size; ++j) a[c][j] /= pivot;
        for (int i = 0; i < size; ++i) {
            if (i == c) continue;
            const double f = a[i][c];
            for (int j = 0; j < 2 * size; ++j) a[i][j] -= f * a[c][j];
        }
    }
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j) out[i][j] = a[i][size + j];
    return true;
}

// The most any pixel moves when the parameters change by `step`: the
// column and shift directly, the tilt by its reach over the width.
double Reach(const double step[3], int width) {
    return std::max({std::fabs(step[0]), std::fabs(step[1]), std::fabs(step[2]) * width});
}

// The covariance of the parameters, inverse * spread * inverse, which
// holds however far the noise is from what the weights assume.
void Covariance(const Normal& n, int size, const double inverse[3][3], double covariance[3][3]) {
    for (int k = 0; k < size; ++k)
        for (int l = 0; l < size; ++l) {
            covariance[k][l] = 0;
            for (int i = 0; i < size; ++i)
                for (int j = 0; j < size; ++j)
                    covariance[k][l] += inverse[k][i] * n.spread[i][j] * inverse[j][l];
        }
}

// 1-sigma values from the covariance, joined to the limit of the
// interpolation itself: the tilt's as the column's at half the width from
// the axis.
void Sigmas(const double covariance[3][3], int size, int width, double sigma[3]) {
    const double limit[3] = {kInterpolationLimit, kInterpolationLimit,
                             kInterpolationLimit / (width / 2.0)};
    for (int k = 0; k < size; ++k) sigma[k] = std::hypot(std::sqrt(covariance[k][k]), limit[k]);
}

// How far the column goes along with a 1-sigma change of the tilt (the
// shift going along too); 0 with the tilt held, or fixed by the views.
double TradedColumn(const double covariance[3][3], int size) {
    if (size < 3 || !(covariance[2][2] > 0)) return 0;
    return std::fabs(covariance[0][2]) / std::sqrt(covariance[2][2]);
}

// The means of the 2 x 2 boxes from each pixel of the used rows, right and
// down, repeating the last column and row.
void Box(const double* const* in, const ProjectionPair& pair, Scaling f, float* block,
         const float** rows) {
    const int width = pair.width, last = width - 1;
    for (int y = pair.y1; y <= pair.y2; ++y) {
        const double *a = in[y], *b = in[std::min(y + 1, pair.y2)];
        float* out = block + static_cast<size_t>(y - pair.y1) * width;
        rows[y] = out;
        for (int x = 0; x < last; ++x)
            out[x] = static_cast<float>((f(a[x]) + f(a[x + 1]) + f(b[x]) + f(b[x + 1])) / 4);
        out[last] = static_cast<float>((f(a[last]) + f(b[last])) / 2);
    }
}

// The mid-range of the used rows of both views as their level, and the
// power of two nearest their half-range as their scale (1 for constant
// views): floats then hold every difference to their full precision.
Scaling ChooseScaling(const ProjectionPair& pair) {
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (const Projection* p : {&pair.p0, &pair.p180})
        for (int y = pair.y1; y <= pair.y2; ++y)
            for (int x = 0; x < pair.width; ++x)
                low = std::min(low, p->rows[y][x]), high = std::max(high, p->rows[y][x]);
    const double level = low / 2 + high / 2, half_range = high / 2 - low / 2;
    const double scale = half_range > 0 ? std::exp2(std::round(std::log2(half_range))) : 1;
    return {level / scale, scale};
}

// Gaussian weights over -kSmoothReach .. kSmoothReach, summing to 1.
std::vector<double> GaussianWeights() {
    std::vector<double> w;
    double sum = 0;
    for (int i = -kSmoothReach; i <= kSmoothReach; ++i) {
        w.push_back(std::exp(-0.5 * i * i / (kSmoothing * kSmoothing)));
        sum += w.back();
    }
    for (double& v : w) v /= sum;
    return w;
}

// One row smoothed along itself, repeating the edges.
void SmoothRow(const double* in, const double* w, int width, Scaling f, double* out) {
    constexpr int n = 2 * kSmoothReach + 1;
    auto at_edge = [&](int x) {
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += w[i] * f(in[std::clamp(x + i - kSmoothReach, 0, width - 1)]);
        out[x] = sum;
    };
    const int inner_end = std::max(kSmoothReach, width - kSmoothReach);
    for (int x = 0; x < std::min(kSmoothReach, width); ++x) at_edge(x);
    for (int x = kSmoothReach; x < inner_end; ++x) {
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += w[i] * f(in[x + i - kSmoothReach]);
        out[x] = sum;
    }
    for (int x = inner_end; x < width; ++x) at_edge(x);
}

// Smooths the used rows of one view along rows, then along columns into
// `block`, repeating the edges; rows[y] is set for the used rows. The rows
// smoothed along themselves go round `ring` (room for 2 kSmoothReach + 1),
// each made just before the first output row that reaches it.
void Smooth(const double* const* in, const ProjectionPair& pair, Scaling f, double* ring,
            float* block, const float** rows) {
    constexpr int n = 2 * kSmoothReach + 1;
    const std::vector<double> w = GaussianWeights();
    const int width = pair.width, y1 = pair.y1, y2 = pair.y2;
    auto slot = [&](int y) { return ring + static_cast<size_t>((y - y1) % n) * width; };
    int made = y1 - 1; // the last row smoothed along itself
    const double* taps[n];
    for (int y = y1; y <= y2; ++y) {
        for (; made < std::min(y + kSmoothReach, y2); ++made)
            SmoothRow(in[made + 1], w.data(), width, f, slot(made + 1));
        for (int i = 0; i < n; ++i) taps[i] = slot(std::clamp(y + i - kSmoothReach, y1, y2));
        float* out = block + static_cast<size_t>(y - y1) * width;
        rows[y] = out;
        for (int x = 0; x < width; ++x) {
            double sum = 0;
            for (int i = 0; i < n; ++i) sum += w[i] * taps[i][x];
            out[x] = static_cast<float>(sum);
        }
    }
}

// The smoothed views' curvature is the right shape but too soft (the
// smoothing blunts the edges): after each step, the change of the gradient
// along it tells how much stiffer the sum really is.
double Stiffening(const double step[3], const double before[3], const double after[3],
                  const double curvature[3][3], int size) {
    double change = 0, expected = 0;
    for (int k = 0; k < size; ++k) {
        change += step[k] * (after[k] - before[k]);
        for (int l = 0; l < size; ++l) expected += step[k] * curvature[k][l] * step[l];
    }
    return std::clamp(change / expected, 0.5, 2.0);
}

// The curvature per compared pixel, carried from one grid to the next,
// and how much the steps have shown it to be too soft.
struct Curvature {
    double per_pixel[3][3];
    bool known = false;
    double stiffness = 1;
};

// Whether the views have slopes along the column and the shift at all:
// the views hold values of order 1 in floats, whose rounding alone leaves
// slopes near 1e-7 where nothing varies.
bool Curved(const Curvature& c, int size) {
    for (int k = 0; k < std::min(size, 2); ++k)
        if (!(c.per_pixel[k][k] > kFlatCurvature)) return false;
    return true;
}

// Whether every parameter's step is below `share` of its 1-sigma.
bool WithinNoise(const double step[3], const double sigma[3], int size, double share) {
    for (int k = 0; k < size; ++k)
        if (!(std::fabs(step[k]) < share * sigma[k])) return false;
    return true;
}

// Gauss-Newton steps from `a` until they are small; false when the
// curvature is singular, the steps do not settle or no pixels are shared.
bool Solve(const Problem& p, const Pace& pace, Curvature* c, AxisModel* a, AxisFit* fit) {
    double curvature[3][3], inverse[3][3];
    double step[3] = {0, 0, 0}, gradient[3] = {0, 0, 0};
    double reach = HUGE_VAL;
    for (int n = 0; n < kMaxSteps; ++n) {
        // The curvature changes little near the minimum: it is made again
        // only while the steps are large.
        const bool with_curvature = !c->known || (pace.recurve && n > 0 && reach > kRecurve);
        const Normal normal = Accumulate(p, *a, with_curvature);
        if (normal.count <= p.parameters || (with_curvature && normal.curving == 0)) return false;
        if (n > 0)
            c->stiffness = std::clamp(
                c->stiffness * Stiffening(step, gradient, normal.gradient, curvature, p.parameters),
                kSoftest, kStiffest);
        if (with_curvature) {
            for (int k = 0; k < p.parameters; ++k)
                for (int l = 0; l < p.parameters; ++l)
                    c->per_pixel[k][l] = normal.curvature[k][l] / normal.curving;
            c->known = true;
        }
        if (!Curved(*c, p.parameters)) return false;
        for (int k = 0; k < p.parameters; ++k)
            for (int l = 0; l < p.parameters; ++l)
                curvature[k][l] = c->per_pixel[k][l] * normal.count * c->stiffness;
        if (!Invert(curvature, p.parameters, inverse)) return false;
        for (int k = 0; k < p.parameters; ++k) {
            gradient[k] = normal.gradient[k];
            step[k] = 0;
            for (int l = 0; l < p.parameters; ++l) step[k] -= inverse[k][l] * normal.gradient[l];
        }
        reach = Reach(step, p.v0.width);
        if (!std::isfinite(reach)) return false;
        const double scale = std::min(1.0, pace.step_limit / reach);
        for (double& s : step) s *= scale;
        a->column += step[0];
        a->shift += step[1];
        a->tilt += step[2];
        double covariance[3][3], sigma[3] = {NAN, NAN, NAN};
        Covariance(normal, p.parameters, inverse, covariance);
        Sigmas(covariance, p.parameters, p.v0.width, sigma);
        // Far from the minimum the misfit swells the 1-sigma values: only
        // a step that is small in itself may end the fit.
        if (reach < pace.tolerance ||
            (reach < kSettled && WithinNoise(step, sigma, p.parameters, pace.noise_share))) {
            // How the views differ where the last step started.
            const Difference d = DifferenceOf(normal);
            *fit = {*a, {sigma[0], sigma[1], sigma[2]}, TradedColumn(covariance, p.parameters),
                    d.deviation, d.misfit, true};
            return true;
        }
    }
    return false;
}

// Derived view k of the pair (smoothed 0, 180, boxed 0, 180) over all the
// used rows.
View DerivedView(const FitViews& views, int k) {
    const ProjectionPair& pair = *views.pair;
    return {views.rows + k * pair.height, pair.width, pair.y1, pair.y2, k >= 2};
}

// Interpolation errs by an amount that depends on where between the pixels
// a point falls, and it errs alike all over a view when the tilt is small:
// the minimum moves with that. The same fit on points half a pixel right
// and down meets the opposite errors. The answer is the mean of the two;
// what the mean leaves, measured on the simulator's noiseless pairs, stays
// below a quarter of half their difference, which joins each 1-sigma.
// False when the second fit does not settle.
bool AverageThePhases(Problem p, Curvature* curvature, AxisFit* fit) {
    p.phase = 0.5;
    AxisModel a = fit->axis;
    AxisFit other;
    if (!Solve(p, kOneStep, curvature, &a, &other)) return false;
    double* values[3] = {&fit->axis.column, &fit->axis.shift, &fit->axis.tilt};
    const double* others[3] = {&other.axis.column, &other.axis.shift, &other.axis.tilt};
    for (int k = 0; k < p.parameters; ++k) {
        const double half = (*others[k] - *values[k]) / 2;
        *values[k] += half;
        fit->sigma[k] = std::hypot(std::max(fit->sigma[k], other.sigma[k]), kPhaseShare * half);
    }
    fit->traded = std::max(fit->traded, other.traded);
    // The second fit's one step started where the first ended: how the
    // views differ there.
    fit->deviation = other.deviation, fit->misfit = other.misfit;
    return true;
}

// Where the rows show only the top or the bottom edge of the sample,
// turning the views about the axis moves that curved edge much as moving
// the column does (the turn lifts one side of the edge and lowers the
// other, which a sideways move does to a curve): along a valley of column
// and tilt the views agree nearly alike, and the noise leaves dips in it.
// The fit settles in one, whose curvature tells that dip's width, not how
// far the valley runs: the answer can lie pixels and degrees off, at ten
// or more of its 1-sigma. The covariance shows the valley, as how far the
// column goes along with a 1-sigma change of the tilt: below 0.005 px over
// the full height of the simulator's scans, from 0.03 px up where answers
// on the rows of one edge went wrong. Beyond kMostTraded nothing in the
// rows tells the column from the tilt.
bool Distinct(const AxisFit& fit) {
    return fit.traded <= kMostTraded;
}

// The points of a grid of every stride-th pixel of every stride-th row.
long GridPoints(int width, int y1, int y2, int stride) {
    return static_cast<long>((width - 1) / stride + 1) * ((y2 - y1) / stride + 1);
}

// The smoothed views change slowly: on a large grid, a quarter of its
// points (a sixteenth on a very large one) tell the curvature as well as
// all of them.
int CurvatureEvery(int width, int y1, int y2, int stride) {
    const long points = GridPoints(width, y1, y2, stride);
    return points >= 16 * kThinCurvatureFrom ? 4 : points >= kThinCurvatureFrom ? 2 : 1;
}

// The coarse grid only brings the fit near: on large views, every
// kCoarseStride-th pixel or fewer, up to about kCoarsePoints of them.
int CoarseStride(int width, int y1, int y2) {
    int stride = kCoarseStride;
    while (GridPoints(width, y1, y2, stride) > kCoarsePoints) stride *= 2;
    return stride;
}

} // namespace

AxisFit FitAxis(const FitViews& views, int y1, int y2, AxisModel start, bool fit_tilt,
                bool start_near) {
    // The views reach over all the used rows: a band's points near its
    // edges are sampled from the rows beyond them.
    const ProjectionPair& pair = *views.pair;
    const View smooth0 = DerivedView(views, 0), smooth180 = DerivedView(views, 1);
    const View boxed0 = DerivedView(views, 2), boxed180 = DerivedView(views, 3);
    // A single row cannot tell a shift: it holds the column alone.
    const int parameters = y1 == y2 ? 1 : fit_tilt ? 3 : 2;
    const double middle = (y1 + y2) / 2.0;
    const Problem sparse{boxed0,
                         boxed180,
                         smooth0,
                         smooth180,
                         y1,
                         y2,
                         middle,
                         parameters,
                         kMiddleStride,
                         CurvatureEvery(pair.width, y1, y2, kMiddleStride),
                         views.blocks};
    Problem coarse = sparse;
    coarse.v0 = smooth0, coarse.v180 = smooth180, coarse.stride = CoarseStride(pair.width, y1, y2);
    coarse.curvature_every = 1; // its own samples give the slopes

    AxisModel a = start;
    AxisFit fit;
    Curvature curvature;
    bool found;
    if (start_near) {
        found = Solve(sparse, kBoxedPace, &curvature, &a, &fit);
    } else {
        // From afar: the smoothed views on a sparse grid first, cheap steps
        // with a wider reach; then the boxed views to the minimum.
        if (!Solve(coarse, kCoarsePace, &curvature, &a, &fit)) a = start, curvature = {};
        curvature = {}; // the boxed views' own, and their own stiffness
        found = Solve(sparse, kBoxedPace, &curvature, &a, &fit);
    }
    if (found) found = AverageThePhases(sparse, &curvature, &fit);
    if (found) found = Distinct(fit);
    if (!found) return {start, {NAN, NAN, NAN}, NAN, NAN, NAN, false};
    fit.deviation *= views.scaling.scale;
    return fit;
}

double SharedShare(const FitViews& views, int y1, int y2, const AxisModel& a) {
    const View v0 = DerivedView(views, 2), v180 = DerivedView(views, 3);
    const AxisModel centred{(views.pair->width - 1) / 2.0, 0, a.tilt};
    const long held = SharedCount(v0, v180, a, y1, y2, kShareStride);
    const long centre = SharedCount(v0, v180, centred, y1, y2, kShareStride);
    return centre > 0 ? static_cast<double>(held) / centre : 0;
}

FitViews PrepareFit(const ProjectionPair& pair) {
    const size_t width = pair.width, rows = pair.y2 - pair.y1 + 1;
    FitViews views{&pair, ChooseScaling(pair), nullptr, nullptr, nullptr};
    const Scaling f = views.scaling;
    // Two smoothed views, two boxed ones, then the ring of rows smoothed
    // along themselves (doubles, 8-byte aligned after the views' floats).
    size_t view, view_bytes, ring_bytes, bytes, pointers;
    if (!CheckedMul(width, rows, &view) ||
        !CheckedMul3(4 * sizeof(float), width, rows, &view_bytes) ||
        !CheckedMul3((2 * kSmoothReach + 1) * sizeof(double), width, 1, &ring_bytes) ||
        !CheckedAdd(view_bytes, ring_bytes, &bytes) ||
        !CheckedAdd(bytes, kHugePageBytes - 1, &bytes) ||
        !CheckedMul3(4, size_t(pair.height), sizeof(float*), &pointers))
        Error(kNoFitMemory);
    // Rounded up to whole huge pages: on a small pair, the first touches
    // of small pages cost more than the rest of the preparation.
    bytes -= bytes % kHugePageBytes;
    views.block = static_cast<float*>(AllocateLarge(bytes));
    views.rows = static_cast<const float**>(std::calloc(1, pointers));
    views.blocks = static_cast<double*>(std::calloc(3 * (width / kBlock + 1), sizeof(double)));
    if (!views.block || !views.rows || !views.blocks) Error(kNoFitMemory);
    double* ring = reinterpret_cast<double*>(views.block + 4 * view);
    Smooth(pair.p0.rows, pair, f, ring, views.block, views.rows);
    Smooth(pair.p180.rows, pair, f, ring, views.block + view, views.rows + pair.height);
    Box(pair.p0.rows, pair, f, views.block + 2 * view, views.rows + 2 * pair.height);
    Box(pair.p180.rows, pair, f, views.block + 3 * view, views.rows + 3 * pair.height);
    return views;
}

void ReleaseFit(FitViews* views) {
    std::free(views->block);
    std::free(const_cast<float**>(views->rows));
    std::free(views->blocks);
}
