// Cost of one std::log call on ratios like attenbuild's, in a loop of
// nothing else: the floor for attenbuild's cost per pixel.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

int main() {
    const size_t n = 1 << 22;
    std::vector<double> x(n), y(n);
    for (size_t i = 0; i < n; ++i) x[i] = 1.0 + (i % 10007) * 0.01;
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < 10; ++pass)
            for (size_t i = 0; i < n; ++i) y[i] = std::log(x[i]);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (s < best) best = s;
    }
    std::printf("%.2f ns per log call (checksum %g)\n", best / n / 10 * 1e9, y[12345]);
}
