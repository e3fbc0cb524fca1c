#include "tools/attenbuild/frametable.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/error.h"
#include "common/his.h"
#include "common/stream.h"

namespace {

// Checks the first 14 header bytes of a listed HIS file.
void CheckHeader(const char* his_path, double time, FrameSetting* setting) {
    FILE* his = std::fopen(his_path, "rb");
    if (!his) Abort(his_path, "file not found.");
    unsigned char bytes[kHisImageTypeAt + 2];
    const size_t got = std::fread(bytes, 1, sizeof bytes, his);
    std::fclose(his);

    if (got < 2 || !HisMagicOk(bytes)) Abort(his_path, "bad magic number.");
    if (got < kHisWidthAt) Abort(his_path, "bad comment length.");
    const bool has_size = got >= kHisHeightAt + 2;
    if (setting->first) {
        if (!has_size) Abort(his_path, "bad image size.");
        setting->Nh = HisU16(bytes + kHisWidthAt);
        setting->Nv = HisU16(bytes + kHisHeightAt);
        setting->first = false;
        setting->time1 = setting->time2 = time;
    } else {
        if (!has_size || HisU16(bytes + kHisWidthAt) != setting->Nh ||
            HisU16(bytes + kHisHeightAt) != setting->Nv)
            Abort(his_path, "image size not match.");
        if (time < setting->time1)
            setting->time1 = time;
        else if (time > setting->time2)
            setting->time2 = time;
    }
    if (got < sizeof bytes || HisU16(bytes + kHisImageTypeAt) != kHisType16)
        Abort(his_path, "bad image type.");
}

// A named table ends at its first line without a path and a time; lines
// that are not blank after it are most likely entries lost to a comment or
// an empty line, so they are pointed out once (the table still ends there).
void WarnOfLinesAfterTheEnd(FILE* table, const char* path, size_t end_line) {
    char line[1024];
    while (std::fgets(line, sizeof line, table)) {
        if (std::strspn(line, " \t\r\n\v\f") == std::strlen(line)) continue;
        char message[128];
        std::snprintf(message, sizeof message, "table ends at line %zu, the lines after it are ignored",
                      end_line);
        Warn(path, message);
        return;
    }
}

} // namespace

std::vector<FrameEntry> Check(const char* path, FrameSetting* setting) {
    FILE* table = OpenInput(path, "r");
    if (!table) Abort(path, "file not found.");

    std::vector<FrameEntry> entries;
    char line[1024], his_path[1024];
    double time;
    bool ended = false;
    while ((ended = std::fgets(line, sizeof line, table) != nullptr) &&
           std::sscanf(line, "%1023s %lf", his_path, &time) == 2) {
        if (!std::isfinite(time)) Abort(path, "bad frame time.");
        // The entry count is written as an int in the output header.
        if (entries.size() == INT_MAX) Abort(path, "table memory allocation error.");
        try {
            entries.push_back({his_path, time, {}});
        } catch (const std::bad_alloc&) {
            Abort(his_path, "list memory allocation error.");
        }
        CheckHeader(his_path, time, setting);
    }
    if (ended && !entries.empty() && !IsStandardStream(path))
        WarnOfLinesAfterTheEnd(table, path, entries.size() + 1);
    CloseInput(table);
    if (entries.empty()) Abort(path, "empty table.");
    return entries;
}

bool Compare(const FrameEntry& a, const FrameEntry& b) {
    return a.time < b.time;
}

void Read(const std::string& path, int Nh, const Region& region, std::vector<uint16_t>* samples) {
    FILE* his = std::fopen(path.c_str(), "rb");
    if (!his) Abort(path.c_str(), "file not found.");
    unsigned char field[2];
    if (std::fseek(his, kHisCommentLengthAt, SEEK_SET) != 0 || std::fread(field, 1, 2, his) != 2)
        Abort(path.c_str(), "data read error.");
    const uint16_t comment_length = HisU16(field);
    const uint16_t width = static_cast<uint16_t>(Nh);

    // A regular file too short for the region fails before any memory is
    // taken for it, so the allocation never exceeds what the file holds.
    const uint64_t end = HisSampleOffset(comment_length, width, region.v2, region.h2 + 1ull);
    struct stat info;
    if (fstat(fileno(his), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<uint64_t>(info.st_size) < end)
        Abort(path.c_str(), "data read error.");

    const size_t row_samples = region.width(), rows = region.height();
    try {
        samples->resize(row_samples * rows); // at most 65535 * 65535
    } catch (const std::bad_alloc&) {
        Abort(path.c_str(), "data memory allocation error.");
    }

    // Whole-width regions are one contiguous run of samples.
    const bool contiguous = row_samples == static_cast<size_t>(Nh);
    const size_t run = contiguous ? row_samples * rows : row_samples;
    for (size_t r = 0; r < (contiguous ? 1 : rows); ++r) {
        const uint64_t at = HisSampleOffset(comment_length, width, region.v1 + r, region.h1);
        if (fseeko(his, static_cast<off_t>(at), SEEK_SET) != 0 ||
            ReadHisSamples(his, samples->data() + r * run, run) != run)
            Abort(path.c_str(), "data read error.");
    }
    std::fclose(his);
}
