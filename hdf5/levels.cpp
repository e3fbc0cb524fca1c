/*
 * Averages dark or flat frames over a region into level images, each tied to a frame position. A
 * set kept apart is averaged whole and placed at position 0. Otherwise each keyed burst of the
 * scan's own frames is averaged and placed at its mean frame index.
 */
#include "hdf5/levels.h"

#include "attenuation/burst.h"

namespace {

// The mean of frames first..last of the reader's dataset.
FrameBuffer MeanOf(FrameReader& reader, hsize_t first, hsize_t last) {
    // The count is inclusive: first 10 and last 14 give 5 frames.
    BurstMeanOf<LargeAllocator<double>> mean(reader.pixels(), last - first + 1);
    for (hsize_t k = first; k <= last; ++k)
        VisitSamples(reader.type(), reader.Read(k), [&](const auto* samples) { mean.Add(samples); });
    return mean.TakeMean();
}

} // namespace

Levels LoadLevels(const Scan& scan, const std::optional<FrameSet>& apart,
                  const std::vector<Burst>& bursts, const Region& region) {
    Levels levels;
    if (apart) {
        // An invalid handle means the set lives in the scan's own file.
        const hid_t file = apart->file.valid() ? apart->file.id() : scan.file.id();
        FrameReader reader(file, apart->file_name, apart->path, apart->shape, region);
        levels.means.push_back(MeanOf(reader, 0, apart->shape.frames - 1));
        levels.levels.push_back({levels.means.back().data(), 0});
        return levels;
    }
    FrameReader reader(scan.file.id(), scan.file_name, scan.layout.data, scan.shape, region);
    for (const Burst& burst : bursts) levels.means.push_back(MeanOf(reader, burst.first, burst.last));
    // Pointers are taken only after means is complete, so no push_back into means follows a stored
    // data() pointer.
    for (size_t b = 0; b < bursts.size(); ++b)
        levels.levels.push_back({levels.means[b].data(), bursts[b].position()});
    return levels;
}
