/*
 * Parses the leading --name=value words of a tool's command line into ScanOptions, stopping at the
 * first word that does not start with "--". Each word is tried against the five options in turn.
 * Because TakeValue refuses a repeat or an empty value, such a word falls off the end of the chain
 * and makes ParseScanOptions return 0. --darks and --flats go through ParseFrameSource, which
 * splits FILE:PATH unless the whole word names an existing regular file.
 */
#include "hdf5/options.h"

#include <sys/stat.h>

#include <string_view>

namespace {

bool IsFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Stores the value of `word` if it is "NAME=value" with a non-empty value
// and nothing was stored before; false otherwise.
bool TakeValue(std::string_view word, std::string_view name, std::string* value) {
    if (word.substr(0, name.size()) != name) return false;
    const std::string_view rest = word.substr(name.size());
    // A stored value marks the option as given, so a second --data= is refused rather than
    // overwriting the first.
    if (rest.empty() || !value->empty()) return false;
    *value = rest;
    return true;
}

bool TakeSource(std::string_view word, std::string_view name, std::optional<FrameSource>* source) {
    std::string value;
    if (source->has_value() || !TakeValue(word, name, &value)) return false;
    *source = ParseFrameSource(value);
    // A word such as "--darks=:PATH" yields an empty file name and counts as not taken.
    return !(*source)->file.empty();
}

} // namespace

FrameSource ParseFrameSource(const std::string& word) {
    const size_t colon = word.rfind(':');
    if (colon == std::string::npos || IsFile(word)) return {word, ""};
    return {word.substr(0, colon), word.substr(colon + 1)};
}

int ParseScanOptions(int argc, const char* const* argv, ScanOptions* options) {
    int at = 1;
    for (; at < argc; ++at) {
        const std::string_view word = argv[at];
        if (word.substr(0, 2) != "--") break;
        const bool taken = TakeValue(word, "--data=", &options->data) ||
                           TakeValue(word, "--keys=", &options->keys) ||
                           TakeValue(word, "--angles=", &options->angles) ||
                           TakeSource(word, "--darks=", &options->darks) ||
                           TakeSource(word, "--flats=", &options->flats);
        if (!taken) return 0;
    }
    return at;
}
