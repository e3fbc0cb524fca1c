// Dark and flat levels of a scan over a region of the frames: the mean of
// each burst, placed at the mean of its frame indices.
#pragma once

#include <vector>

#include "attenuation/attenuation.h"
#include "hdf5/scan.h"

struct Levels {
    std::vector<FrameBuffer> means; // one per burst, region samples
    std::vector<MeanLevel> levels;          // over `means`, in frame order
};

// The levels of the keyed bursts of one kind in the scan's frames, or of
// the frames kept apart (all of them one burst) when there are such.
Levels LoadLevels(const Scan& scan, const std::optional<FrameSet>& apart,
                  const std::vector<Burst>& bursts, const Region& region);
