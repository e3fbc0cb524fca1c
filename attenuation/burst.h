// The level of a burst: frames taken one after another under the same
// conditions (dark, or open beam) reduced to their mean, pixel by pixel, in
// double, so that the noise of one frame is not printed into every projection.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

// The sums are kept in a vector of the given allocator (one that spares the
// page faults of large blocks, say); the mean is handed over in it.
template <typename Allocator = std::allocator<double>>
class BurstMeanOf {
public:
    using Samples = std::vector<double, Allocator>;

    explicit BurstMeanOf(size_t pixels) : sum_(pixels, 0.0) {}

    // Adds one frame of `pixels` samples of any integer or floating type.
    template <typename Sample>
    void Add(const Sample* frame) {
        for (size_t i = 0; i < sum_.size(); ++i) sum_[i] += static_cast<double>(frame[i]);
        ++frames_;
    }

    size_t frames() const { return frames_; }

    // The mean of the frames added (at least one), leaving this empty.
    Samples TakeMean() {
        const double n = static_cast<double>(frames_);
        if (frames_ > 1)
            for (double& value : sum_) value /= n;
        frames_ = 0;
        return std::move(sum_);
    }

private:
    Samples sum_;
    size_t frames_ = 0;
};

using BurstMean = BurstMeanOf<>;
