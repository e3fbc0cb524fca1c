// Times FFT and FFTColumns against FFTW (single thread) on the same data:
// one-dimensional transforms of 1024 .. 4096 points and a 4096 x 4096
// two-dimensional transform (rows with FFT, then columns with FFTColumns).
// Every timed unit is a forward transform, an inverse transform and an exact
// rescale by 1/n (a power of two), so the data never grow. Prints medians of
// processor time.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "fft/fft.h"

namespace {

// Processor time of this thread: on a machine shared with other work it
// counts only the time the benchmark itself ran.
double Now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Fill(Cmplx* data, size_t count, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (size_t i = 0; i < count; ++i) data[i] = {dist(gen), dist(gen)};
}

void Scale(Cmplx* data, size_t count, double factor) {
    for (size_t i = 0; i < count; ++i) data[i] = {data[i].re * factor, data[i].im * factor};
}

// Largest difference between two buffers relative to the largest magnitude.
double RelativeDifference(const Cmplx* a, const Cmplx* b, size_t count) {
    double diff = 0, size = 0;
    for (size_t i = 0; i < count; ++i) {
        diff = std::max(diff, std::hypot(a[i].re - b[i].re, a[i].im - b[i].im));
        size = std::max(size, std::hypot(a[i].re, a[i].im));
    }
    return diff / size;
}

// Times `reps` round trips of each contender per run, the contenders taking
// turns so that a busy machine slows both alike; returns the median seconds
// per round trip of each and the median of the per-run ratios.
struct Timing {
    std::vector<double> seconds; // one median per contender
    double ratio;                // first contender over the last
};

template <typename... F> Timing TimeRoundTrips(int runs, int reps, F&&... contenders) {
    constexpr size_t count = sizeof...(F);
    std::vector<std::vector<double>> times(count);
    std::vector<double> ratios;
    for (int r = -1; r < runs; ++r) { // run -1 warms up
        std::vector<double> now;
        auto time_one = [&](auto& round_trip) {
            double start = Now();
            for (int i = 0; i < reps; ++i) round_trip();
            now.push_back((Now() - start) / reps);
        };
        (time_one(contenders), ...);
        if (r < 0) continue;
        for (size_t c = 0; c < count; ++c) times[c].push_back(now[c]);
        ratios.push_back(now.front() / now.back());
    }
    Timing t;
    for (auto& v : times) t.seconds.push_back(Median(v));
    t.ratio = Median(ratios);
    return t;
}

double Gflops(double points, double seconds_per_round_trip) {
    return 2 * 5 * points * std::log2(points) / seconds_per_round_trip / 1e9;
}

void Report(const char* what, double points, const Timing& t) {
    double ours = t.seconds.front(), fftw = t.seconds.back();
    printf("%-22s ours %8.3f ms %6.2f GFLOP/s   fftw %8.3f ms %6.2f GFLOP/s   ratio %.2f\n", what,
           ours / 2 * 1e3, Gflops(points, ours), fftw / 2 * 1e3, Gflops(points, fftw), t.ratio);
}

void BenchOneDimensional(int n, unsigned flags, int runs) {
    Cmplx* table;
    if (FFTTable(n, &table) != n) exit(1);
    std::vector<Cmplx> ours(n), ref(n);
    Fill(ours.data(), n, 1);
    ref = ours;
    fftw_complex* buf = reinterpret_cast<fftw_complex*>(ref.data());
    fftw_plan fwd = fftw_plan_dft_1d(n, buf, buf, FFTW_FORWARD, flags);
    fftw_plan inv = fftw_plan_dft_1d(n, buf, buf, FFTW_BACKWARD, flags);
    Fill(ours.data(), n, 1);
    ref = ours;
    // Check first that both give the same forward transform.
    FFT(n, table, ours.data(), -1);
    fftw_execute(fwd);
    double diff = RelativeDifference(ref.data(), ours.data(), n);
    FFT(n, table, ours.data(), +1);
    fftw_execute(inv);
    const int reps = std::max(1, (1 << 24) / n / std::max(1, static_cast<int>(std::log2(n))));
    Timing t = TimeRoundTrips(
        runs, reps,
        [&] {
            FFT(n, table, ours.data(), -1);
            FFT(n, table, ours.data(), +1);
            Scale(ours.data(), n, 1.0 / n);
        },
        [&] {
            fftw_execute(fwd);
            fftw_execute(inv);
            Scale(ref.data(), n, 1.0 / n);
        });
    std::string name = "1-D n=" + std::to_string(n);
    Report(name.c_str(), n, t);
    printf("%-22s forward results differ by %.2e relative\n", "", diff);
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);
    free(table);
}

