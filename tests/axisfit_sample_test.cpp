// axisfit's sampler between pixels, every path this processor runs: cubic
// convolution reproduces quadratics with their slopes (plain views, and
// boxed views whose values are 2 x 2 means), the noise factor and its
// slopes match sums of the kernel's squared weights computed from the
// kernel itself, the vector path gives the portable path's samples
// everywhere, the edges included, and views of doubles sample as the
// same values held as floats.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tools/axisfit/sample.h"

namespace {

using Path = void (*)(const View&, const double*, const double*, int, Sample*);

struct NamedPath {
    std::string name;
    Path run;
};

std::vector<NamedPath> Paths() {
    return {{"portable", cubic_sample::Portable}, {"vector", cubic_sample::Vector}};
}

// A view held in its own rows, as floats like the fit's views, and the
// same values as doubles like the projections.
struct Image {
    int width, height;
    std::vector<float> values;
    std::vector<double> doubles;
    std::vector<const float*> rows;
    std::vector<const double*> double_rows;
    Image(int w, int h)
        : width(w), height(h), values(size_t(w) * h), doubles(size_t(w) * h), rows(h),
          double_rows(h) {
        for (int y = 0; y < h; ++y) {
            rows[y] = values.data() + size_t(y) * w;
            double_rows[y] = doubles.data() + size_t(y) * w;
        }
    }
    float& at(int x, int y) { return values[size_t(y) * width + x]; }
    View view(int y1, int y2, bool boxed) const { return {rows.data(), width, y1, y2, boxed}; }
    RawView raw(int y1, int y2, bool boxed) {
        for (size_t i = 0; i < values.size(); ++i) doubles[i] = values[i];
        return {double_rows.data(), width, y1, y2, boxed};
    }
};

// f(x, y) = c0 + c1 x + c2 y + c3 x^2 + c4 x y + c5 y^2.
struct Quadratic {
    double c[6];
    double operator()(double x, double y) const {
        return c[0] + c[1] * x + c[2] * y + c[3] * x * x + c[4] * x * y + c[5] * y * y;
    }
    double dx(double x, double y) const { return c[1] + 2 * c[3] * x + c[4] * y; }
    double dy(double x, double y) const { return c[2] + c[4] * x + 2 * c[5] * y; }
};

// The Keys kernel (a = -1/2) at distance s.
double Keys(double s) {
    s = std::fabs(s);
    if (s <= 1) return 1.5 * s * s * s - 2.5 * s * s + 1;
    if (s < 2) return -0.5 * s * s * s + 2.5 * s * s - 4 * s + 2;
    return 0;
}

// The sum of the squared weights on the pixels at fraction t, straight from
// the kernel: plain, or for a boxed view, each value the mean of two pixels
// along the axis.
double SquaredWeights(double t, bool boxed) {
    double w[4];
    for (int i = 0; i < 4; ++i) w[i] = Keys(t - (i - 1));
    if (!boxed) return w[0] * w[0] + w[1] * w[1] + w[2] * w[2] + w[3] * w[3];
    const double pixel[5] = {w[0], w[0] + w[1], w[1] + w[2], w[2] + w[3], w[3]};
    double sum = 0;
    for (double p : pixel) sum += p * p / 4;
    return sum;
}

class CubicSample : public ::testing::TestWithParam<size_t> {
  protected:
    const NamedPath& path() const {
        static const std::vector<NamedPath> paths = Paths();
        return paths[GetParam()];
    }
    Sample At(const View& v, double x, double y) const {
        Sample s;
        path().run(v, &x, &y, 1, &s);
        return s;
    }
};

TEST_P(CubicSample, ReproducesQuadraticsAndTheirSlopes) {
    // Coefficients in 64ths: on the pixels, the values and their box means
    // are floats exactly.
    const Quadratic f{{3.5, 0.25, -0.75, 0.03125, -0.015625, 0.03125}};
    const int width = 40, height = 30, y1 = 2, y2 = 27;
    Image plain(width, height), boxed(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            plain.at(x, y) = static_cast<float>(f(x, y));
            // The mean of f over the corners of the box right and down.
            boxed.at(x, y) =
                static_cast<float>((f(x, y) + f(x + 1, y) + f(x, y + 1) + f(x + 1, y + 1)) / 4);
        }
    // The corners' mean lies (c3 + c5) / 4 above f at the box's centre.
    const double box_offset = (f.c[3] + f.c[5]) / 4;
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> across(2, width - 3), down(y1 + 2, y2 - 3);
    for (int i = 0; i < 500; ++i) {
        const double x = across(random), y = down(random);
        const Sample p = At(plain.view(y1, y2, false), x, y);
        EXPECT_NEAR(p.value, f(x, y), 1e-11) << x << " " << y;
        EXPECT_NEAR(p.dx, f.dx(x, y), 1e-11) << x << " " << y;
        EXPECT_NEAR(p.dy, f.dy(x, y), 1e-11) << x << " " << y;
        const Sample b = At(boxed.view(y1, y2, true), x, y);
        EXPECT_NEAR(b.value, f(x, y) + box_offset, 1e-11) << x << " " << y;
        EXPECT_NEAR(b.dx, f.dx(x, y), 1e-11) << x << " " << y;
        EXPECT_NEAR(b.dy, f.dy(x, y), 1e-11) << x << " " << y;
    }
}

TEST_P(CubicSample, NoiseFactorIsTheSumOfTheSquaredWeights) {
    Image image(12, 12);
    const double h = 1e-6;
    for (bool boxed : {false, true}) {
        const View v = image.view(0, 11, boxed);
        const double offset = boxed ? 0.5 : 0; // a boxed view's pixels sit half a pixel on
        // Fractions off the pixels, where the differences stay on one piece
        // of the kernel.
        for (double tx : {0.01, 0.125, 0.5, 0.7, 0.99})
            for (double ty : {0.02, 0.3, 0.5, 0.875}) {
                const Sample s = At(v, 5 + tx + offset, 6 + ty + offset);
                const double nx = SquaredWeights(tx, boxed), ny = SquaredWeights(ty, boxed);
                const double slope_x =
                    (SquaredWeights(tx + h, boxed) - SquaredWeights(tx - h, boxed)) / (2 * h);
                const double slope_y =
                    (SquaredWeights(ty + h, boxed) - SquaredWeights(ty - h, boxed)) / (2 * h);
                EXPECT_NEAR(s.noise, nx * ny, 1e-14) << boxed << " " << tx << " " << ty;
                EXPECT_NEAR(s.noise_dx, slope_x * ny, 1e-8) << boxed << " " << tx << " " << ty;
                EXPECT_NEAR(s.noise_dy, nx * slope_y, 1e-8) << boxed << " " << tx << " " << ty;
            }
    }
    // On a pixel the value is the pixel's alone: 1, or 1/2 for two halves.
    EXPECT_DOUBLE_EQ(At(image.view(0, 11, false), 4, 7).noise, 1);
    EXPECT_DOUBLE_EQ(At(image.view(0, 11, true), 4.5, 7.5).noise, 0.25);
}

INSTANTIATE_TEST_SUITE_P(Paths, CubicSample, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return Paths()[info.param].name;
                         });

