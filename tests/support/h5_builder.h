// HDF5 files for the tests, written through the library's C API: groups
// with NeXus classes, string datasets and attributes, vectors, frame
// datasets stored contiguously or in chunks (deflate, shuffle, or a filter
// of the test's own), external links and virtual datasets.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace h5test {

template <typename T>
hid_t TypeOf() {
    if constexpr (std::is_same_v<T, uint8_t>) return H5T_NATIVE_UINT8;
    else if constexpr (std::is_same_v<T, int8_t>) return H5T_NATIVE_INT8;
    else if constexpr (std::is_same_v<T, uint16_t>) return H5T_NATIVE_UINT16;
    else if constexpr (std::is_same_v<T, int16_t>) return H5T_NATIVE_INT16;
    else if constexpr (std::is_same_v<T, uint32_t>) return H5T_NATIVE_UINT32;
    else if constexpr (std::is_same_v<T, int32_t>) return H5T_NATIVE_INT32;
    else if constexpr (std::is_same_v<T, int64_t>) return H5T_NATIVE_INT64;
    else if constexpr (std::is_same_v<T, float>) return H5T_NATIVE_FLOAT;
    else return H5T_NATIVE_DOUBLE;
}

inline void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("HDF5 test file: " + what);
}

// A filter id no installation registers; the tests register a pass-through
// filter under it in their own process only.
constexpr H5Z_filter_t kTestFilter = 32008;

inline size_t PassThrough(unsigned, size_t, const unsigned[], size_t bytes, size_t*, void**) {
    return bytes;
}

inline void RegisterTestFilter() {
    static const H5Z_class2_t filter = {H5Z_CLASS_T_VERS, kTestFilter, 1, 1, "test pass-through",
                                        nullptr, nullptr, PassThrough};
    Check(H5Zregister(&filter) >= 0, "filter registered");
}

// How a frame dataset is stored.
struct Storage {
    bool chunked = true;   // one frame per chunk, unless chunk_frames says more
    hsize_t chunk_frames = 1;
    bool deflate = false;
    bool shuffle = false;
    bool test_filter = false;
    H5Z_filter_t plugin = 0; // a filter from the library's plugin folder, without parameters
};

