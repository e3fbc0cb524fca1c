/*
 * Silences the library and answers small questions about paths and strings, reporting every
 * failure as false or "" instead of a message. ObjectExists and DanglingLink walk each prefix of a
 * path in turn, so that every link on the way is tested before the next one. StringAttribute and
 * StringDataset open their object and share ReadString, which turns fixed or variable-length
 * strings into std::string.
 */
#include "hdf5/handle.h"

#include <vector>

void SilenceLibraryErrors() {
    // The tools end through exit() with objects of the library still open
    // (a fault found half-way); the library's own clean-up at exit would
    // then close them in an order it does not always survive (a virtual
    // dataset's sources). Files are only read, so nothing is lost without it.
    H5dont_atexit();
    // With automatic error printing off, the failing calls below (H5Lexists on absent names) print
    // nothing.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

namespace {

// Every prefix of an absolute or relative path that ends at a name:
// "/a/b" gives "/a", "/a/b".
std::vector<std::string> PathPrefixes(const std::string& path) {
    // Empty segments are skipped: "a//b/" gives "a" and "a//b", and "/" gives nothing.
    std::vector<std::string> prefixes;
    for (size_t at = 0; at <= path.size(); ++at) {
        if ((at == path.size() || path[at] == '/') && at > 0 && path[at - 1] != '/')
            prefixes.push_back(path.substr(0, at));
    }
    return prefixes;
}

// The string held by an attribute or a dataset of string type, read whole.
std::string ReadString(hid_t object, hid_t type, hid_t space, bool attribute) {
    if (H5Tget_class(type) != H5T_STRING) return "";
    // Only one element is read: arrays of strings give "".
    const hssize_t elements = H5Sget_simple_extent_npoints(space);
    if (elements != 1) return "";
    std::string text;
    if (H5Tis_variable_str(type) > 0) {
        Handle memory(H5Tcopy(H5T_C_S1), H5Tclose);
        H5Tset_size(memory.id(), H5T_VARIABLE);
        // The file's character set is copied into the memory type, so no conversion between
        // character sets is asked of the read.
        H5Tset_cset(memory.id(), H5Tget_cset(type));
        char* value = nullptr;
        const herr_t read = attribute ? H5Aread(object, memory.id(), &value)
                                      : H5Dread(object, memory.id(), H5S_ALL, H5S_ALL,
                                                H5P_DEFAULT, &value);
        if (read < 0) return "";
        if (value) text = value;
        // The variable-length value belongs to the library, so it is copied and then freed with
        // H5free_memory.
        H5free_memory(value);
    } else {
        const size_t size = H5Tget_size(type);
        // Fixed-length strings above 1 MiB (1 << 20 bytes) are not read.
        if (size == 0 || size > (1 << 20)) return "";
        Handle memory(H5Tcopy(H5T_C_S1), H5Tclose);
        H5Tset_size(memory.id(), size);
        H5Tset_strpad(memory.id(), H5T_STR_NULLPAD);
        std::vector<char> value(size);
        const herr_t read = attribute ? H5Aread(object, memory.id(), value.data())
                                      : H5Dread(object, memory.id(), H5S_ALL, H5S_ALL,
                                                H5P_DEFAULT, value.data());
        if (read < 0) return "";
        text.assign(value.data(), size);
        // The text is cut at its first NUL, and the loop below then drops trailing blanks and
        // NULs: "ab  " becomes "ab".
        text.resize(text.find('\0') == std::string::npos ? size : text.find('\0'));
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

} // namespace

bool ObjectExists(hid_t location, const std::string& path) {
    if (path == "/") return true;
    for (const std::string& prefix : PathPrefixes(path)) {
        // The prefixes are taken in order, each link first and then its resolution, so a missing
        // or unresolving step stops the walk before a deeper name is asked about.
        if (H5Lexists(location, prefix.c_str(), H5P_DEFAULT) <= 0) return false;
        if (H5Oexists_by_name(location, prefix.c_str(), H5P_DEFAULT) <= 0) return false;
    }
    // An empty path has no prefixes and so passes the loop; it is refused here.
    return !path.empty();
}

bool LinkExists(hid_t location, const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // A name without a slash, or one just under the root such as "/x", has an empty parent, so
    // only its own link is checked.
    const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
    if (!parent.empty() && !ObjectExists(location, parent)) return false;
    return !path.empty() && path != "/" && H5Lexists(location, path.c_str(), H5P_DEFAULT) > 0;
}

std::string StringAttribute(hid_t object, const char* name) {
    if (H5Aexists(object, name) <= 0) return "";
    Handle attribute(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    if (!attribute.valid()) return "";
    Handle type(H5Aget_type(attribute.id()), H5Tclose);
    Handle space(H5Aget_space(attribute.id()), H5Sclose);
    if (!type.valid() || !space.valid()) return "";
    return ReadString(attribute.id(), type.id(), space.id(), true);
}

std::string StringDataset(hid_t location, const std::string& path) {
    if (!ObjectExists(location, path)) return "";
    Handle dataset(H5Dopen2(location, path.c_str(), H5P_DEFAULT), H5Dclose);
    if (!dataset.valid()) return "";
    Handle type(H5Dget_type(dataset.id()), H5Tclose);
    Handle space(H5Dget_space(dataset.id()), H5Sclose);
    if (!type.valid() || !space.valid()) return "";
    return ReadString(dataset.id(), type.id(), space.id(), false);
}

std::string DanglingLink(hid_t location, const std::string& path) {
    for (const std::string& prefix : PathPrefixes(path)) {
        // Once a prefix is not a link at all, there is no dangling link to name.
        if (H5Lexists(location, prefix.c_str(), H5P_DEFAULT) <= 0) return "";
        if (H5Oexists_by_name(location, prefix.c_str(), H5P_DEFAULT) > 0) continue;
        H5L_info_t info;
        // Only an external link is reported, and only with a value of 1 to 65,536 bytes; a prefix
        // that fails to resolve as a soft link gives "".
        if (H5Lget_info(location, prefix.c_str(), &info, H5P_DEFAULT) < 0 ||
            info.type != H5L_TYPE_EXTERNAL || info.u.val_size == 0 || info.u.val_size > 65536)
            return "";
        std::vector<char> value(info.u.val_size);
        const char* file = nullptr;
        const char* object = nullptr;
        if (H5Lget_val(location, prefix.c_str(), value.data(), value.size(), H5P_DEFAULT) < 0 ||
            H5Lunpack_elink_val(value.data(), value.size(), nullptr, &file, &object) < 0)
            return "";
        return prefix + " is a dangling link to " + file + ":" + object;
    }
    return "";
}