TEST(CubicSampleVector, AgreesWithThePortablePathEverywhere) {
    if (!cubic_sample::VectorAvailable()) GTEST_SKIP() << "no vector path on this processor";
    const int width = 37, height = 23, y1 = 3, y2 = 19;
    Image image(width, height);
    std::mt19937_64 random(11);
    std::normal_distribution<double> noise(2, 0.5);
    for (float& v : image.values) v = static_cast<float>(noise(random));
    // Whole view, edges and corners included, so that both the vector
    // kernel and its fallback near the edges are crossed.
    std::uniform_real_distribution<double> across(0, width - 1), down(y1, y2);
    std::vector<double> x, y;
    for (int i = 0; i < 4000; ++i) x.push_back(across(random)), y.push_back(down(random));
    for (double cx : {0.0, 0.25, 1.0, 1.5, width - 2.5, width - 2.0, width - 1.0})
        for (double cy : {double(y1), y1 + 0.5, y1 + 1.0, y2 - 2.5, y2 - 1.0, double(y2)})
            x.push_back(cx), y.push_back(cy);
    const int count = static_cast<int>(x.size());
    for (bool boxed : {false, true}) {
        const View v = image.view(y1, y2, boxed);
        std::vector<Sample> portable(count), vector(count), chosen(count), raw(count);
        cubic_sample::Portable(v, x.data(), y.data(), count, portable.data());
        SampleMany(image.raw(y1, y2, boxed), x.data(), y.data(), count, raw.data());
        cubic_sample::Vector(v, x.data(), y.data(), count, vector.data());
        SampleMany(v, x.data(), y.data(), count, chosen.data());
        for (int i = 0; i < count; ++i) {
            const Sample &p = portable[i], &q = vector[i];
            const std::string where = std::to_string(x[i]) + " " + std::to_string(y[i]);
            // Values near 2 and slopes near 1: a few units of the last place
            // (the noise factor's slope sums larger terms of both signs).
            EXPECT_NEAR(q.value, p.value, 1e-14) << where;
            EXPECT_NEAR(q.dx, p.dx, 1e-14) << where;
            EXPECT_NEAR(q.dy, p.dy, 1e-14) << where;
            EXPECT_NEAR(q.noise, p.noise, 4e-15) << where;
            EXPECT_NEAR(q.noise_dx, p.noise_dx, 2e-14) << where;
            EXPECT_NEAR(q.noise_dy, p.noise_dy, 2e-14) << where;
            EXPECT_EQ(chosen[i].value, q.value) << "SampleMany takes the vector path";
            // The projections' doubles sample as their float copies do.
            EXPECT_EQ(raw[i].value, p.value) << where;
            EXPECT_EQ(raw[i].dx, p.dx) << where;
            EXPECT_EQ(raw[i].noise_dy, p.noise_dy) << where;
        }
    }
}

} // namespace
