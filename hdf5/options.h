// The command line of the HDF5 tools: options before the scan file, each one
// word, then the scan file and the tool's own arguments.
#pragma once

#include <optional>
#include <string>

// Frames from another file (all its frames one burst); an empty path means
// the frames of the layout found in that file.
struct FrameSource {
    std::string file;
    std::string path;
};

struct ScanOptions {
    std::string data;   // --data=PATH: the frames
    std::string keys;   // --keys=PATH: one image key per frame
    std::string angles; // --angles=PATH: one angle per frame or per projection
    std::optional<FrameSource> darks, flats;
};

// Reads the options at the front of argv[1..argc) into `options` and
// returns the index of the first argument after them, or 0 for an option
// that is not one of the five, or is given twice, or has an empty value.
int ParseScanOptions(int argc, const char* const* argv, ScanOptions* options);

// FILE[:PATH] of --darks and --flats: the whole word when it names an
// existing file (so that a file name may hold a colon), otherwise split at
// the last colon.
FrameSource ParseFrameSource(const std::string& word);
