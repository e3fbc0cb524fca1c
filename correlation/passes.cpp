#include "correlation/passes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Columns are transformed, combined and transformed back in blocks of this
// many adjacent columns (and the block of their mirrors): wide enough that
// every butterfly of the column transform runs over a long contiguous row
// segment, narrow enough that a block of a few thousand rows stays in the
// outer caches from its forward transform to its backward one.
constexpr int kColumnBlock = 64;

// Conjugate spectrum of a run of `length` ones at the start of a transform
// of length n, at frequencies first .. first + count - 1: length at k = 0,
// length mod 2 at k = n/2, and otherwise
// e^(i pi k (length-1)/n) * sin(pi k length/n) / sin(pi k/n), the phase read
// from the root table at k (length-1) mod 2n and the amplitude from the
// cotangent table[k].re / table[k].im.
void BoxFactors(int n, const Cmplx* table, int length, int first, int count, Cmplx* out) {
    const uint64_t period = 2 * static_cast<uint64_t>(n);
    const uint64_t step = static_cast<uint64_t>(length - 1) % period;
    uint64_t index = static_cast<uint64_t>(first) * step % period;
    for (int i = 0; i < count; ++i) {
        const int k = first + i;
        if (k == 0) {
            out[i] = {static_cast<double>(length), 0.0};
        } else if (2 * static_cast<int64_t>(k) == n) {
            out[i] = {static_cast<double>(length % 2), 0.0};
        } else {
            const Cmplx e = table[index];
            const double amplitude = table[k].re / table[k].im * e.im + e.re;
            out[i] = {amplitude * e.re, amplitude * e.im};
        }
        index += step;
        if (index >= period) index -= period;
    }
}

// Fills the grid with the two arrays (squared for the square pass), the
// first in the real parts and the second in the imaginary parts, zero
// elsewhere, and transforms every row that holds data forwards along x.
void LoadGrid(const CorrelationGrid& g, CorrelationSource source, void* context, bool square) {
    const size_t nx = g.nx;
    const int filled = std::max(g.hP, g.hQ);
    for (int j = 0; j < g.ny; ++j) {
        Cmplx* row = g.grid + j * nx;
        std::memset(static_cast<void*>(row), 0, nx * sizeof(Cmplx));
        if (j >= filled) continue;
        if (j < g.hP) {
            source(context, 0, j, &row[0].re);
            for (int x = 0; x < g.wP; ++x) row[x].re -= g.level;
            if (square)
                for (int x = 0; x < g.wP; ++x) row[x].re *= row[x].re;
        }
        if (j < g.hQ) {
            source(context, 1, j, &row[0].im);
            for (int x = 0; x < g.wQ; ++x) row[x].im -= g.level;
            if (square)
                for (int x = 0; x < g.wQ; ++x) row[x].im *= row[x].im;
        }
        FFT(g.nx, g.xtable, row, -1);
    }
}

// Spectra of the two real arrays at a frequency, from the packed spectrum G
// there and H at the mirror frequency: FP = (G + conj H)/2 = (a, b) and
// FQ = (G - conj H)/(2i) = (c, -d).
struct Split {
    double a, b, c, d;
};

inline Split SplitPair(Cmplx G, Cmplx H) {
    return {(G.re + H.re) * 0.5, (G.im - H.im) * 0.5, (G.im + H.im) * 0.5, (G.re - H.re) * 0.5};
}

// Square pass: R = FP XQ YQ + conj(XP YP FQ), the spectrum of the overlap
// sums of both squares, with XQ YQ and XP YP the conjugate spectra of the
// second and the first box. (The complex products are written out so that
// they stay inline.)
struct SquareCombine {
    const Cmplx* xq; // per column of the block
    const Cmplx* xp;
    const Cmplx* yq; // per grid row
    const Cmplx* yp;
    inline Cmplx operator()(Cmplx G, Cmplx H, int column, int row) const {
        const Split s = SplitPair(G, H);
        const Cmplx x1 = xq[column], y1 = yq[row], x0 = xp[column], y0 = yp[row];
        const double q_re = x1.re * y1.re - x1.im * y1.im, q_im = x1.re * y1.im + x1.im * y1.re;
        const double p_re = x0.re * y0.re - x0.im * y0.im, p_im = x0.re * y0.im + x0.im * y0.re;
        // FP * (XQ YQ) and (XP YP) * FQ with FQ = (c, -d).
        const double u_re = s.a * q_re - s.b * q_im, u_im = s.a * q_im + s.b * q_re;
        const double v_re = p_re * s.c + p_im * s.d, v_im = p_im * s.c - p_re * s.d;
        return {u_re + v_re, u_im - v_im};
    }
};

// Cross pass: R = FP conj(FQ) = (a c - b d, a d + b c), the spectrum of the
// overlap sum of the products.
struct CrossCombine {
    inline Cmplx operator()(Cmplx G, Cmplx H, int, int) const {
        const Split s = SplitPair(G, H);
        return {s.a * s.c - s.b * s.d, s.a * s.d + s.b * s.c};
    }
};

