// The level of a burst: frames taken one after another under the same
// conditions (dark, or open beam) reduced to their mean, pixel by pixel, in
// double, so that the noise of one frame is not printed into every projection.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

class BurstMean {
public:
    explicit BurstMean(size_t pixels) : sum_(pixels, 0.0) {}

    // Adds one frame of `pixels` samples of any integer or floating type.
    template <typename Sample>
    void Add(const Sample* frame) {
        for (size_t i = 0; i < sum_.size(); ++i) sum_[i] += static_cast<double>(frame[i]);
        ++frames_;
    }

    size_t frames() const { return frames_; }

    // The mean of the frames added (at least one), leaving this empty.
    std::vector<double> TakeMean() {
        const double n = static_cast<double>(frames_);
        if (frames_ > 1)
            for (double& value : sum_) value /= n;
        frames_ = 0;
        return std::move(sum_);
    }

private:
    std::vector<double> sum_;
    size_t frames_ = 0;
};
