// Projections made a few at a time, block of pixels by block of pixels, so
// that a block of the dark and incident levels comes from memory once for
// all of them and from the cache for the others: against burst means
// (doubles, four times the bytes of 16-bit levels) the levels are most of
// the memory traffic. The projections still go out one after another: the
// first 1 MiB at a time as it is made, the others kept whole until it is out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "common/arrayfile.h"
#include "common/largeblock.h"

class ProjectionBatch {
public:
    // The most projections a batch makes together.
    static constexpr size_t kMost = 4;

    // Makes `count` projections (1 to kMost) of `pixels` values each, where
    // attenuate(j, at, n, values) writes values at .. at + n of projection
    // j, and writes them to `out` in order. False when the stream did not
    // take them all.
    template <typename AttenuateBlock>
    bool Write(FILE* out, size_t pixels, size_t count, AttenuateBlock attenuate) {
        for (size_t j = 1; j < count; ++j) kept_[j - 1].resize(pixels);
        for (size_t block = 0; block < pixels; block += kWriteBlock) {
            const size_t block_end = std::min(pixels, block + kWriteBlock);
            for (size_t at = block; at < block_end; at += kCacheBlock) {
                const size_t n = std::min(kCacheBlock, block_end - at);
                for (size_t j = 0; j < count; ++j)
                    attenuate(j, at, n,
                              j == 0 ? first_.data() + (at - block) : kept_[j - 1].data() + at);
            }
            if (!WriteDoubles(out, first_.data(), block_end - block)) return false;
        }
        for (size_t j = 1; j < count; ++j)
            if (!WriteDoubles(out, kept_[j - 1].data(), pixels)) return false;
        return true;
    }

private:
    static constexpr size_t kWriteBlock = size_t{1} << 17; // values
    static constexpr size_t kCacheBlock = 8192;            // pixels, a divisor of kWriteBlock
    using Values = std::vector<double, LargeAllocator<double>>;
    Values first_ = Values(kWriteBlock), kept_[kMost - 1];
};