class File {
public:
    explicit File(const std::string& path) {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        id_ = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        Check(id_ >= 0, "create " + path);
        links_ = H5Pcreate(H5P_LINK_CREATE);
        H5Pset_create_intermediate_group(links_, 1);
    }
    ~File() {
        H5Pclose(links_);
        H5Fclose(id_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    hid_t id() const { return id_; }

    // A group (and the groups above it), with an NX_class attribute unless empty.
    File& Group(const std::string& path, const std::string& nx_class = "") {
        hid_t group = H5Gopen2(id_, path.c_str(), H5P_DEFAULT);
        if (group < 0) group = H5Gcreate2(id_, path.c_str(), links_, H5P_DEFAULT, H5P_DEFAULT);
        Check(group >= 0, "group " + path);
        if (!nx_class.empty()) StringAttribute(group, "NX_class", nx_class);
        H5Gclose(group);
        return *this;
    }

    // A scalar string dataset.
    File& Text(const std::string& path, const std::string& value) {
        hid_t type = StringType(value);
        hid_t space = H5Screate(H5S_SCALAR);
        hid_t set = H5Dcreate2(id_, path.c_str(), type, space, links_, H5P_DEFAULT, H5P_DEFAULT);
        Check(set >= 0 && H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, value.c_str()) >= 0,
              "text " + path);
        H5Dclose(set);
        H5Sclose(space);
        H5Tclose(type);
        return *this;
    }

    // A one-dimensional dataset, with a units attribute unless empty.
    template <typename T>
    File& Vector(const std::string& path, const std::vector<T>& values,
                 const std::string& units = "") {
        const hsize_t dims[1] = {values.size()};
        hid_t space = H5Screate_simple(1, dims, nullptr);
        hid_t set =
            H5Dcreate2(id_, path.c_str(), TypeOf<T>(), space, links_, H5P_DEFAULT, H5P_DEFAULT);
        Check(set >= 0 && H5Dwrite(set, TypeOf<T>(), H5S_ALL, H5S_ALL, H5P_DEFAULT,
                                   values.data()) >= 0,
              "vector " + path);
        if (!units.empty()) StringAttribute(set, "units", units);
        H5Dclose(set);
        H5Sclose(space);
        return *this;
    }

    // A dataset of `frames` x `rows` x `columns` samples (any rank given by dims).
    template <typename T>
    File& Frames(const std::string& path, const std::vector<hsize_t>& dims,
                 const std::vector<T>& values, const Storage& storage = {}) {
        hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
        hid_t create = H5Pcreate(H5P_DATASET_CREATE);
        if (storage.chunked) {
            std::vector<hsize_t> chunk = dims;
            chunk[0] = std::min<hsize_t>(storage.chunk_frames, std::max<hsize_t>(dims[0], 1));
            H5Pset_chunk(create, static_cast<int>(chunk.size()), chunk.data());
            if (storage.shuffle) H5Pset_shuffle(create);
            if (storage.deflate) H5Pset_deflate(create, 6);
            if (storage.plugin)
                Check(H5Pset_filter(create, storage.plugin, H5Z_FLAG_MANDATORY, 0, nullptr) >= 0,
                      "plugin filter");
            if (storage.test_filter) {
                RegisterTestFilter();
                H5Pset_filter(create, kTestFilter, H5Z_FLAG_MANDATORY, 0, nullptr);
            }
        }
        hid_t set = H5Dcreate2(id_, path.c_str(), TypeOf<T>(), space, links_, create, H5P_DEFAULT);
        Check(set >= 0, "frames " + path);
        if (!values.empty())
            Check(H5Dwrite(set, TypeOf<T>(), H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0,
                  "frames written " + path);
        H5Dclose(set);
        H5Pclose(create);
        H5Sclose(space);
        return *this;
    }

    File& Attribute(const std::string& object, const std::string& name, const std::string& value) {
        hid_t handle = H5Oopen(id_, object.c_str(), H5P_DEFAULT);
        Check(handle >= 0, "object " + object);
        StringAttribute(handle, name, value);
        H5Oclose(handle);
        return *this;
    }

    File& ExternalLink(const std::string& path, const std::string& file,
                       const std::string& object) {
        Check(H5Lcreate_external(file.c_str(), object.c_str(), id_, path.c_str(), links_,
                                 H5P_DEFAULT) >= 0,
              "external link " + path);
        return *this;
    }

    // A virtual dataset of frames stacked from whole 3-D source datasets,
    // each given as file, dataset and its number of frames.
    struct Source {
        std::string file, dataset;
        hsize_t frames;
    };
    template <typename T>
    File& Virtual(const std::string& path, hsize_t rows, hsize_t columns,
                  const std::vector<Source>& sources) {
        hsize_t total = 0;
        for (const Source& s : sources) total += s.frames;
        const hsize_t dims[3] = {total, rows, columns};
        hid_t space = H5Screate_simple(3, dims, nullptr);
        hid_t create = H5Pcreate(H5P_DATASET_CREATE);
        hsize_t at = 0;
        for (const Source& s : sources) {
            const hsize_t source_dims[3] = {s.frames, rows, columns};
            hid_t source_space = H5Screate_simple(3, source_dims, nullptr);
            const hsize_t start[3] = {at, 0, 0};
            H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, source_dims, nullptr);
            Check(H5Pset_virtual(create, space, s.file.c_str(), s.dataset.c_str(),
                                 source_space) >= 0,
                  "virtual mapping");
            H5Sclose(source_space);
            at += s.frames;
        }
        H5Sselect_all(space);
        hid_t set = H5Dcreate2(id_, path.c_str(), TypeOf<T>(), space, links_, create, H5P_DEFAULT);
        Check(set >= 0, "virtual " + path);
        H5Dclose(set);
        H5Pclose(create);
        H5Sclose(space);
        return *this;
    }

private:
    static hid_t StringType(const std::string& value) {
        hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, value.size() + 1);
        return type;
    }
    static void StringAttribute(hid_t object, const std::string& name, const std::string& value) {
        hid_t type = StringType(value);
        hid_t space = H5Screate(H5S_SCALAR);
        hid_t attribute = H5Acreate2(object, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT);
        Check(attribute >= 0 && H5Awrite(attribute, type, value.c_str()) >= 0, "attribute " + name);
        H5Aclose(attribute);
        H5Sclose(space);
        H5Tclose(type);
    }

    hid_t id_;
    hid_t links_;
};

// The byte offset in the file of the chunk holding frame `frame` of a
// chunked dataset (one frame per chunk), and its stored size.
inline std::pair<haddr_t, hsize_t> ChunkOf(const std::string& file_name, const std::string& path,
                                           hsize_t frame) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    hid_t file = H5Fopen(file_name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t set = H5Dopen2(file, path.c_str(), H5P_DEFAULT);
    const hsize_t offset[3] = {frame, 0, 0};
    unsigned mask = 0;
    haddr_t address = 0;
    hsize_t size = 0;
    Check(H5Dget_chunk_info_by_coord(set, offset, &mask, &address, &size) >= 0, "chunk info");
    H5Dclose(set);
    H5Fclose(file);
    return {address, size};
}

} // namespace h5test
