// Sampling the views of axisfit's fit between their pixels: cubic
// convolution (Keys, a = -1/2) gives each value with its slopes, and the
// share of white pixel noise it passes on. Two paths give the same samples:
// the portable one, point by point, and a vector one for x86-64 with AVX2
// and FMA; SampleMany chooses, and the tests reach each one through this
// header so that both are checked on any machine that runs them.
#pragma once

// A view over rows y1 .. y2, sampled between its pixels; samples beyond
// its edges repeat the edge. The fit's own views hold floats (half the
// memory to fill and to read; their rounding lies far below any noise),
// the projections themselves doubles.
template <typename T> struct ViewOf {
    const T* const* rows;
    int width, y1, y2;
    bool boxed = false; // each value the mean of a 2 x 2 box, centred half a pixel on
};
using View = ViewOf<float>;
using RawView = ViewOf<double>;

// A value between the pixels and its slopes; for white pixel noise of unit
// variance, the variance it passes on to the value (the sum of the squared
// weights) with that variance's slopes.
struct Sample {
    double value, dx, dy;
    double noise, noise_dx, noise_dy;
};

template <typename T> bool Inside(const ViewOf<T>& v, double x, double y) {
    return x >= 0 && x <= v.width - 1 && y >= v.y1 && y <= v.y2;
}

// Samples v at (x[i], y[i]) for i < count, every point inside v.
void SampleMany(const View& v, const double* x, const double* y, int count, Sample* out);
void SampleMany(const RawView& v, const double* x, const double* y, int count, Sample* out);

namespace cubic_sample {

void Portable(const View& v, const double* x, const double* y, int count, Sample* out);

// Whether this processor runs the vector path; when it does not, Vector is
// the portable path.
bool VectorAvailable();
void Vector(const View& v, const double* x, const double* y, int count, Sample* out);

} // namespace cubic_sample
