/*
 * Decides which datasets of an open HDF5 scan file hold the frames, image keys, angles, darks and
 * flats. FindLayout lists the root groups tagged NXentry in name order. It takes the first whose
 * definition reads NXtomo and whose detector has data, then the first whose detector has both data
 * and image_key, and otherwise falls back to the fixed Data Exchange paths. A Layout with an empty
 * name means nothing matched. ScanLayout lets the options take over: --data skips detection
 * entirely, while --keys and --angles replace only their own fields.
 */
#include "hdf5/layout.h"

#include <vector>

#include "common/error.h"
#include "hdf5/handle.h"

namespace {

// H5Literate callback: the opaque pointer is the names vector, and returning 0 lets the iteration
// go on to the next link.
herr_t CollectName(hid_t, const char* name, const H5L_info_t*, void* names) {
    static_cast<std::vector<std::string>*>(names)->push_back(name);
    return 0;
}

// The groups at the root whose NX_class is NXentry, in the order of their names.
std::vector<std::string> NexusEntries(hid_t file) {
    std::vector<std::string> names, entries;
    // Starting at index 0 in increasing name order visits every root link, so entries come out
    // sorted by name.
    hsize_t at = 0;
    H5Literate(file, H5_INDEX_NAME, H5_ITER_INC, &at, CollectName, &names);
    for (const std::string& name : names) {
        const std::string path = "/" + name;
        if (!ObjectExists(file, path)) continue;
        H5O_info_t info;
        // Only groups can be entries, so datasets and failed lookups are passed over before
        // H5Gopen2 is tried.
        if (H5Oget_info_by_name2(file, path.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0 ||
            info.type != H5O_TYPE_GROUP)
            continue;
        Handle group(H5Gopen2(file, path.c_str(), H5P_DEFAULT), H5Gclose);
        if (group.valid() && StringAttribute(group.id(), "NX_class") == "NXentry")
            entries.push_back(path);
    }
    return entries;
}

// `path` if it names an object of the file, else "".
std::string IfPresent(hid_t file, const std::string& path) {
    return ObjectExists(file, path) ? path : "";
}

Layout NexusLayout(hid_t file, const std::string& entry, const char* name) {
    Layout layout;
    layout.name = name;
    layout.entry = entry;
    // The data path is set without a check because both callers first confirm it with LinkExists.
    // Keys and angles go through IfPresent, so an absent one leaves its field empty.
    layout.data = entry + "/instrument/detector/data";
    layout.keys = IfPresent(file, entry + "/instrument/detector/image_key");
    layout.angles = IfPresent(file, entry + "/sample/rotation_angle");
    return layout;
}

} // namespace

Layout FindLayout(hid_t file) {
    const std::vector<std::string> entries = NexusEntries(file);
    // First pass: an NXtomo entry wins even when an entry that would match the second pass comes
    // earlier by name.
    for (const std::string& entry : entries)
        if (StringDataset(file, entry + "/definition") == "NXtomo" &&
            LinkExists(file, entry + "/instrument/detector/data"))
            return NexusLayout(file, entry, "NXtomo");
    for (const std::string& entry : entries)
        if (LinkExists(file, entry + "/instrument/detector/data") &&
            LinkExists(file, entry + "/instrument/detector/image_key"))
            return NexusLayout(file, entry, "NXentry");
    Layout layout;
    // Data Exchange keeps darks and flats in datasets of their own, so keys stay empty and every
    // frame of /exchange/data counts as a projection.
    if (LinkExists(file, "/exchange/data")) {
        layout.name = "Data Exchange";
        layout.data = "/exchange/data";
        layout.darks = IfPresent(file, "/exchange/data_dark");
        layout.flats = IfPresent(file, "/exchange/data_white");
        layout.angles = IfPresent(file, "/exchange/theta");
    }
    return layout;
}

Layout ScanLayout(hid_t file, const std::string& file_name, const ScanOptions& options) {
    Layout layout;
    if (!options.data.empty()) {
        layout.name = "given paths";
        layout.data = options.data;
    } else {
        layout = FindLayout(file);
        if (layout.name.empty())
            Abort(file_name.c_str(),
                  "no NXtomo or Data Exchange layout found; name the frames with --data=PATH.");
    }
    // This runs after either branch, so a given --keys or --angles overrides a detected path.
    if (!options.keys.empty()) layout.keys = options.keys;
    if (!options.angles.empty()) layout.angles = options.angles;
    return layout;
}
