/*
 * Writes a simulated scan into one HDF5 file in the NXtomo layout. The constructor creates the
 * file, its groups and a fixed-size frame dataset. Add then writes each frame into the next free
 * slot and records its key and angle. Close writes those two lists, links them and the frames into
 * /entry/data, and closes the file. The calls have to come in that order, with Add called exactly
 * `frames` times. Any failure to open or write ends the process with the file's path.
 */
#include "sim/nexus.h"

#include "common/error.h"

namespace {

// Uses a fixed-length string type one byte longer than the value, so the terminating null is
// stored with it.
void WriteStringAttribute(hid_t object, const char* name, const std::string& value) {
    Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(type.id(), value.size() + 1);
    Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    Handle attribute(H5Acreate2(object, name, type.id(), space.id(), H5P_DEFAULT, H5P_DEFAULT),
                     H5Aclose);
    H5Awrite(attribute.id(), type.id(), value.c_str());
}

// The NX_class attribute is written only when the group was actually created.
Handle MakeGroup(hid_t file, const char* path, const char* nx_class) {
    Handle group(H5Gcreate2(file, path, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (group.valid()) WriteStringAttribute(group.id(), "NX_class", nx_class);
    return group;
}

// Returns false when the dataset cannot be created or written. The units attribute is added only
// when `units` is given.
template <typename T>
bool WriteVector(hid_t file, const char* path, hid_t type, const std::vector<T>& values,
                 const char* units) {
    const hsize_t dims[1] = {values.size()};
    Handle space(H5Screate_simple(1, dims, nullptr), H5Sclose);
    Handle set(H5Dcreate2(file, path, type, space.id(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
               H5Dclose);
    if (units) WriteStringAttribute(set.id(), "units", units);
    return set.valid() &&
           H5Dwrite(set.id(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
}

} // namespace

NexusScan::NexusScan(const std::string& path, int width, int height, int frames)
    : path_(path), width_(width), height_(height), frames_(frames) {
    SilenceLibraryErrors();
    // H5F_ACC_TRUNC replaces any existing file at `path`.
    file_ = Handle(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    if (!file_.valid()) Abort(path.c_str(), "file not open.");
    const hid_t file = file_.id();
    MakeGroup(file, "/entry", "NXentry");
    Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
    // The size 7 holds the six characters of "NXtomo" plus its terminating null.
    H5Tset_size(type.id(), 7);
    Handle scalar(H5Screate(H5S_SCALAR), H5Sclose);
    Handle definition(H5Dcreate2(file, "/entry/definition", type.id(), scalar.id(), H5P_DEFAULT,
                                 H5P_DEFAULT, H5P_DEFAULT),
                      H5Dclose);
    H5Dwrite(definition.id(), type.id(), H5S_ALL, H5S_ALL, H5P_DEFAULT, "NXtomo");
    MakeGroup(file, "/entry/instrument", "NXinstrument");
    MakeGroup(file, "/entry/instrument/detector", "NXdetector");
    MakeGroup(file, "/entry/sample", "NXsample");
    MakeGroup(file, "/entry/data", "NXdata");

    // The dataset's extent is fixed when it is created, so the frame count has to be known up
    // front.
    const hsize_t dims[3] = {static_cast<hsize_t>(frames), static_cast<hsize_t>(height),
                             static_cast<hsize_t>(width)};
    // Each chunk is one whole frame, so each Add touches exactly one chunk, which is shuffled and
    // then deflated at level 4.
    const hsize_t chunk[3] = {1, dims[1], dims[2]};
    Handle space(H5Screate_simple(3, dims, nullptr), H5Sclose);
    Handle create(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    H5Pset_chunk(create.id(), 3, chunk);
    H5Pset_shuffle(create.id());
    H5Pset_deflate(create.id(), 4);
    data_ = Handle(H5Dcreate2(file, "/entry/instrument/detector/data", H5T_STD_U16LE, space.id(),
                              H5P_DEFAULT, create.id(), H5P_DEFAULT),
                   H5Dclose);
    if (!data_.valid()) Abort(path.c_str(), kWriteErrorMessage);
}

void NexusScan::Add(int key, double angle, const std::vector<uint16_t>& counts) {
    // The slot is the number of frames added so far, so frames fill the dataset in acquisition
    // order.
    const hsize_t frame = keys_.size();
    const hsize_t start[3] = {frame, 0, 0};
    const hsize_t count[3] = {1, static_cast<hsize_t>(height_), static_cast<hsize_t>(width_)};
    Handle file_space(H5Dget_space(data_.id()), H5Sclose);
    Handle memory_space(H5Screate_simple(3, count, nullptr), H5Sclose);
    // `counts` must hold height x width values row by row, matching the memory space. A frame
    // beyond the declared count ends the process.
    if (frame >= static_cast<hsize_t>(frames_) ||
        H5Sselect_hyperslab(file_space.id(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dwrite(data_.id(), H5T_NATIVE_UINT16, memory_space.id(), file_space.id(), H5P_DEFAULT,
                 counts.data()) < 0)
        Abort(path_.c_str(), kWriteErrorMessage);
    // The key and angle are recorded only after the frame has been written, so the two lists stay
    // aligned with the frames.
    keys_.push_back(key);
    angles_.push_back(angle);
}

void NexusScan::Close() {
    const hid_t file = file_.id();
    // The links are soft links made by path, so they depend on the datasets having been written
    // under exactly these paths.
    if (keys_.size() != static_cast<size_t>(frames_) ||
        !WriteVector(file, "/entry/instrument/detector/image_key", H5T_NATIVE_INT32, keys_,
                     nullptr) ||
        !WriteVector(file, "/entry/sample/rotation_angle", H5T_NATIVE_DOUBLE, angles_, "degree") ||
        H5Lcreate_soft("/entry/instrument/detector/data", file, "/entry/data/data", H5P_DEFAULT,
                       H5P_DEFAULT) < 0 ||
        H5Lcreate_soft("/entry/instrument/detector/image_key", file, "/entry/data/image_key",
                       H5P_DEFAULT, H5P_DEFAULT) < 0 ||
        H5Lcreate_soft("/entry/sample/rotation_angle", file, "/entry/data/rotation_angle",
                       H5P_DEFAULT, H5P_DEFAULT) < 0)
        Abort(path_.c_str(), kWriteErrorMessage);
    // The dataset handle is released before the file is closed. Passing the released id to
    // H5Fclose lets a failed close be reported.
    data_ = Handle();
    if (H5Fclose(file_.Release()) < 0) Abort(path_.c_str(), kWriteErrorMessage);
}
