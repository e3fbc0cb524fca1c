// A simulated scan written as one NXtomo file, as beamlines write them: the
// frames in acquisition order in /entry/instrument/detector/data (one frame
// per chunk, shuffle and deflate), an image key (0 projection, 1 flat, 2
// dark) and a rotation angle in degrees per frame, and the NXdata group
// /entry/data linking to all three.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hdf5/handle.h"

class NexusScan {
public:
    // Creates `path` for `frames` frames of `width` x `height` pixels.
    NexusScan(const std::string& path, int width, int height, int frames);

    // Appends the next frame.
    void Add(int key, double angle, const std::vector<uint16_t>& counts);

    // Writes the keys and angles and closes the file; every frame must have
    // been added.
    void Close();

private:
    std::string path_;
    Handle file_, data_;
    int width_, height_, frames_;
    std::vector<int32_t> keys_;
    std::vector<double> angles_;
};
