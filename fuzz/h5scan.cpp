// The fuzz target of the HDF5 tools' own layer (FuzzH5 in targets.h): an
// input is a line of options, then a program that writes a small HDF5
// file byte by byte, so that what is fuzzed is the suite's reading of
// layouts, keys, angles, bursts and frames, not the library's file format.
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "attenuation/attenuation.h"
#include "fuzz/targets.h"
#include "hdf5/levels.h"
#include "hdf5/options.h"
#include "hdf5/scan.h"

namespace {

// The program's bytes, taken one at a time; 0 once they run out.
class Program {
public:
    Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t Take() { return at_ < size_ ? data_[at_++] : 0; }
    template <size_t N>
    const char* Pick(const char* const (&words)[N]) {
        // Each pick costs one byte, and once the bytes run out it is always words[0], since Take
        // then returns 0.
        return words[Take() % N];
    }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

// Twenty paths, so a byte b picks kPaths[b % 20]; for example 45 picks
// /entry/instrument/detector/image_key.
const char* const kPaths[] = {
    "/entry", "/entry/definition", "/entry/instrument", "/entry/instrument/detector",
    "/entry/instrument/detector/data", "/entry/instrument/detector/image_key", "/entry/sample",
    "/entry/sample/rotation_angle", "/exchange", "/exchange/data", "/exchange/data_dark",
    "/exchange/data_white", "/exchange/theta", "/scan", "/scan/definition",
    "/scan/instrument/detector/data", "/scan/instrument/detector/image_key", "/d", "/k", "/a"};
const char* const kClasses[] = {"NXentry", "NXdata", "NXdetector", "", "NXentry "};
const char* const kTexts[] = {"NXtomo", "NXtomo  ", "nxtomo", "", "NXtomography"};
const char* const kUnits[] = {"", "rad", "Radians", "deg", "degree", "furlong"};
// Bytes below 100 take one of these ten values; larger ones give b * 0.5.
const double kSpecial[] = {0, -0.0, 1, 180, 1e308, -1e308, INFINITY, -INFINITY, NAN, 3.14159};

hid_t LinksWithGroups() {
    // Built once per process and shared by every link, group and dataset created here, so a deep
    // path is made even when its parents do not exist yet.
    static const hid_t links = [] {
        const hid_t plist = H5Pcreate(H5P_LINK_CREATE);
        H5Pset_create_intermediate_group(plist, 1);
        return plist;
    }();
    return links;
}

void WriteText(hid_t object, const char* name, const char* value, bool attribute) {
    const hid_t type = H5Tcopy(H5T_C_S1);
    // The string type's size counts the terminating NUL.
    H5Tset_size(type, std::string(value).size() + 1);
    const hid_t space = H5Screate(H5S_SCALAR);
    if (attribute) {
        const hid_t a = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
        // A failed create writes nothing, and the input simply goes on.
        if (a >= 0) H5Awrite(a, type, value), H5Aclose(a);
    } else {
        const hid_t d =
            H5Dcreate2(object, name, type, space, LinksWithGroups(), H5P_DEFAULT, H5P_DEFAULT);
        if (d >= 0) H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, value), H5Dclose(d);
    }
    H5Sclose(space);
    H5Tclose(type);
}

void Group(hid_t file, Program& p) {
    const char* path = p.Pick(kPaths);
    hid_t group = H5Gcreate2(file, path, LinksWithGroups(), H5P_DEFAULT, H5P_DEFAULT);
    // A path that already exists fails to create, so it is opened instead; if that fails too, the
    // function returns before the class byte is taken.
    if (group < 0) group = H5Gopen2(file, path, H5P_DEFAULT);
    if (group < 0) return;
    const char* nx_class = p.Pick(kClasses);
    // An empty pick leaves the group with no NX_class attribute at all.
    if (*nx_class) WriteText(group, "NX_class", nx_class, true);
    H5Gclose(group);
}

// A dataset of rank 1 to 4 (mostly 3), of sizes 0 to 4, of one of the
// types read or a 64-bit integer, its bytes from the program.
void Frames(hid_t file, Program& p) {
    const char* path = p.Pick(kPaths);
    const hid_t types[] = {H5T_NATIVE_UINT8, H5T_NATIVE_INT8,  H5T_NATIVE_UINT16,
                           H5T_NATIVE_INT16, H5T_NATIVE_UINT32, H5T_NATIVE_INT32,
                           H5T_NATIVE_FLOAT, H5T_NATIVE_DOUBLE, H5T_NATIVE_INT64};
    const hid_t type = types[p.Take() % 9];
    const uint8_t shape = p.Take();
    // Bytes whose remainder mod 5 is 4 choose rank 1 + (shape / 5) % 4, and all others choose 3;
    // for example 4 gives rank 1 and 9 gives rank 2.
    const int rank = shape % 5 == 4 ? 1 + shape / 5 % 4 : 3;
    hsize_t dims[4];
    size_t elements = 1;
    // Each size is 0 to 4, and any zero makes the element count 0.
    for (int d = 0; d < rank; ++d) elements *= (dims[d] = p.Take() % 5);
    const hid_t space = H5Screate_simple(rank, dims, nullptr);
    const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    // Chunks are set only for a dataset with elements. The first chunk size is 1, or 2 when bit
    // 0x20 is set, and the same bit also adds the shuffle filter.
    if (shape & 0x80 && elements > 0) {
        hsize_t chunk[4];
        for (int d = 0; d < rank; ++d) chunk[d] = d == 0 ? 1 + (shape >> 5 & 1) : dims[d];
        H5Pset_chunk(create, rank, chunk);
        if (shape & 0x40) H5Pset_deflate(create, 1);
        if (shape & 0x20) H5Pset_shuffle(create);
    }
    const hid_t set = H5Dcreate2(file, path, type, space, LinksWithGroups(), create, H5P_DEFAULT);
    if (set >= 0) {
        // Once the program runs out, the remaining bytes are zero.
        std::vector<uint8_t> bytes(elements * H5Tget_size(type));
        for (uint8_t& b : bytes) b = p.Take();
        // Floats from raw bytes may be anything, NaN and infinities included.
        if (!bytes.empty()) H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data());
        H5Dclose(set);
    }
    H5Pclose(create);
    H5Sclose(space);
}

