/*
 * Checks a 3-D HDF5 dataset of frames and reads its frames region by region. DescribeFrames opens
 * the dataset and fills a FrameShape with its sizes, sample type, layout, chunk sizes, filters and
 * virtual sources. Along the way it refuses what cannot be read: a wrong rank, empty frames,
 * chunks larger than the data, filters that are not installed, frames larger than the stored bytes
 * allow, and missing virtual sources. A FrameReader takes that shape with a Region and reopens the
 * dataset with a chunk cache sized for the region. Each ReadInto checks the stored size of every
 * chunk it touches, then reads a one-frame hyperslab into a buffer of doubles.
 */
#include "hdf5/frames.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/checked.h"
#include "common/error.h"

namespace {

// Caches of chunks larger than this are not set up: such chunks are
// decompressed once per frame read instead.
constexpr hsize_t kMaxChunkCache = hsize_t{1} << 30;

// Every refusal in this file passes through here, with the file name first; [[noreturn]] relies on
// Abort not returning.
[[noreturn]] void Fail(const std::string& file_name, const std::string& message) {
    Abort(file_name.c_str(), message.c_str());
}

// Maps a datatype onto the eight SampleTypes by class and byte size, and returns false for
// anything else, which DescribeFrames turns into a refusal. Byte order is not looked at, because
// H5Dread later converts to the native type. Example: a 2-byte integer with sign H5T_SGN_2 gives
// kInt16, and with H5T_SGN_NONE it gives kUint16.
bool SampleTypeOf(hid_t type, SampleType* sample) {
    const size_t size = H5Tget_size(type);
    switch (H5Tget_class(type)) {
    case H5T_INTEGER: {
        // Only two's complement counts as signed; any other sign value is read as unsigned.
        const bool is_signed = H5Tget_sign(type) == H5T_SGN_2;
        if (size == 1) *sample = is_signed ? SampleType::kInt8 : SampleType::kUint8;
        else if (size == 2) *sample = is_signed ? SampleType::kInt16 : SampleType::kUint16;
        else if (size == 4) *sample = is_signed ? SampleType::kInt32 : SampleType::kUint32;
        else return false;
        return true;
    }
    case H5T_FLOAT:
        if (size == 4) *sample = SampleType::kFloat32;
        else if (size == 8) *sample = SampleType::kFloat64;
        else return false;
        return true;
    default:
        return false;
    }
}

// The native type that H5Dread converts each frame into, so samples arrive in the machine's byte
// order whatever the file stores. The last return is reached only for a value outside the
// enumeration.
hid_t MemoryType(SampleType type) {
    switch (type) {
    case SampleType::kUint8: return H5T_NATIVE_UINT8;
    case SampleType::kInt8: return H5T_NATIVE_INT8;
    case SampleType::kUint16: return H5T_NATIVE_UINT16;
    case SampleType::kInt16: return H5T_NATIVE_INT16;
    case SampleType::kUint32: return H5T_NATIVE_UINT32;
    case SampleType::kInt32: return H5T_NATIVE_INT32;
    case SampleType::kFloat32: return H5T_NATIVE_FLOAT;
    case SampleType::kFloat64: return H5T_NATIVE_DOUBLE;
    }
    return H5T_NATIVE_UINT16;
}

bool IsFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string Folder(const std::string& path) {
    // The trailing slash is kept: "/data/scan.h5" gives "/data/", and a bare name gives ".".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Whether the source of a virtual mapping is there: its file found as the
// library looks for it (as written, then beside the file holding the
// mapping) and the dataset in it.
bool SourceExists(hid_t file, const std::string& file_name, const std::string& source_file,
                  const std::string& source_dataset) {
    // "." as the source file means the mapping points into the same file, so the dataset is looked
    // for through `file` itself.
    if (source_file == ".") return ObjectExists(file, source_dataset);
    // Names with printf-like patterns stand for many files: left to the library.
    if (source_file.find('%') != std::string::npos) return true;
    // A relative name is tried beside the mapping's file first, then as written, relative to the
    // working directory; an absolute name is tried only as written.
    std::string found;
    if (source_file[0] != '/' && IsFile(Folder(file_name) + "/" + source_file))
        found = Folder(file_name) + "/" + source_file;
    else if (IsFile(source_file))
        found = source_file;
    else
        return false;
    // The source file is opened read-only only to look for the dataset, and `source` closes it on
    // return.
    Handle source(H5Fopen(found.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    return source.valid() && ObjectExists(source.id(), source_dataset);
}

// Reads the filters of a creation property list in pipeline order. The id is what H5Zfilter_avail
// and OnlyDeflate test; the name is kept as stored, in a zeroed 256-byte buffer.
std::vector<FilterInfo> Filters(hid_t plist) {
    std::vector<FilterInfo> filters;
    const int count = H5Pget_nfilters(plist);
    for (int i = 0; i < count; ++i) {
        unsigned flags = 0, config = 0;
        size_t values = 0;
        char name[256] = {};
        const H5Z_filter_t id =
            H5Pget_filter2(plist, i, &flags, &values, nullptr, sizeof name, name, &config);
        filters.push_back({static_cast<int>(id), name});
    }
    return filters;
}

std::vector<std::string> VirtualSources(hid_t plist) {
    std::vector<std::string> sources;
    size_t count = 0;
    // A failed count yields no sources, and then DescribeFrames checks nothing for the dataset.
    if (H5Pget_virtual_count(plist, &count) < 0) return sources;
    for (size_t i = 0; i < count; ++i) {
        // Called with a null buffer, these give the name lengths. Each string is allocated one
        // byte longer for the terminating NUL the library writes, then trimmed back. Example: file
        // "a.h5" and dataset "/d" give "a.h5:/d".
        const ssize_t file_size = H5Pget_virtual_filename(plist, i, nullptr, 0);
        const ssize_t dataset_size = H5Pget_virtual_dsetname(plist, i, nullptr, 0);
        if (file_size < 0 || dataset_size < 0) continue;
        std::string file(static_cast<size_t>(file_size) + 1, '\0');
        std::string dataset(static_cast<size_t>(dataset_size) + 1, '\0');
        H5Pget_virtual_filename(plist, i, file.data(), file.size());
        H5Pget_virtual_dsetname(plist, i, dataset.data(), dataset.size());
        file.resize(static_cast<size_t>(file_size));
        dataset.resize(static_cast<size_t>(dataset_size));
        sources.push_back(file + ":" + dataset);
    }
    return sources;
}

// These spellings are compared elsewhere (storage == "chunked", "virtual"), so they must stay in
// step with those comparisons.
const char* StorageName(H5D_layout_t layout) {
    switch (layout) {
    case H5D_COMPACT: return "compact";
    case H5D_CONTIGUOUS: return "contiguous";
    case H5D_CHUNKED: return "chunked";
    case H5D_VIRTUAL: return "virtual";
    default: return "unknown";
    }
}

// The number of chunks in [first, last] along a dimension of chunk size `size`.
hsize_t ChunksAcross(hsize_t first, hsize_t last, hsize_t size) {
    // Example: first 5, last 20, size 8 gives 20/8 - 5/8 + 1 = 2 - 0 + 1 = 3 chunks, covering 0-7,
    // 8-15 and 16-23.
    return last / size - first / size + 1;
}

// A prime above n (n small): the slot count the library wants for its hash.
size_t PrimeAbove(size_t n) {
    // Trial division up to the square root, starting above n. Example: n = 60 tries 61, which is
    // prime. The candidate > 1 test keeps 0 and 1 from counting as prime.
    for (size_t candidate = n + 1;; ++candidate) {
        bool prime = candidate > 1;
        for (size_t d = 2; d * d <= candidate && prime; ++d) prime = candidate % d != 0;
        if (prime) return candidate;
    }
}

// Access properties whose chunk cache holds every chunk a region of one
// frame touches, for filtered chunks; unfiltered chunks are read straight
// into the frame (no cache), which the library does when a chunk does not
// fit in the cache.
Handle ChunkCacheAccess(const FrameShape& shape, const Region& region) {
    Handle access(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
    // Only chunked datasets have a chunk cache; other layouts get default access properties.
    if (shape.storage != "chunked") return access;
    size_t chunks = 0, bytes = 0, chunk_bytes = 0;
    // `across` counts the chunks that the region covers in one frame's rows and columns; along the
    // frame axis one chunk deep is assumed.
    const hsize_t across = ChunksAcross(region.v1, region.v2, shape.chunk[1]) *
                           ChunksAcross(region.h1, region.h2, shape.chunk[2]);
    // Each product is checked, so a claimed chunk size that overflows gives fits = false rather
    // than a wrapped size. Example: 1x512x512 chunks of uint16 hold 524,288 bytes each; a region
    // over 2x3 of them needs 6 chunks, or 3,145,728 bytes, well under the limit.
    const bool fits = CheckedMul3(static_cast<size_t>(shape.chunk[0]),
                                  static_cast<size_t>(shape.chunk[1]),
                                  static_cast<size_t>(shape.chunk[2]), &chunk_bytes) &&
                      CheckedMul(chunk_bytes, SampleSize(shape.type), &chunk_bytes) &&
                      CheckedMul(chunk_bytes, static_cast<size_t>(across), &bytes) &&
                      bytes <= kMaxChunkCache;
    chunks = static_cast<size_t>(across);
    // A cache size of 0 turns the cache off, so each chunk goes straight from the file to the
    // frame.
    if (shape.filters.empty() || !fits)
        H5Pset_chunk_cache(access.id(), 0, 0, 1.0);
    else
        H5Pset_chunk_cache(access.id(), PrimeAbove(std::min<size_t>(chunks * 10, 1 << 20)), bytes,
                           1.0);
    return access;
}

// Deflate expands its output at most this many times (its longest match
// of 258 bytes coded in two bits or so).
constexpr hsize_t kDeflateExpansion = 1032;

// Whether the pipeline holds deflate and filters that keep the size
// (shuffle, the Fletcher-32 checksum) only.
bool OnlyDeflate(const std::vector<FilterInfo>& filters) {
    for (const FilterInfo& filter : filters)
        if (filter.id != H5Z_FILTER_DEFLATE && filter.id != H5Z_FILTER_SHUFFLE &&
            filter.id != H5Z_FILTER_FLETCHER32)
            return false;
    return true;
}

// A frame may hold at most kDeflateExpansion times the bytes the dataset
// stores, beyond a first slack: sizes a file merely claims are not
// allocated.
constexpr hsize_t kSlackBytes = hsize_t{1} << 24;

void RefuseFramesBeyondTheirData(hid_t dataset, const std::string& file_name,
                                 const std::string& path, const FrameShape& shape) {
    // The test compares one frame with the storage of the whole dataset. Example: a 2048x2048
    // uint16 frame of 8,388,608 bytes lies below kSlackBytes (16,777,216) and passes even with
    // nothing stored. A 4096x4096 float32 frame of 67,108,864 bytes needs at least 48,771 stored
    // bytes.
    if (shape.storage == "virtual") return; // the sources hold the data
    hsize_t frame_bytes = 0;
    const hsize_t stored = H5Dget_storage_size(dataset);
    // A frame size that overflows is refused even when the dataset holds zero frames; only the
    // comparison with the stored bytes is skipped then.
    if (!CheckedMul(shape.rows, shape.columns, &frame_bytes) ||
        !CheckedMul(frame_bytes, static_cast<hsize_t>(SampleSize(shape.type)), &frame_bytes) ||
        (shape.frames > 0 && frame_bytes > kSlackBytes + kDeflateExpansion * stored))
        Fail(file_name, path + " claims frames larger than the data it holds.");
}

} // namespace

const char* SampleTypeName(SampleType type) {
    switch (type) {
    case SampleType::kUint8: return "uint8";
    case SampleType::kInt8: return "int8";
    case SampleType::kUint16: return "uint16";
    case SampleType::kInt16: return "int16";
    case SampleType::kUint32: return "uint32";
    case SampleType::kInt32: return "int32";
    case SampleType::kFloat32: return "float32";
    case SampleType::kFloat64: return "float64";
    }
    return "";
}

size_t SampleSize(SampleType type) {
    switch (type) {
    case SampleType::kUint8:
    case SampleType::kInt8: return 1;
    case SampleType::kUint16:
    case SampleType::kInt16: return 2;
    case SampleType::kUint32:
    case SampleType::kInt32:
    case SampleType::kFloat32: return 4;
    case SampleType::kFloat64: return 8;
    }
    return 1;
}

FrameShape DescribeFrames(hid_t file, const std::string& file_name, const std::string& path) {
    // When the path does not resolve, DanglingLink separates a broken external link from a plain
    // missing name for the message.
    if (!ObjectExists(file, path)) {
        const std::string dangling = DanglingLink(file, path);
        Fail(file_name, dangling.empty() ? path + " not found." : dangling + ".");
    }
    Handle dataset(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
    if (!dataset.valid()) Fail(file_name, path + " is not a dataset.");
    Handle space(H5Dget_space(dataset.id()), H5Sclose);
    Handle type(H5Dget_type(dataset.id()), H5Tclose);
    Handle plist(H5Dget_create_plist(dataset.id()), H5Pclose);
    if (!space.valid() || !type.valid() || !plist.valid()) Fail(file_name, "data read error.");
    // The rank is checked before dims is filled, so a larger rank never writes past the three
    // entries.
    if (H5Sget_simple_extent_ndims(space.id()) != 3)
        Fail(file_name, path + " is not 3-D (frames x rows x columns).");
    FrameShape shape;
    hsize_t dims[3];
    H5Sget_simple_extent_dims(space.id(), dims, nullptr);
    shape.frames = dims[0], shape.rows = dims[1], shape.columns = dims[2];
    // Zero frames are allowed, but each frame must have at least one pixel, with rows and columns
    // within the 32-bit signed range.
    if (shape.rows == 0 || shape.columns == 0 || shape.rows > INT32_MAX ||
        shape.columns > INT32_MAX)
        Fail(file_name, path + " holds frames of no pixels.");
    if (!SampleTypeOf(type.id(), &shape.type))
        Fail(file_name, path + " holds samples of a type not read.");

    const H5D_layout_t layout = H5Pget_layout(plist.id());
    shape.storage = StorageName(layout);
    // H5Pget_chunk returns the chunk rank, and only 3 fills shape.chunk completely.
    if (layout == H5D_CHUNKED && H5Pget_chunk(plist.id(), 3, shape.chunk) != 3)
        Fail(file_name, "data read error.");
    // The maximum dimensions are used, so an unlimited axis (H5S_UNLIMITED) bounds no chunk.
    hsize_t most[3];
    H5Sget_simple_extent_dims(space.id(), nullptr, most);
    // The library makes no chunk larger than a fixed, non-empty dimension:
    // one is a damaged file, whose chunks it would read past.
    for (int d = 0; layout == H5D_CHUNKED && d < 3; ++d)
        if (shape.chunk[d] == 0 ||
            (most[d] != H5S_UNLIMITED && most[d] > 0 && shape.chunk[d] > most[d]))
            Fail(file_name, path + " is stored in chunks larger than itself.");
    shape.filters = Filters(plist.id());
    // An id that H5Zfilter_avail does not know stops here, before any read would reach the
    // pipeline.
    for (const FilterInfo& filter : shape.filters)
        if (H5Zfilter_avail(filter.id) <= 0)
            Fail(file_name, "data compressed with HDF5 filter " + std::to_string(filter.id) +
                                ", which is not installed.");
    RefuseFramesBeyondTheirData(dataset.id(), file_name, path, shape);
    if (layout == H5D_VIRTUAL) {
        shape.sources = VirtualSources(plist.id());
        for (const std::string& source : shape.sources) {
            // The last colon splits file from dataset, so a colon inside the file name stays with
            // the file.
            const size_t colon = source.rfind(':');
            if (!SourceExists(file, file_name, source.substr(0, colon), source.substr(colon + 1)))
                Fail(file_name, path + " maps frames from " + source + ", which is missing.");
        }
    }
    return shape;
}

FrameReader::FrameReader(hid_t file, const std::string& file_name, const std::string& path,
                         const FrameShape& shape, const Region& region)
    : file_name_(file_name), shape_(shape), only_deflate_(OnlyDeflate(shape.filters)),
      type_(shape.type), region_(region),
      pixels_(static_cast<size_t>(region.width() * region.height())) {
    memory_type_ = MemoryType(type_);
    // Cache settings take effect only through the access list passed to H5Dopen2, so the dataset
    // is opened again here with that list.
    Handle access = ChunkCacheAccess(shape, region);
    dataset_ = Handle(H5Dopen2(file, path.c_str(), access.id()), H5Dclose);
    if (dataset_.valid()) file_space_ = Handle(H5Dget_space(dataset_.id()), H5Sclose);
    // The memory space is one frame of the region's size; only the selection in file_space_
    // changes from read to read.
    const hsize_t memory_dims[3] = {1, region.height(), region.width()};
    memory_space_ = Handle(H5Screate_simple(3, memory_dims, nullptr), H5Sclose);
    // A failed open leaves file_space_ invalid, so this one check covers the open as well.
    if (!file_space_.valid() || !memory_space_.valid()) Fail(file_name_, "data read error.");
}

const void* FrameReader::Read(hsize_t index) {
    // buffer_ is reused, so the returned pointer stays good only until the next Read.
    if (!ReadInto(index, &buffer_)) FailRead();
    return buffer_.data();
}

bool FrameReader::ReadInto(hsize_t index, FrameBuffer* frame) {
    // Bytes are rounded up to whole doubles: a 3x3 uint16 region is 18 bytes, so (18 + 7) / 8 = 3
    // doubles.
    frame->resize((pixels_ * SampleSize(type_) + sizeof(double) - 1) / sizeof(double));
    const hsize_t start[3] = {index, region_.v1, region_.h1};
    const hsize_t count[3] = {1, region_.height(), region_.width()};
    // The chunk check comes first, so H5Dread is never called on a chunk that fails it.
    // H5S_SELECT_SET replaces the previous frame's selection.
    return ChunksCanHoldTheirSamples(index) &&
           H5Sselect_hyperslab(file_space_.id(), H5S_SELECT_SET, start, nullptr, count,
                               nullptr) >= 0 &&
           H5Dread(dataset_.id(), memory_type_, memory_space_.id(), file_space_.id(), H5P_DEFAULT,
                   frame->data()) >= 0;
}

bool FrameReader::ChunksCanHoldTheirSamples(hsize_t index) const {
    // Unfiltered chunks need no test: they are copied, not decompressed.
    if (shape_.storage != "chunked" || shape_.filters.empty()) return true;
    const hsize_t* chunk = shape_.chunk;
    const hsize_t chunk_bytes = chunk[0] * chunk[1] * chunk[2] * SampleSize(type_);
    // Rows start at the chunk boundary at or below v1 (v1 = 5 with 8-row chunks starts at 0) and
    // step one chunk at a time through v2; columns do the same.
    for (hsize_t v = region_.v1 / chunk[1] * chunk[1]; v <= region_.v2; v += chunk[1])
        for (hsize_t h = region_.h1 / chunk[2] * chunk[2]; h <= region_.h2; h += chunk[2]) {
            // The frame index is rounded down to its chunk along the frame axis: index 13 with
            // chunk[0] = 4 gives 12.
            const hsize_t offset[3] = {index / chunk[0] * chunk[0], v, h};
            unsigned skipped = 0;
            haddr_t address = 0;
            hsize_t stored = 0;
            if (H5Dget_chunk_info_by_coord(dataset_.id(), offset, &skipped, &address, &stored) < 0)
                return false;
            // A chunk never written holds the fill value, and none is stored.
            if (address == HADDR_UNDEF) continue;
            // A nonzero filter mask means some filters were skipped for this chunk, so it must
            // store at least the whole chunk.
            if (skipped != 0 && stored < chunk_bytes) return false;
            // Example: a 65,536-byte chunk needs at least 63 stored bytes: 62 x 1032 + 1024 =
            // 65,008 falls short, while 63 x 1032 + 1024 = 66,040 passes.
            if (skipped == 0 && only_deflate_ && stored * kDeflateExpansion + 1024 < chunk_bytes)
                return false;
        }
    return true;
}

void FrameReader::FailRead() const {
    Fail(file_name_, "data read error.");
}

// The dimensions array holds 8, so ranks above 8 are refused before it is filled.
hssize_t VectorLength(hid_t dataset) {
    Handle space(H5Dget_space(dataset), H5Sclose);
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space.id()) : -1;
    if (rank < 1 || rank > 8) return -1;
    hsize_t dims[8];
    H5Sget_simple_extent_dims(space.id(), dims, nullptr);
    int longer = 0;
    hsize_t length = 1;
    // Dimensions other than 1 are counted, and the last of them is kept. Examples: {1, 5, 1} gives
    // 5, {2, 3} gives -1, all 1s give 1, and {0} gives 0.
    for (int d = 0; d < rank; ++d)
        if (dims[d] != 1) ++longer, length = dims[d];
    if (longer > 1 || length > static_cast<hsize_t>(INT64_MAX)) return -1;
    return static_cast<hssize_t>(length);
}