// Combines the column-transformed spectra of the columns first .. last - 1
// (all at most nx/2) with those of their mirrors. R is Hermitian, so only
// the columns up to nx/2 keep it: a paired column kx gets R over all its
// rows, each from its element and the mirror column's element at the mirror
// row, and the mirror column is left as it is (it is read nowhere else).
// The self-mirrored columns 0 and nx/2 get R at rows 0 .. ny/2 and conj(R)
// at the mirror rows. Every element is read before it is written.
template <class Combine>
void CombineColumns(const CorrelationGrid& g, int first, int last, const Combine& combine) {
    const size_t nx = g.nx;
    const int ny = g.ny, half = g.nx / 2;
    const int pair_first = std::max(first, 1), pair_last = std::min(last, half);
    for (int ky = 0; ky < ny; ++ky) {
        const int mirror_ky = (ny - ky) & (ny - 1);
        Cmplx* at = g.grid + ky * nx;
        const Cmplx* mirror = g.grid + mirror_ky * nx + nx; // mirror[-kx] is column nx - kx
        for (int kx = pair_first; kx < pair_last; ++kx)
            at[kx] = combine(at[kx], mirror[-kx], kx - first, ky);
    }
    for (int kx : {0, half}) {
        if (kx < first || kx >= last) continue;
        for (int ky = 0; ky <= ny / 2; ++ky) {
            Cmplx& at = g.grid[ky * nx + kx];
            Cmplx& mirror = g.grid[((ny - ky) & (ny - 1)) * nx + kx];
            const Cmplx r = combine(at, mirror, kx - first, ky);
            at = r;
            mirror = {r.re, -r.im};
        }
    }
}

// The column stage of a pass: columns 0 .. nx/2 in blocks, each block
// transformed forwards along y with the block of its mirror columns,
// combined, and transformed backwards. The backward transform of a mirror
// column nx - kx is the conjugate of that of column kx, element by element,
// so it is not computed: it is written into the grid rows of the lags
// ylo .. yhi, the only rows that are read afterwards.
void ColumnStage(const CorrelationGrid& g, bool square, int ylo, int yhi) {
    const int nx = g.nx, ny = g.ny, half = nx / 2;
    if (square) {
        BoxFactors(ny, g.ytable, g.hQ, 0, ny, g.column1);
        BoxFactors(ny, g.ytable, g.hP, 0, ny, g.column2);
    }
    Cmplx xq[kColumnBlock], xp[kColumnBlock];
    for (int first = 0; first <= half; first += kColumnBlock) {
        const int last = std::min(first + kColumnBlock, half + 1);
        // Mirrors of the paired columns max(first, 1) .. min(last, half) - 1.
        const int pair_first = std::max(first, 1), pair_last = std::min(last, half);
        Cmplx* low = g.grid + first;
        FFTColumns(ny, g.ytable, low, nx, last - first, -1);
        if (pair_first < pair_last)
            FFTColumns(ny, g.ytable, g.grid + (nx - pair_last + 1), nx, pair_last - pair_first, -1);
        if (square) {
            BoxFactors(nx, g.xtable, g.wQ, first, last - first, xq);
            BoxFactors(nx, g.xtable, g.wP, first, last - first, xp);
            CombineColumns(g, first, last, SquareCombine{xq, xp, g.column1, g.column2});
        } else {
            CombineColumns(g, first, last, CrossCombine{});
        }
        FFTColumns(ny, g.ytable, low, nx, last - first, +1);
        for (int lag = ylo; lag <= yhi; ++lag) {
            Cmplx* row = g.grid + static_cast<size_t>(lag < 0 ? lag + ny : lag) * nx;
            for (int kx = pair_first; kx < pair_last; ++kx)
                row[nx - kx] = {row[kx].re, -row[kx].im};
        }
    }
}

// Transforms the grid rows of the y lags ylo .. yhi backwards along x and
// hands them to the reader in increasing order. Each row is Hermitian along
// x (its transform is real), so two rows go through one transform: the
// second, times i, is added to the first, and the result holds the first
// row's values in its real parts and the second's in its imaginary parts.
void ReadRows(const CorrelationGrid& g, int ylo, int yhi, CorrelationReader reader, void* context) {
    auto row_of = [&](int lag) {
        return g.grid + static_cast<size_t>(lag < 0 ? lag + g.ny : lag) * g.nx;
    };
    for (int lag = ylo; lag <= yhi; lag += 2) {
        Cmplx* row = row_of(lag);
        const bool pair = lag < yhi;
        if (pair) {
            const Cmplx* next = row_of(lag + 1);
            for (int k = 0; k < g.nx; ++k)
                row[k] = {row[k].re - next[k].im, row[k].im + next[k].re};
        }
        FFT(g.nx, g.xtable, row, +1);
        reader(context, lag, &row[0].re);
        if (pair) reader(context, lag + 1, &row[0].im);
    }
}

} // namespace

void SquarePass(const CorrelationGrid& g, CorrelationSource source, void* source_context, int ylo,
                int yhi, CorrelationReader reader, void* reader_context) {
    LoadGrid(g, source, source_context, true);
    ColumnStage(g, true, ylo, yhi);
    ReadRows(g, ylo, yhi, reader, reader_context);
}

void CrossPass(const CorrelationGrid& g, CorrelationSource source, void* source_context, int ylo,
               int yhi, CorrelationReader reader, void* reader_context) {
    LoadGrid(g, source, source_context, false);
    ColumnStage(g, false, ylo, yhi);
    ReadRows(g, ylo, yhi, reader, reader_context);
}

double CommonLevel(const CorrelationGrid& g, CorrelationSource source, void* source_context,
                   bool* all_finite) {
    double* row = &g.grid[0].re;
    double sum = 0;
    bool finite = true;
    for (int array = 0; array < 2; ++array) {
        const int width = array == 0 ? g.wP : g.wQ, height = array == 0 ? g.hP : g.hQ;
        for (int y = 0; y < height; ++y) {
            source(source_context, array, y, row);
            for (int x = 0; x < width; ++x) {
                sum += row[2 * x];
                finite &= std::isfinite(row[2 * x]);
            }
        }
    }
    *all_finite = finite;
    return sum / (static_cast<double>(g.wP) * g.hP + static_cast<double>(g.wQ) * g.hQ);
}