// Keys or angles: a vector of 0 to 11 small integers or special doubles,
// with a units attribute.
void Vector(hid_t file, Program& p) {
    const char* path = p.Pick(kPaths);
    const bool integers = p.Take() % 2;
    const hsize_t length = p.Take() % 12;
    std::vector<int32_t> keys;
    std::vector<double> angles;
    for (hsize_t i = 0; i < length; ++i) {
        const uint8_t v = p.Take();
        // Keys run from -1 to 4. For example, byte 7 gives key 0 and kSpecial[7], and byte 200
        // gives key 1 and angle 100.
        keys.push_back(v % 6 - 1);
        angles.push_back(v < 100 ? kSpecial[v % 10] : v * 0.5);
    }
    const hid_t space = H5Screate_simple(1, &length, nullptr);
    const hid_t type = integers ? H5T_NATIVE_INT32 : H5T_NATIVE_DOUBLE;
    const hid_t set = H5Dcreate2(file, path, type, space, LinksWithGroups(), H5P_DEFAULT, H5P_DEFAULT);
    if (set >= 0) {
        if (length > 0)
            H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                     integers ? static_cast<const void*>(keys.data()) : angles.data());
        // The units byte is taken only when the dataset was created, so a failed create shifts
        // every later byte of the program.
        const char* units = p.Pick(kUnits);
        if (*units) WriteText(set, "units", units, true);
        H5Dclose(set);
    }
    H5Sclose(space);
}

