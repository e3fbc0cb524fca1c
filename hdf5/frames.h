// A 3-D dataset of detector frames (frames x rows x columns): its shape,
// sample type, storage and filters as found in the file, and frames read
// one at a time by hyperslab over a region of rows and columns.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/largeblock.h"
#include "common/region.h"
#include "hdf5/handle.h"

// Frames and the values made from them: large blocks swept once per frame,
// kept in memory that spares most first-touch page faults.
using FrameBuffer = std::vector<double, LargeAllocator<double>>;

// The sample types read: integers of 8, 16 or 32 bits, signed or not, and
// floats of 32 or 64 bits.
enum class SampleType { kUint8, kInt8, kUint16, kInt16, kUint32, kInt32, kFloat32, kFloat64 };

const char* SampleTypeName(SampleType type);
size_t SampleSize(SampleType type);

// Calls visit(samples) with the bytes of `frame` as samples of `type`.
template <typename Visit>
void VisitSamples(SampleType type, const void* frame, Visit&& visit) {
    switch (type) {
    case SampleType::kUint8: visit(static_cast<const uint8_t*>(frame)); break;
    case SampleType::kInt8: visit(static_cast<const int8_t*>(frame)); break;
    case SampleType::kUint16: visit(static_cast<const uint16_t*>(frame)); break;
    case SampleType::kInt16: visit(static_cast<const int16_t*>(frame)); break;
    case SampleType::kUint32: visit(static_cast<const uint32_t*>(frame)); break;
    case SampleType::kInt32: visit(static_cast<const int32_t*>(frame)); break;
    case SampleType::kFloat32: visit(static_cast<const float*>(frame)); break;
    case SampleType::kFloat64: visit(static_cast<const double*>(frame)); break;
    }
}

// A filter of the dataset's pipeline: its id and its name as stored.
struct FilterInfo {
    int id;
    std::string name;
};

struct FrameShape {
    hsize_t frames = 0, rows = 0, columns = 0;
    SampleType type = SampleType::kUint16;
    std::string storage;          // "contiguous", "chunked", "compact", "virtual"
    hsize_t chunk[3] = {0, 0, 0}; // chunked storage only
    std::vector<FilterInfo> filters;
    std::vector<std::string> sources; // virtual storage: "FILE:DATASET" per mapping
};

// Opens the frames dataset at `path` of `file` and checks it: it exists
// (a dangling external link or a missing virtual source is named), has rank 3
// and samples of a type read, and every filter it needs is installed. Faults
// end the tool with "FILE_NAME : message".
FrameShape DescribeFrames(hid_t file, const std::string& file_name, const std::string& path);

// Frames of one dataset read region by region into a buffer of its own.
// The chunk cache is set so that a frame's region decompresses each chunk
// it touches once, however the chunks span the frames.
class FrameReader {
public:
    FrameReader(hid_t file, const std::string& file_name, const std::string& path,
                const FrameShape& shape, const Region& region);

    // Reads frame `index`; returns its samples, of the dataset's type. A
    // failed read ends the tool with "FILE_NAME : data read error.".
    const void* Read(hsize_t index);

    // Reads frame `index` into `frame` (resized to hold it); false if the
    // read failed.
    bool ReadInto(hsize_t index, FrameBuffer* frame);

    // Ends the tool as a failed read does.
    [[noreturn]] void FailRead() const;

    size_t pixels() const { return pixels_; }
    SampleType type() const { return type_; }

private:
    // Whether the chunks of frame `index` that the region touches can hold
    // a whole chunk: a chunk whose filters were skipped must store all its
    // bytes, and one only deflated at least what deflate can expand to it.
    // The library does not check the size it gets back from a chunk, and
    // would read past it (a damaged file).
    bool ChunksCanHoldTheirSamples(hsize_t index) const;

    std::string file_name_;
    FrameShape shape_;
    bool only_deflate_;
    Handle dataset_, file_space_, memory_space_;
    hid_t memory_type_;
    SampleType type_;
    Region region_;
    size_t pixels_;
    FrameBuffer buffer_; // doubles, so that every sample type is aligned
};

// Checks an untrusted dataset of one dimension (or with every other
// dimension 1) and returns its length, or -1 if it is not one.
hssize_t VectorLength(hid_t dataset);
