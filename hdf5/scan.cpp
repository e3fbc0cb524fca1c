/*
 * Opens an HDF5 scan file and fills a Scan for the tools. OpenScan works in a fixed order. The
 * layout needs the open file, and the frame count from DescribeFrames fixes how many keys must
 * exist. The keys yield the projection list that ReadAngles matches angles against. The dark and
 * flat sets kept apart come last, checked against the scan's frame size. Key and angle vectors are
 * read kBlock values at a time. Every failure ends the tool through Abort, naming the file.
 */
#include "hdf5/scan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "common/error.h"

namespace {

// Keys and angles are read this many at a time, so that memory follows
// what is kept, not the length a dataset claims.
constexpr hsize_t kBlock = hsize_t{1} << 16;

[[noreturn]] void Fail(const std::string& file_name, const std::string& message) {
    Abort(file_name.c_str(), message.c_str());
}

// A missing object is reported with DanglingLink's text when that is non-empty, otherwise as not
// found. An object that opens but is not a dataset gets its own message.
Handle OpenVector(hid_t file, const std::string& file_name, const std::string& path) {
    if (!ObjectExists(file, path)) {
        const std::string dangling = DanglingLink(file, path);
        Fail(file_name, dangling.empty() ? path + " not found." : dangling + ".");
    }
    Handle dataset(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
    if (!dataset.valid()) Fail(file_name, path + " is not a dataset.");
    return dataset;
}

// Reads the `length` values of a one-dimensional dataset block by block as
// `memory_type` and hands each block to `use(values, count, offset)`.
template <typename T, typename Use>
void ReadBlocks(hid_t dataset, hid_t memory_type, hsize_t length, const std::string& file_name,
                Use&& use) {
    Handle file_space(H5Dget_space(dataset), H5Sclose);
    const int rank = H5Sget_simple_extent_ndims(file_space.id());
    // The buffer holds at most one block, so a dataset claiming a huge length never costs more
    // than 65536 values at once.
    std::vector<T> values(static_cast<size_t>(std::min(length, kBlock)));
    for (hsize_t at = 0; at < length; at += kBlock) {
        const hsize_t count = std::min(kBlock, length - at);
        // Flat elements [at, at + count) of a vector that may carry
        // dimensions of 1 around its long one.
        hsize_t dims[8], start[8], counts[8];
        H5Sget_simple_extent_dims(file_space.id(), dims, nullptr);
        for (int d = 0; d < rank; ++d) {
            // Only the dimension whose extent equals length carries the block, and the others take
            // index 0 with count 1. For dims {1, 1000}, start is {0, at} and counts is {1, count}.
            // A length of 1 has no long dimension and reads index 0 everywhere.
            const bool long_one = dims[d] == length && length != 1;
            start[d] = long_one ? at : 0;
            counts[d] = long_one ? count : 1;
        }
        const hsize_t memory_dims[1] = {count};
        Handle memory_space(H5Screate_simple(1, memory_dims, nullptr), H5Sclose);
        if (H5Sselect_hyperslab(file_space.id(), H5S_SELECT_SET, start, nullptr, counts,
                                nullptr) < 0 ||
            H5Dread(dataset, memory_type, memory_space.id(), file_space.id(), H5P_DEFAULT,
                    values.data()) < 0)
            Fail(file_name, "data read error.");
        // Passing at lets the callback know each value's flat index.
        use(values.data(), static_cast<size_t>(count), at);
    }
}

bool IsIntegerDataset(hid_t dataset) {
    Handle type(H5Dget_type(dataset), H5Tclose);
    return type.valid() && H5Tget_class(type.id()) == H5T_INTEGER;
}

bool IsNumberDataset(hid_t dataset) {
    Handle type(H5Dget_type(dataset), H5Tclose);
    return type.valid() &&
           (H5Tget_class(type.id()) == H5T_INTEGER || H5Tget_class(type.id()) == H5T_FLOAT);
}

FrameGroups ReadKeys(hid_t file, const std::string& file_name, const std::string& path,
                     hsize_t frames) {
    FrameGroups groups;
    if (path.empty()) {
        // Without a keys path, every frame counts as a projection.
        for (hsize_t k = 0; k < frames; ++k) groups.Add(0);
        return groups;
    }
    Handle dataset = OpenVector(file, file_name, path);
    if (!IsIntegerDataset(dataset.id())) Fail(file_name, path + " holds keys that are not integers.");
    const hssize_t length = VectorLength(dataset.id());
    if (length < 0 || static_cast<hsize_t>(length) != frames)
        Fail(file_name, path + " does not hold one key per frame.");
    ReadBlocks<long long>(dataset.id(), H5T_NATIVE_LLONG, frames, file_name,
                          [&](const long long* keys, size_t count, hsize_t) {
                              for (size_t i = 0; i < count; ++i) groups.Add(keys[i]);
                          });
    return groups;
}

// Whether the dataset's `units` attribute says radians; other units than
// degrees and radians end the tool.
bool InRadians(hid_t dataset, const std::string& file_name, const std::string& path) {
    std::string units = StringAttribute(dataset, "units");
    // The units are lowercased first so that "Degrees" or "RAD" match. Empty units count as
    // degrees.
    for (char& c : units) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (units == "rad" || units == "radian" || units == "radians") return true;
    if (units.empty() || units == "deg" || units == "degree" || units == "degrees") return false;
    // Fail never returns, so no value follows it.
    Fail(file_name, path + " gives angles in units not read (degrees or radians).");
}

// The angle of every projection in degrees, from one angle per frame or one
// per projection.
void ReadAngles(Scan* scan) {
    const std::string& path = scan->layout.angles;
    if (path.empty()) return;
    Handle dataset = OpenVector(scan->file.id(), scan->file_name, path);
    if (!IsNumberDataset(dataset.id())) Fail(scan->file_name, path + " holds no numbers.");
    scan->radians = InRadians(dataset.id(), scan->file_name, path);
    const std::vector<hsize_t>& projections = scan->groups.projections();
    const hssize_t length = VectorLength(dataset.id());
    // Per-frame is tried first. When every frame is a projection, both readings pick the same
    // values.
    scan->angle_per_frame = length >= 0 && static_cast<hsize_t>(length) == scan->shape.frames;
    if (!scan->angle_per_frame && (length < 0 || static_cast<size_t>(length) != projections.size()))
        Fail(scan->file_name, path + " holds neither one angle per frame nor one per projection.");
    // Radians are scaled by 180/pi, so every stored angle is in degrees.
    const double scale = scan->radians ? 180 / std::numbers::pi : 1;
    // With one angle per frame, only values at projection frame indices are kept, and next walks
    // the increasing projection list alongside the blocks. For example, keys 2,1,0,0 give
    // projections {2,3}, so values 2 and 3 are kept. With one angle per projection, every value is
    // kept in order.
    size_t next = 0; // the next projection whose angle is wanted
    ReadBlocks<double>(dataset.id(), H5T_NATIVE_DOUBLE, static_cast<hsize_t>(length),
                       scan->file_name, [&](const double* values, size_t count, hsize_t at) {
                           for (size_t i = 0; i < count; ++i) {
                               const hsize_t index = at + i;
                               if (scan->angle_per_frame &&
                                   (next == projections.size() || projections[next] != index))
                                   continue;
                               ++next;
                               const double angle = values[i] * scale;
                               if (!std::isfinite(angle))
                                   Fail(scan->file_name, path + " holds an angle that is not finite.");
                               scan->angles.push_back(angle);
                           }
                       });
}

std::optional<FrameSet> OpenFrameSet(hid_t scan_file, const std::string& scan_name,
                                     const std::optional<FrameSource>& source,
                                     const std::string& layout_path) {
    FrameSet set;
    if (source) {
        set.file_name = source->file;
        set.file = OpenHdf5File(source->file);
        set.path = source->path;
        // A source without a path takes the frames that FindLayout detects in the other file, and
        // only that layout's data path is used.
        if (set.path.empty()) {
            const Layout layout = FindLayout(set.file.id());
            if (layout.name.empty())
                Fail(set.file_name,
                     "no NXtomo or Data Exchange layout found; name the frames with FILE:PATH.");
            set.path = layout.data;
        }
    } else if (!layout_path.empty()) {
        set.file_name = scan_name;
        set.path = layout_path;
    } else {
        return std::nullopt;
    }
    // set.file stays invalid for a set in the scan's file, and LoadLevels makes the same choice
    // later.
    const hid_t file = set.file.valid() ? set.file.id() : scan_file;
    set.shape = DescribeFrames(file, set.file_name, set.path);
    if (set.shape.frames == 0) Fail(set.file_name, set.path + " holds no frames.");
    return set;
}

} // namespace

// Frames are numbered in the order of calls. A key of 1 or 2 extends the last burst of its kind
// only when the previous key was the same and that burst ended at the previous frame. For example,
// keys 2,2,0,2 give darks {0,1} and {3,3}. Other keys are only counted, but they still set
// last_key_, so they break a burst.
void FrameGroups::Add(long long key) {
    const hsize_t index = frames_++;
    if (key == 0) {
        projections_.push_back(index);
    } else if (key == 1 || key == 2) {
        std::vector<Burst>& bursts = key == 1 ? flats_ : darks_;
        if (key == last_key_ && !bursts.empty() && bursts.back().last + 1 == index)
            bursts.back().last = index;
        else
            bursts.push_back({index, index});
    } else {
        ++skipped_;
    }
    last_key_ = key;
}

Handle OpenHdf5File(const std::string& file_name) {
    SilenceLibraryErrors();
    // fopen is tried first so that a missing or unreadable file gets its own message, not the HDF5
    // check's.
    FILE* probe = std::fopen(file_name.c_str(), "rb");
    if (!probe) Abort(file_name.c_str(), "file not open.");
    std::fclose(probe);
    if (H5Fis_hdf5(file_name.c_str()) <= 0) Abort(file_name.c_str(), "not an HDF5 file.");
    Handle file(H5Fopen(file_name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file.valid()) Abort(file_name.c_str(), "not a readable HDF5 file.");
    return file;
}

Scan OpenScan(const std::string& file_name, const ScanOptions& options) {
    Scan scan;
    scan.file_name = file_name;
    scan.file = OpenHdf5File(file_name);
    scan.layout = ScanLayout(scan.file.id(), file_name, options);
    scan.shape = DescribeFrames(scan.file.id(), file_name, scan.layout.data);
    // Counts above INT32_MAX are refused before any key is read.
    if (scan.shape.frames > INT32_MAX)
        Fail(file_name, scan.layout.data + " holds too many frames.");
    scan.groups = ReadKeys(scan.file.id(), file_name, scan.layout.keys, scan.shape.frames);
    ReadAngles(&scan);
    scan.darks = OpenFrameSet(scan.file.id(), file_name, options.darks, scan.layout.darks);
    scan.flats = OpenFrameSet(scan.file.id(), file_name, options.flats, scan.layout.flats);
    // Only rows and columns must match; a set may hold any number of frames.
    for (const std::optional<FrameSet>* set : {&scan.darks, &scan.flats})
        if (*set && ((*set)->shape.rows != scan.shape.rows ||
                     (*set)->shape.columns != scan.shape.columns))
            Fail((*set)->file_name, (*set)->path + " holds frames of another size than the scan's.");
    return scan;
}
