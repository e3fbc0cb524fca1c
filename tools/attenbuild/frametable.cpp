#include "tools/attenbuild/frametable.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/error.h"
#include "common/his.h"
#include "common/stream.h"
#include "tiff/tiff.h"

namespace {

// What the header of a frame file says about its frame.
struct FrameGeometry {
    bool has_size; // the header holds a width and a height
    int width, height;
    bool sixteen_bits; // the samples are 16-bit
};

// True if `bytes` (`got` of them) start with a TIFF signature, either order.
bool IsTiff(const unsigned char* bytes, size_t got) {
    return got >= 4 && (std::memcmp(bytes, "II*\0", 4) == 0 || std::memcmp(bytes, "MM\0*", 4) == 0);
}

// The first frame file checked fixes the geometry; every later one must
// match it. Then the pixel type, and the span of the times.
void CheckGeometry(const char* path, const FrameGeometry& frame, double time,
                   FrameSetting* setting) {
    if (setting->first) {
        if (!frame.has_size) Abort(path, "bad image size.");
        setting->Nh = frame.width;
        setting->Nv = frame.height;
        setting->first = false;
        setting->time1 = setting->time2 = time;
    } else {
        if (!frame.has_size || frame.width != setting->Nh || frame.height != setting->Nv)
            Abort(path, "image size not match.");
        if (time < setting->time1)
            setting->time1 = time;
        else if (time > setting->time2)
            setting->time2 = time;
    }
    if (!frame.sixteen_bits) Abort(path, "bad image type.");
}

// The geometry in the first 14 header bytes of a HIS file.
FrameGeometry HisGeometry(const char* his_path, const unsigned char* bytes, size_t got) {
    if (got < 2 || !HisMagicOk(bytes)) Abort(his_path, "bad magic number.");
    if (got < kHisWidthAt) Abort(his_path, "bad comment length.");
    const bool has_size = got >= kHisHeightAt + 2;
    return {has_size, has_size ? HisU16(bytes + kHisWidthAt) : 0,
            has_size ? HisU16(bytes + kHisHeightAt) : 0,
            got >= kHisImageTypeAt + 2 && HisU16(bytes + kHisImageTypeAt) == kHisType16};
}

// The geometry of the first image of a TIFF file, as the TIFF reader checks
// it (its faults end the tool with its own message).
FrameGeometry TiffGeometry(const char* tiff_path) {
    int32_t width, height, bits;
    ReadTiff(tiff_path, &width, &height, &bits, nullptr, nullptr);
    return {true, width, height, bits == 16};
}

// Checks the header of a listed frame file; returns true for a TIFF file.
bool CheckHeader(const char* path, double time, FrameSetting* setting) {
    FILE* file = std::fopen(path, "rb");
    if (!file) Abort(path, "file not found.");
    unsigned char bytes[kHisImageTypeAt + 2];
    const size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);

    const bool tiff = IsTiff(bytes, got);
    const FrameGeometry frame = tiff ? TiffGeometry(path) : HisGeometry(path, bytes, got);
    CheckGeometry(path, frame, time, setting);
    return tiff;
}

// A named table ends at its first line without a path and a time; lines
// that are not blank after it are most likely entries lost to a comment or
// an empty line, so they are pointed out once (the table still ends there).
void WarnOfLinesAfterTheEnd(FILE* table, const char* path, size_t end_line) {
    char line[1024];
    while (std::fgets(line, sizeof line, table)) {
        if (std::strspn(line, " \t\r\n\v\f") == std::strlen(line)) continue;
        char message[128];
        std::snprintf(message, sizeof message,
                      "table ends at line %zu, the lines after it are ignored", end_line);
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
        entries.back().tiff = CheckHeader(his_path, time, setting);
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

void Read(const std::string& path, int Nh, const Region& region, FrameSamples* samples) {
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

void ReadTiffFrame(const std::string& path, int Nh, int Nv, const Region& region,
                   FrameSamples* samples) {
    int32_t width, height, bits;
    uint16_t** cell = nullptr;
    ReadTiff(path.c_str(), &width, &height, &bits, &cell, nullptr);
    if (width != Nh || height != Nv || bits != 16) {
        ReleaseCell(cell, height);
        Abort(path.c_str(), "data read error.");
    }
    const size_t row_samples = region.width(), rows = region.height();
    try {
        samples->resize(row_samples * rows);
    } catch (const std::bad_alloc&) {
        ReleaseCell(cell, height);
        Abort(path.c_str(), "data memory allocation error.");
    }
    for (size_t r = 0; r < rows; ++r)
        std::copy_n(cell[region.v1 + r] + region.h1, row_samples,
                    samples->data() + r * row_samples);
    ReleaseCell(cell, height);
}

void ReadFrame(const FrameEntry& entry, const FrameSetting& setting, const Region& region,
               FrameSamples* samples) {
    if (entry.tiff)
        ReadTiffFrame(entry.path, setting.Nh, setting.Nv, region, samples);
    else
        Read(entry.path, setting.Nh, region, samples);
}
