// A small seeded generator for the simulated detector noise. Its own
// arithmetic (splitmix64, Box-Muller, Knuth) gives the same numbers with any
// standard library, so a scan is reproducible from its seed.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}

    uint64_t Next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

    // Standard normal deviate (Box-Muller; the second value of a pair is kept).
    double Normal() {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double radius = std::sqrt(-2.0 * std::log(1.0 - Uniform()));
        double angle = 2.0 * std::numbers::pi * Uniform();
        spare_ = radius * std::sin(angle);
        has_spare_ = true;
        return radius * std::cos(angle);
    }

    // Count of a Poisson process with the given mean: exact by Knuth's
    // product of uniforms for small means, the normal approximation (rounded,
    // never negative) above 30 where the two are indistinguishable here.
    long Poisson(double mean) {
        if (mean <= 0) return 0;
        if (mean < 30) {
            const double limit = std::exp(-mean);
            long count = 0;
            for (double product = Uniform(); product > limit; product *= Uniform()) ++count;
            return count;
        }
        double value = std::round(mean + std::sqrt(mean) * Normal());
        return value < 0 ? 0 : static_cast<long>(value);
    }

  private:
    uint64_t state_;
    double spare_ = 0;
    bool has_spare_ = false;
};
