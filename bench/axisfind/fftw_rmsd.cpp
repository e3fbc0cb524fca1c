// Reference for the axisfind benchmark: the same overlap-normalised RMSD map
// of the 0-degree projection against the mirrored 180-degree one, computed
// with FFTW's real-to-complex and complex-to-real 2D transforms on the same
// zero-padded grid, single-threaded. The box spectra are evaluated in closed
// form with sin and cos. Prints the same two report lines as axisfind.
//
//   fftw_rmsd 0.bin 180.bin Rx Ry [map.bin [wisdom]]
//
// map.bin (optional) receives the map as raw doubles, sy outside; with a
// wisdom file the plans are FFTW_MEASURE plans kept in that file, otherwise
// FFTW_ESTIMATE.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Complex = std::complex<double>;

std::vector<double> Read(const char* path, int* width, int* height, bool mirror) {
    FILE* in = std::fopen(path, "rb");
    if (!in || std::fscanf(in, "%d %d%*[^\n]", width, height) != 2 || std::fgetc(in) != '\n') {
        std::fprintf(stderr, "%s: cannot read\n", path);
        std::exit(1);
    }
    std::vector<double> v(size_t(*width) * *height);
    if (std::fread(v.data(), 8, v.size(), in) != v.size()) std::exit(1);
    std::fclose(in);
    if (mirror)
        for (int y = 0; y < *height; ++y)
            std::reverse(v.begin() + size_t(y) * *width, v.begin() + size_t(y + 1) * *width);
    return v;
}

int PowerOfTwo(int n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

// Spectrum of a run of `length` ones in a transform of n, conjugated.
std::vector<Complex> BoxConj(int n, int length) {
    const double pi = std::acos(-1.0);
    std::vector<Complex> b(n);
    for (int k = 0; k < n; ++k) {
        if (k == 0) {
            b[k] = length;
            continue;
        }
        double s = std::sin(pi * k / n);
        double amplitude = std::sin(pi * k * double(length) / n) / s;
        b[k] = std::polar(amplitude, pi * k * double(length - 1) / n);
    }
    return b;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: fftw_rmsd 0.bin 180.bin Rx Ry [map.bin [wisdom]]\n");
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    int w, h, w2, h2;
    std::vector<double> p = Read(argv[1], &w, &h, false);
    std::vector<double> q = Read(argv[2], &w2, &h2, true);
    const int dx = int(std::atof(argv[3]) * w), dy = int(std::atof(argv[4]) * h);
    const int nx = PowerOfTwo(dx + 1 + w), ny = PowerOfTwo(dy + 1 + h), half = nx / 2 + 1;
    const size_t cells = size_t(ny) * half;

    const char* wisdom = argc > 6 ? argv[6] : nullptr;
    if (wisdom) fftw_import_wisdom_from_filename(wisdom);
    const unsigned flags = wisdom ? FFTW_MEASURE : FFTW_ESTIMATE;
    double* grid = fftw_alloc_real(size_t(ny) * nx);
    fftw_complex* a = fftw_alloc_complex(cells);
    fftw_complex* b = fftw_alloc_complex(cells);
    fftw_plan forward = fftw_plan_dft_r2c_2d(ny, nx, grid, a, flags);
    fftw_plan backward = fftw_plan_dft_c2r_2d(ny, nx, a, grid, flags);
    if (wisdom) fftw_export_wisdom_to_filename(wisdom);
    const double planned = Seconds(start);

    // Loads values (or their squares) of one array into the padded grid.
    auto load = [&](const std::vector<double>& v, bool square, fftw_complex* spectrum) {
        std::memset(grid, 0, sizeof(double) * size_t(ny) * nx);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double value = v[size_t(y) * w + x];
                grid[size_t(y) * nx + x] = square ? value * value : value;
            }
        fftw_execute_dft_r2c(forward, grid, spectrum);
    };
    Complex* A = reinterpret_cast<Complex*>(a);
    Complex* B = reinterpret_cast<Complex*>(b);

    // Overlap sums of squares: P^2 against Q's box plus Q^2 against P's box.
    std::vector<Complex> bx = BoxConj(nx, w), by = BoxConj(ny, h);
    load(p, true, a);
    load(q, true, b);
    for (int ky = 0; ky < ny; ++ky)
        for (int kx = 0; kx < half; ++kx) {
            size_t i = size_t(ky) * half + kx;
            Complex box = bx[kx] * by[ky];
            A[i] = A[i] * box + std::conj(box * B[i]);
        }
    fftw_execute(backward);
    const int columns = 2 * dx + 1, rows = 2 * dy + 1;
    std::vector<double> map(size_t(columns) * rows);
    for (int sy = -dy; sy <= dy; ++sy)
        for (int sx = -dx; sx <= dx; ++sx)
            map[size_t(sy + dy) * columns + sx + dx] =
                grid[size_t((sy + ny) % ny) * nx + (sx + nx) % nx];

    // Overlap sums of products.
    load(p, false, a);
    load(q, false, b);
    for (size_t i = 0; i < cells; ++i) A[i] *= std::conj(B[i]);
    fftw_execute(backward);
    const double scale = double(nx) * ny;
    for (int sy = -dy; sy <= dy; ++sy) {
        const int oy = h - std::abs(sy);
        for (int sx = -dx; sx <= dx; ++sx) {
            const int ox = w - std::abs(sx);
            double& cell = map[size_t(sy + dy) * columns + sx + dx];
            double e = cell - 2 * grid[size_t((sy + ny) % ny) * nx + (sx + nx) % nx];
            double m = e / (double(ox) * oy * scale);
            cell = m > 0 ? std::sqrt(m) : 0.0;
        }
    }

    int best_x = -dx, best_y = -dy;
    double least = map[0];
    for (int sy = -dy; sy <= dy; ++sy)
        for (int sx = -dx; sx <= dx; ++sx)
            if (map[size_t(sy + dy) * columns + sx + dx] < least) {
                least = map[size_t(sy + dy) * columns + sx + dx];
                best_x = sx;
                best_y = sy;
            }
    std::printf("%lg\t%lg\t%lg\n%d\t%d\t%d\n", (w - 1.0 - dx) / 2, (w - 1.0 + dx) / 2,
                (w - 1.0 + best_x) / 2, -dy, dy, best_y);
    std::fprintf(stderr, "fftw: %dx%d grid, planning %.3f s, total %.3f s\n", nx, ny, planned,
                 Seconds(start));
    if (argc > 5 && std::strcmp(argv[5], "-") != 0) {
        FILE* out = std::fopen(argv[5], "wb");
        if (!out || std::fwrite(map.data(), 8, map.size(), out) != map.size() ||
            std::fclose(out) != 0)
            return 1;
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
    fftw_free(grid);
    fftw_free(a);
    fftw_free(b);
    return 0;
}
