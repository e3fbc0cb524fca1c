// Frame tables: text files listing frame files, one "path time" entry a
// line, and the regions of interest read out of the frames they list. A
// frame file is a HIS file, or a TIFF file (told by its signature). A path
// gives the file's first frame; a path ending in ":N" gives frame N of a HIS
// file or image N of a TIFF file (from 0), and one ending in ":*" every frame
// of the file, each an entry at the line's time. A path that names an
// existing file as written is that file, colons and all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/largeblock.h"
#include "common/region.h"

// Frame samples in large blocks (huge pages where the system has them), so
// that a frame of megabytes is faulted in a few pages at a time rather than
// thousands: first touches of fresh memory are a large share of short runs.
using FrameSamples = std::vector<uint16_t, LargeAllocator<uint16_t>>;

struct FrameEntry {
    std::string path;     // the HIS or TIFF file
    double time;          // when the frame was taken
    FrameSamples samples; // its region, once read
    bool tiff = false;    // the file is a TIFF file
    uint64_t frame = 0;   // the frame of a HIS file, the image of a TIFF file
    uint64_t offset = 0;  // where the frame starts in a HIS file
};

// Frame geometry fixed by the first frame file checked, and the span of the
// times of every entry of every table checked so far.
struct FrameSetting {
    bool first = true;
    int Nh = 0; // pixels per row of every frame
    int Nv = 0; // rows of every frame
    double time1 = 0, time2 = 0;
};

// Reads the table at `path` (standard input for a '-' path, left positioned
// after the line that ends the table) and checks the header of every frame
// it lists: magic, the geometry of the first frame checked, 16-bit pixels,
// and that the file holds a frame a selector names (else "frame not found."
// naming the path as written). A TIFF image's whole directory is checked by
// the TIFF reader, whose faults end the tool with its own "path : message"
// line. Updates `setting`. Times must be finite. A named table whose last
// line holds a path without a time, or that has lines after its end, is
// warned of. Ends the tool through Abort on any fault, an empty table
// included.
std::vector<FrameEntry> Check(const char* path, FrameSetting* setting);

// Order of entries by time, for sorting.
bool Compare(const FrameEntry& a, const FrameEntry& b);

// Reads the region of `entry`'s frame, HIS or TIFF, into `samples`
// (resized to the region), row v1 first. A frame that cannot be read whole
// (a file gone or cut short since it was checked, memory that cannot be
// had, a TIFF image that no longer decodes or has changed its size) ends the
// tool with the line "path : message" ("data read error.", "data memory
// allocation error.", "file not found." or the TIFF reader's own).
void ReadFrame(const FrameEntry& entry, const FrameSetting& setting, const Region& region,
               FrameSamples* samples);

// The same, but a failure is reported (its line written to standard error)
// and gives false instead of ending the tool, so that the work done before
// it can still be written out.
bool TryReadFrame(const FrameEntry& entry, const FrameSetting& setting, const Region& region,
                  FrameSamples* samples);
