// The level of a burst: frames taken one after another under the same
// conditions (dark, or open beam) reduced to their mean, pixel by pixel, in
// double, so that the noise of one frame is not printed into every projection.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

// The mean of a burst whose number of frames is known before they come:
// the first frame is copied into the sums, the next ones added, and the
// last one added and the sums divided in the same sweep, so that each frame
// costs one sweep over the sums. The sums are kept in a vector of the given
// allocator (one that spares the page faults of large blocks, say); the
// mean is handed over in it.
template <typename Allocator = std::allocator<double>>
class BurstMeanOf {
public:
    using Samples = std::vector<double, Allocator>;

    // A burst of `frames` frames (at least one) of `pixels` samples each.
    BurstMeanOf(size_t pixels, size_t frames) : pixels_(pixels), frames_(frames) {}

    // Adds the next frame, of `pixels` samples of any integer or floating type.
    template <typename Sample>
    void Add(const Sample* frame) {
        ++added_;
        if (added_ == 1) {
            sum_.assign(frame, frame + pixels_);
        } else if (added_ < frames_) {
            for (size_t i = 0; i < pixels_; ++i) sum_[i] += static_cast<double>(frame[i]);
        } else {
            const double n = static_cast<double>(frames_);
            for (size_t i = 0; i < pixels_; ++i)
                sum_[i] = (sum_[i] + static_cast<double>(frame[i])) / n;
        }
    }

    size_t frames() const { return added_; }

    // The mean, once every frame of the burst is added, leaving this empty.
    Samples TakeMean() { return std::move(sum_); }

private:
    Samples sum_;
    size_t pixels_, frames_, added_ = 0;
};

using BurstMean = BurstMeanOf<>;