void Transform2D(int n, const Cmplx* table, Cmplx* grid, int sign) {
    for (int r = 0; r < n; ++r) FFT(n, table, grid + static_cast<size_t>(r) * n, sign);
    FFTColumns(n, table, grid, n, n, sign);
}

void BenchTwoDimensional(int n, unsigned flags, int runs) {
    const size_t count = static_cast<size_t>(n) * n;
    Cmplx* table;
    if (FFTTable(n, &table) != n) exit(1);
    Cmplx* ours = static_cast<Cmplx*>(fftw_malloc(count * sizeof(Cmplx)));
    Cmplx* ref = static_cast<Cmplx*>(fftw_malloc(count * sizeof(Cmplx)));
    fftw_complex* buf = reinterpret_cast<fftw_complex*>(ref);
    double t0 = Now();
    fftw_plan fwd = fftw_plan_dft_2d(n, n, buf, buf, FFTW_FORWARD, flags);
    fftw_plan inv = fftw_plan_dft_2d(n, n, buf, buf, FFTW_BACKWARD, flags);
    printf("2-D plans made in %.1f s\n", Now() - t0);
    Fill(ours, count, 2);
    memcpy(ref, ours, count * sizeof(Cmplx));
    Transform2D(n, table, ours, -1);
    fftw_execute(fwd);
    double diff = RelativeDifference(ref, ours, count);
    double scale = 1.0 / (static_cast<double>(n) * n);
    // Rows and columns are also timed apart, to see where the time goes.
    Timing t = TimeRoundTrips(
        runs, 1,
        [&] {
            Transform2D(n, table, ours, -1);
            Transform2D(n, table, ours, +1);
            Scale(ours, count, scale);
        },
        [&] {
            for (int r = 0; r < n; ++r) FFT(n, table, ours + static_cast<size_t>(r) * n, -1);
            for (int r = 0; r < n; ++r) FFT(n, table, ours + static_cast<size_t>(r) * n, +1);
            Scale(ours, count, 1.0 / n);
        },
        [&] {
            FFTColumns(n, table, ours, n, n, -1);
            FFTColumns(n, table, ours, n, n, +1);
            Scale(ours, count, 1.0 / n);
        },
        [&] {
            fftw_execute(fwd);
            fftw_execute(inv);
            Scale(ref, count, scale);
        });
    std::string name = "2-D " + std::to_string(n) + "x" + std::to_string(n);
    Report(name.c_str(), static_cast<double>(count), t);
    printf("%-22s forward results differ by %.2e relative\n", "", diff);
    printf("%-22s of which rows %.1f ms, columns %.1f ms per transform\n", "",
           t.seconds[1] / 2 * 1e3, t.seconds[2] / 2 * 1e3);
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);
    fftw_free(ours);
    fftw_free(ref);
    free(table);
}

} // namespace

int main(int argc, char** argv) {
    unsigned flags = FFTW_MEASURE;
    int size2d = 4096;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--estimate"))
            flags = FFTW_ESTIMATE;
        else if (!strcmp(argv[i], "--2d") && i + 1 < argc)
            size2d = atoi(argv[++i]);
        else {
            fprintf(stderr, "usage : fft_bench {--estimate} {--2d size}\n");
            return 1;
        }
    }
    printf("FFTW %s plans, single thread; times per transform, medians\n",
           flags == FFTW_ESTIMATE ? "ESTIMATE" : "MEASURE");
    for (int n = 1024; n <= 4096; n *= 2) BenchOneDimensional(n, flags, 9);
    if (size2d > 0) BenchTwoDimensional(size2d, flags, 5);
    return 0;
}
