// A scan file opened for reading: its layout, the frames' shape, the frames
// grouped by image key into projections and bursts of darks and flats, the
// projection angles, and dark or flat frames kept apart (in datasets of
// their own or in other files, each one burst).
#pragma once

#include <hdf5.h>

#include <optional>
#include <string>
#include <vector>

#include "hdf5/frames.h"
#include "hdf5/handle.h"
#include "hdf5/layout.h"
#include "hdf5/options.h"

// Frames in a row with the same key 1 or 2: first and last frame index.
struct Burst {
    hsize_t first, last;
    // The mean of its frame indices, where its level is placed.
    double position() const { return (static_cast<double>(first) + static_cast<double>(last)) / 2; }
};

// The frames of a scan grouped by their image keys: 0 projection, 1 flat,
// 2 dark, any other key skipped.
class FrameGroups {
public:
    void Add(long long key);

    const std::vector<hsize_t>& projections() const { return projections_; }
    const std::vector<Burst>& darks() const { return darks_; }
    const std::vector<Burst>& flats() const { return flats_; }
    hsize_t skipped() const { return skipped_; }
    hsize_t frames() const { return frames_; }

private:
    std::vector<hsize_t> projections_;
    std::vector<Burst> darks_, flats_;
    hsize_t skipped_ = 0, frames_ = 0;
    long long last_key_ = -1;
};

// Frames of one kind kept apart from the scan's frames: all of them one burst.
struct FrameSet {
    std::string file_name;
    Handle file; // invalid when in the scan's file
    std::string path;
    FrameShape shape;
};

struct Scan {
    std::string file_name;
    Handle file;
    Layout layout;
    FrameShape shape;
    FrameGroups groups;
    std::vector<double> angles; // degrees, one per projection; empty without angles
    bool radians = false;       // the angles dataset's unit
    bool angle_per_frame = false;
    std::optional<FrameSet> darks, flats; // replacing the keyed bursts of their kind
};

// Opens the scan file (the library's errors silenced), finds its layout,
// checks the frames, reads the keys and angles and opens the dark and flat
// frames kept apart. Every fault ends the tool with one line naming the
// file it is in.
Scan OpenScan(const std::string& file_name, const ScanOptions& options);

// Opens an HDF5 file for reading, or ends the tool: "file not open." when
// it cannot be read, "not an HDF5 file." when it is not one.
Handle OpenHdf5File(const std::string& file_name);
