// Filtered back-projection of one parallel-beam sinogram into a square slice.
//
// Geometry. The sinogram has R rows (projections) of W detector samples,
// sample j centred at detector coordinate j; row i was taken at angle
// theta_i: evenly spaced, degrees * (i / (R - 1)) with both ends included, or
// recorded, one angle per row in any order. The slice is W x W
// pixels on the detector's pixel grid, centred on the rotation axis: pixel
// (x, y), x the column and y the row, lies at X = x - W/2 right of the axis
// and Y = y - W/2 below it (integer W/2), and at angle theta it is seen at
// detector coordinate axis + X cos(theta) - Y sin(theta). Pixels further than
// W/2 from the centre pixel lie outside the reconstruction circle and are 0.
//
// Filtering. Each projection is convolved with the band-limited ramp kernel
// of unit sample spacing (h[0] = 1/4, h[n] = -1/(pi n)^2 for odd n, 0 for
// even n) by FFT on a zero-padded grid, long enough that no lag wraps
// around. The filtered projection is kept over the detector plus a margin of
// W/2 + 2 samples on either side (it does not vanish beyond the detector),
// so that every pixel of the circle finds its value for any axis on the
// detector; further out it counts as 0.
//
// Weights. The integral over the angles is the trapezoid rule, scaled so
// that the weights sum to pi. Evenly spaced rows 0 and R - 1 get
// pi / (2 (R - 1)), the others pi / (R - 1); over 180 degrees the first and
// last rows see the same rays, and this counts them once together. A
// recorded angle stands for the span of its rays: half the distance to each
// of its neighbours in sorted order on the half turn (theta and theta + 180
// degrees see the same rays), going round unless a gap of more than four
// times the mean of the others is a range the scan left out, whose two
// sides are then ends standing for half the distance to their single
// neighbour; the spans scaled so that they sum to pi. Evenly spaced angles over a half or a full
// turn, both ends included, get the weights of the even form; evenly spaced
// angles short of a half turn by one step all get the same weight.
// Values come out in attenuation per pixel: a disc of mu per pixel gives mu.
#pragma once

#include <cstddef>
#include <vector>

#include "common/largeblock.h"
#include "fft/fft.h"

// The angle of a sinogram row, in radians, and its weight in the integral.
struct RowAngle {
    double theta;
    double weight;
};

// The angles of a sinogram's rows: evenly spaced over 0 .. degrees (both
// ends included), each worked out when its row comes, or one recorded a
// row.
class SinogramAngles {
  public:
    // `rows` rows over a finite `degrees`: any finite value gives finite
    // angles. Takes no memory for the rows.
    static SinogramAngles Even(int rows, double degrees);

    // Rows at the recorded angles in degrees, all finite; false when two or
    // more rows all see the same rays (their angles equal modulo 180).
    static bool Recorded(const std::vector<double>& degrees, SinogramAngles* angles);

    int rows() const { return rows_; }
    RowAngle operator[](int row) const;

  private:
    int rows_ = 0;
    double degrees_ = 0;
    std::vector<RowAngle> recorded_; // empty for even angles
};

// The projections as back-projection reads them: each filtered, weighted and
// extended, with zeros at both ends, as `samples` values q[0 ..]; stored as
// the pairs ((q[i] + q[i+1]) / 2, q[i+1] - q[i]), the middle and the slope
// between neighbours, so that one 16-byte load brings what an interpolation
// between q[i] and q[i+1] needs. Detector coordinate m is sample origin + m.
struct FilteredSinogram {
    int width = 0;                                     // detector samples W
    size_t samples = 0;                                // filtered samples per projection
    size_t origin = 0;                                 // sample of detector coordinate 0
    std::vector<double, LargeAllocator<double>> pairs; // 2 * samples per projection
    std::vector<double> cosines;                       // cos(theta_i)
    std::vector<double> sines;                         // sin(theta_i)
    size_t rows() const { return cosines.size(); }
    const double* row(size_t i) const { return pairs.data() + i * 2 * samples; }
};

// Filters the projections of a sinogram in order, two at a time (one
// complex transform carries a pair), into a FilteredSinogram that grows as
// they come.
class SinogramFilter {
  public:
    SinogramFilter(int width, SinogramAngles angles);
    SinogramFilter(int width, int rows, double degrees)
        : SinogramFilter(width, SinogramAngles::Even(rows, degrees)) {}
    ~SinogramFilter();
    SinogramFilter(const SinogramFilter&) = delete;
    SinogramFilter& operator=(const SinogramFilter&) = delete;

    // Builds the transform table and the kernel's spectrum; false if their
    // memory cannot be had. Call once before Add.
    bool Prepare();

    // Makes room for `rows` projections at once, sparing the copies of a
    // result that grows projection by projection.
    void Reserve(size_t rows);

    // Filters the next projection, and the one after it when `second` is not
    // null, appending them to the result.
    void Add(const double* first, const double* second);

    FilteredSinogram& result() { return sinogram_; }

  private:
    void AppendRow(int index, bool imaginary);

    SinogramAngles angles_;
    int n_ = 0;                  // transform length
    Cmplx* table_ = nullptr;     // roots of unity for n_
    std::vector<double> kernel_; // the kernel's spectrum divided by n_
    std::vector<Cmplx> grid_;
    std::vector<double> filtered_; // one projection's samples
    FilteredSinogram sinogram_;
};

// Writes rows first_row .. first_row + count - 1 of the W x W slice centred
// on `axis` (a detector coordinate, sub-sample allowed) into out, row by row,
// each the sum over all projections of the filtered values interpolated
// linearly between detector samples.
void BackProjectRows(const FilteredSinogram& sinogram, double axis, int first_row, int count,
                     double* out);
