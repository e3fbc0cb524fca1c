// Reference for the offsetmap_fft benchmark: the same shift map through
// FFTW (one thread), printed in the same format. Reads the images with
// libtiff. The sum of squared differences at every shift comes from one
// inverse real transform of
//   F(f1^2) conj(B2) + B1 conj(F(f2^2)) - 2 F(f1) conj(F(f2)),
// with four forward real transforms of the padded values and their squares
// (accumulated into one spectrum as they come) and the box spectra B1, B2
// in closed form. Values are taken less their
// mean, as offsetmap_fft does, so that both keep the same precision.
//
//   fftw_map [--wisdom FILE] TIFF1 base1 step1 TIFF2 base2 step2 Dx1 Dy1 Dx2 Dy2
//
// The range must hold 0 in both directions. With a wisdom file the plans
// are FFTW_MEASURE plans kept in that file, otherwise FFTW_ESTIMATE.
#include <fftw3.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Complex = std::complex<double>;

struct Image {
    int width = 0, height = 0;
    std::vector<double> values; // base + step * sample, row by row
};

Image Read(const char* path, double base, double step) {
    TIFF* tif = TIFFOpen(path, "r");
    if (!tif) std::exit(1);
    Image im;
    uint16_t bits = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &im.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &im.height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    if (bits != 16) std::exit(1);
    std::vector<uint16_t> row(im.width);
    for (int y = 0; y < im.height; ++y) {
        if (TIFFReadScanline(tif, row.data(), y) < 0) std::exit(1);
        for (uint16_t s : row) im.values.push_back(base + step * s);
    }
    TIFFClose(tif);
    return im;
}

int PowerOfTwo(long n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

// Conjugated spectrum of a run of `length` ones in a transform of n.
std::vector<Complex> BoxConj(int n, int length) {
    const double pi = std::acos(-1.0);
    std::vector<Complex> b(n);
    b[0] = length;
    for (int k = 1; k < n; ++k) {
        if (2 * k == n) {
            b[k] = length % 2;
            continue;
        }
        const double amplitude = std::sin(pi * k * double(length) / n) / std::sin(pi * k / n);
        b[k] = std::polar(amplitude, pi * k * double(length - 1) / n);
    }
    return b;
}

} // namespace

int main(int argc, char** argv) {
    const char* wisdom = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "--wisdom") == 0) {
        wisdom = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc != 11) {
        std::fprintf(stderr, "usage: fftw_map [--wisdom FILE] TIFF1 base1 step1 TIFF2 base2 step2 "
                             "Dx1 Dy1 Dx2 Dy2\n");
        return 1;
    }
    const Image a = Read(argv[1], std::atof(argv[2]), std::atof(argv[3]));
    const Image b = Read(argv[4], std::atof(argv[5]), std::atof(argv[6]));
    const int dx1 = std::atoi(argv[7]), dy1 = std::atoi(argv[8]), dx2 = std::atoi(argv[9]),
              dy2 = std::atoi(argv[10]);
    if (dx1 > 0 || dx2 < 0 || dy1 > 0 || dy2 < 0) return 1;
    const int nx = PowerOfTwo(std::max(a.width, b.width) + std::max(-dx1, dx2) + 1);
    const int ny = PowerOfTwo(std::max(a.height, b.height) + std::max(-dy1, dy2) + 1);
    const int half = nx / 2 + 1;
    const size_t cells = size_t(ny) * half, reals = size_t(ny) * nx;

    if (wisdom) fftw_import_wisdom_from_filename(wisdom);
    const unsigned flags = wisdom ? FFTW_MEASURE : FFTW_ESTIMATE;
    double* grid = fftw_alloc_real(reals);
    fftw_complex* sum = fftw_alloc_complex(cells);
    fftw_complex* next = fftw_alloc_complex(cells);
    fftw_plan forward = fftw_plan_dft_r2c_2d(ny, nx, grid, sum, flags);
    fftw_plan backward = fftw_plan_dft_c2r_2d(ny, nx, sum, grid, flags);
    if (wisdom) fftw_export_wisdom_to_filename(wisdom);

    double level = 0;
    for (double v : a.values) level += v;
    for (double v : b.values) level += v;
    level /= double(a.values.size() + b.values.size());

    // F(f) or F(f^2) of an image.
    auto transform = [&](const Image& im, bool square, fftw_complex* out) {
        std::memset(grid, 0, sizeof(double) * reals);
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) {
                const double v = im.values[size_t(y) * im.width + x] - level;
                grid[size_t(y) * nx + x] = square ? v * v : v;
            }
        fftw_execute_dft_r2c(forward, grid, out);
    };
    Complex* total = reinterpret_cast<Complex*>(sum);
    const Complex* spectrum = reinterpret_cast<Complex*>(next);
    const std::vector<Complex> x1 = BoxConj(nx, a.width), y1 = BoxConj(ny, a.height);
    const std::vector<Complex> x2 = BoxConj(nx, b.width), y2 = BoxConj(ny, b.height);
    // Adds term(i) to every frequency of the sum.
    auto accumulate = [&](auto term) {
        for (int ky = 0; ky < ny; ++ky)
            for (int kx = 0; kx < half; ++kx) term(size_t(ky) * half + kx, kx, ky);
    };
    transform(a, false, sum);
    transform(b, false, next);
    accumulate([&](size_t i, int, int) { total[i] = -2.0 * total[i] * std::conj(spectrum[i]); });
    transform(a, true, next);
    accumulate([&](size_t i, int kx, int ky) { total[i] += spectrum[i] * (x2[kx] * y2[ky]); });
    transform(b, true, next);
    accumulate([&](size_t i, int kx, int ky) {
        total[i] += std::conj(x1[kx] * y1[ky]) * std::conj(spectrum[i]);
    });
    fftw_execute_dft_c2r(backward, sum, grid);

    const double scale = double(nx) * ny;
    for (int dy = dy1; dy <= dy2; ++dy) {
        const int oy = std::min(a.height, b.height + dy) - std::max(0, dy);
        const double* row = grid + size_t(dy < 0 ? dy + ny : dy) * nx;
        for (int dx = dx1; dx <= dx2; ++dx) {
            const int ox = std::min(a.width, b.width + dx) - std::max(0, dx);
            const double t = row[dx < 0 ? dx + nx : dx] / scale / (double(ox) * oy);
            std::printf("%d\t%d\t%lf\n", dx, dy, t > 0 ? std::sqrt(t) : 0.0);
        }
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
    fftw_free(sum);
    fftw_free(next);
    fftw_free(grid);
    return 0;
}
