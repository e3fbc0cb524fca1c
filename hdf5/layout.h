// Where a scan file keeps its frames, image keys and angles: a NeXus entry
// (NXtomo, or an entry whose detector holds data and image keys), the Data
// Exchange layout, or paths named on the command line.
#pragma once

#include <hdf5.h>

#include <string>

#include "hdf5/options.h"

struct Layout {
    std::string name;  // "NXtomo", "NXentry", "Data Exchange" or "given paths"; "" if none found
    std::string entry; // the NeXus entry, for the first two
    std::string data, keys, angles;
    std::string darks, flats; // dark and flat frames in datasets of their own
};

// The layout found in an open file, or one with an empty name.
Layout FindLayout(hid_t file);

// The layout the tools read: the one found, or the frames given with
// --data; --keys and --angles replace the paths found. Without frames, ends
// the tool with a line that suggests --data.
Layout ScanLayout(hid_t file, const std::string& file_name, const ScanOptions& options);
