// Identifiers of the HDF5 library held as values that close themselves, and
// the few reads of small objects (attributes, names, strings) the layout
// needs. Every call reports failure by its result: the library's own error
// printing is silenced once for the process (SilenceLibraryErrors), and its
// failures become the tools' one-line messages.
#pragma once

#include <hdf5.h>

#include <string>
#include <utility>

// An identifier and the function that closes it; negative means none.
class Handle {
public:
    Handle() = default;
    Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept
        : id_(std::exchange(other.id_, H5I_INVALID_HID)), close_(other.close_) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset();
            id_ = std::exchange(other.id_, H5I_INVALID_HID);
            close_ = other.close_;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    hid_t id() const { return id_; }
    bool valid() const { return id_ >= 0; }

    // Gives up the identifier without closing it (for a close whose result
    // is wanted).
    hid_t Release() { return std::exchange(id_, H5I_INVALID_HID); }

private:
    void Reset() {
        if (id_ >= 0 && close_) close_(id_);
        id_ = H5I_INVALID_HID;
    }
    hid_t id_ = H5I_INVALID_HID;
    herr_t (*close_)(hid_t) = nullptr;
};

// Turns off the library's printing of its error stack, and its clean-up at
// exit, for the process; call it before any other call to the library.
void SilenceLibraryErrors();

// Whether `path` names an object reachable from `location` (every link on
// the way existing and resolving).
bool ObjectExists(hid_t location, const std::string& path);

// Whether the last link of `path` exists (resolving or not) with every
// object before it resolving: the path names an object or a dangling link.
bool LinkExists(hid_t location, const std::string& path);

// The value of a string attribute (fixed or variable length, trailing NULs
// and blanks dropped), or "" if there is none or it is not a string.
std::string StringAttribute(hid_t object, const char* name);

// The value of a scalar or one-element string dataset at `path`, as
// StringAttribute gives it, or "".
std::string StringDataset(hid_t location, const std::string& path);

// For the first link on `path` from `location` that is an external link
// whose target does not resolve: "LINK is a dangling link to FILE:OBJECT";
// "" if there is none.
std::string DanglingLink(hid_t location, const std::string& path);