void WriteFile(const std::string& path, Program& p) {
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (file < 0) std::abort();
    // At most 24 operations, and none once the bytes run out; each operation starts with one byte
    // chosen mod 7.
    for (int op = 0; op < 24 && p.more(); ++op) {
        switch (p.Take() % 7) {
        case 0: Group(file, p); break;
        case 1: WriteText(file, p.Pick(kPaths), p.Pick(kTexts), false); break;
        case 2: Frames(file, p); break;
        case 3: Vector(file, p); break;
        case 4: {
            // Taken in its own statement, so the link's name always uses the earlier byte and its
            // target the later one.
            const char* link = p.Pick(kPaths);
            H5Lcreate_soft(p.Pick(kPaths), file, link, LinksWithGroups(), H5P_DEFAULT);
            break;
        }
        case 5:
            // An external link to /x in another file, placed at a picked path.
            H5Lcreate_external("missing.h5", "/x", file, p.Pick(kPaths), LinksWithGroups(),
                               H5P_DEFAULT);
            break;
        case 6: {
            // The class byte is used only when the object opens; here an empty class is written as
            // an empty NX_class string, unlike in Group.
            const hid_t object = H5Oopen(file, p.Pick(kPaths), H5P_DEFAULT);
            if (object >= 0) WriteText(object, "NX_class", p.Pick(kClasses), true), H5Oclose(object);
            break;
        }
        }
    }
    H5Fclose(file);
}

// The options line, as words; SELF stands for the file written.
std::vector<std::string> Words(const std::string& line, const std::string& self) {
    std::vector<std::string> words{"h5build"};
    size_t at = 0;
    while (at < line.size()) {
        // A missing space clamps npos to the line's end. Repeated spaces give empty words, which
        // are dropped.
        const size_t end = std::min(line.find(' ', at), line.size());
        std::string word = line.substr(at, end - at);
        // Every SELF in a word is replaced, so one word can name the file more than once.
        for (size_t s; (s = word.find("SELF")) != std::string::npos;) word.replace(s, 4, self);
        if (!word.empty()) words.push_back(word);
        at = end + 1;
    }
    return words;
}

} // namespace

int FuzzH5In(const std::string& folder, const uint8_t* data, size_t size) {
    // The options line is whatever comes before a newline in the first 256 bytes. With no newline
    // there, the line is empty and the whole input is the program.
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, '\n', std::min<size_t>(size, 256)));
    const size_t line_size = end ? static_cast<size_t>(end - data) : 0;
    const std::string path = folder + "/scan.h5";
    const std::vector<std::string> words =
        Words(std::string(reinterpret_cast<const char*>(data), line_size), path);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    // The written file is always the last argument, after the options.
    argv.push_back(path.c_str());
    // The program starts just past the newline, when there is one.
    Program program(data + line_size + (end ? 1 : 0), size - line_size - (end ? 1 : 0));
    SilenceLibraryErrors();
    WriteFile(path, program);
    try {
        ScanOptions options;
        // A result of 0 from the option parser ends this input.
        if (ParseScanOptions(static_cast<int>(argv.size()), argv.data(), &options) == 0) return 0;
        const Scan scan = OpenScan(path, options);
        // The region runs to the last column and covers at most the first two rows.
        const Region region{0, 0, scan.shape.columns - 1, std::min<hsize_t>(scan.shape.rows, 2) - 1};
        // An input ends here when there are no projections, or when darks or flats come neither
        // from scan.darks or scan.flats nor from the groups.
        if (scan.groups.projections().empty() || (!scan.darks && scan.groups.darks().empty()) ||
            (!scan.flats && scan.groups.flats().empty()))
            return 0;
        const Levels darks = LoadLevels(scan, scan.darks, scan.groups.darks(), region);
        const Levels flats = LoadLevels(scan, scan.flats, scan.groups.flats(), region);
        FrameReader reader(scan.file.id(), scan.file_name, scan.layout.data, scan.shape, region);
        std::vector<double> values(reader.pixels());
        // Each projection is blended with the dark and flat levels chosen at its own index. The
        // results are overwritten on every frame, since only reaching this code matters.
        for (hsize_t k : scan.groups.projections()) {
            const double at = static_cast<double>(k);
            const MeanBlend dark = ChooseHeldBlend(darks.levels, at);
            const MeanBlend flat = ChooseHeldBlend(flats.levels, at);
            // The lambda receives a typed pointer to the frame's samples, so Attenuate is
            // instantiated once for each sample type.
            VisitSamples(reader.type(), reader.Read(k), [&](const auto* frame) {
                Attenuate(dark, flat, frame, reader.pixels(), values.data());
            });
        }
    } catch (const FuzzStop&) {
    }
    // A reader that stops with FuzzStop ends the input here quietly, while any other exception
    // still propagates.
    return 0;
}
