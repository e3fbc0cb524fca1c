#include "tools/attenbuild/frametable.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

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

// The geometry of image `image` of a TIFF file, once the TIFF reader has
// checked everything reading it depends on (its faults end the tool with
// its own message).
FrameGeometry TiffGeometry(const char* tiff_path, uint64_t image) {
    int32_t width, height, bits;
    ReadTiffImage(tiff_path, image, &width, &height, &bits, nullptr);
    return {true, width, height, bits == 16};
}

// What a table path names: a file, and which of its frames.
struct Selection {
    std::string file;
    bool every = false;    // ":*": every frame
    uint64_t frame = 0;    // ":N": frame N; else the first
    bool selector = false; // the path ends in a selector
};

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Splits a selector off a path that does not name an existing file as
// written: ":*", or ":N" with N of at most 18 digits.
Selection Select(const std::string& written) {
    const size_t colon = written.rfind(':');
    if (Exists(written) || colon == std::string::npos || colon == 0) return {written};
    const std::string suffix = written.substr(colon + 1);
    Selection selection{written.substr(0, colon), suffix == "*", 0, true};
    if (selection.every) return selection;
    if (suffix.empty() || suffix.size() > 18 ||
        suffix.find_first_not_of("0123456789") != std::string::npos)
        return {written};
    selection.frame = std::strtoull(suffix.c_str(), nullptr, 10);
    return selection;
}

// Appends an entry; the count is written as an int in the output header.
void Append(std::vector<FrameEntry>* entries, FrameEntry entry, const char* table_path) {
    if (entries->size() == INT_MAX) Abort(table_path, "table memory allocation error.");
    entries->push_back(std::move(entry));
}

// Where a frame of a HIS file starts, and its header.
struct HisFrame {
    uint64_t offset;
    HisHeader header;
};

// Collects the frames of a HIS file walk, each at the sum of the sizes of
// the frames before it.
struct HisFrameList {
    std::vector<HisFrame> frames;
    uint64_t next = 0;
};

void AddHisFrame(void* context, const HisHeader& header) {
    HisFrameList& list = *static_cast<HisFrameList*>(context);
    list.frames.push_back({list.next, header});
    list.next += HisFrameBytes(header); // 0 for an unknown type, which ends the walk
}

// The frames of a HIS file as frameinfo lists them: every header the walk
// over the file reaches.
std::vector<HisFrame> WalkFrames(const std::string& file) {
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) Abort(file.c_str(), "file not found.");
    HisFrameList list;
    uint64_t total;
    WalkHisFrames(in, true, AddHisFrame, &list, &total);
    std::fclose(in);
    return std::move(list.frames);
}

// Appends one checked entry per frame that the selection names, for a
// HIS file walked frame by frame.
void AddHisFrames(const char* table_path, const char* written, const Selection& selection, double time,
                  FrameSetting* setting, std::vector<FrameEntry>* entries) {
    const std::vector<HisFrame> frames = WalkFrames(selection.file);
    if (selection.every ? frames.empty() : selection.frame >= frames.size())
        Abort(written, "frame not found.");
    const uint64_t first = selection.every ? 0 : selection.frame;
    const uint64_t end = selection.every ? frames.size() : first + 1;
    for (uint64_t k = first; k < end; ++k) {
        const HisHeader& header = frames[k].header;
        CheckGeometry(written, {true, header.width, header.height, header.image_type == kHisType16},
                      time, setting);
        Append(entries, {selection.file, time, {}, false, k, frames[k].offset}, table_path);
    }
}

// The same for the images of a TIFF file.
void AddTiffImages(const char* table_path, const char* written, const Selection& selection, double time,
                   FrameSetting* setting, std::vector<FrameEntry>* entries) {
    const uint64_t images =
        CountTiffImages(selection.file.c_str(), selection.every ? UINT64_MAX : selection.frame + 1);
    if (!selection.every && selection.frame >= images) Abort(written, "frame not found.");
    const uint64_t first = selection.every ? 0 : selection.frame;
    const uint64_t end = selection.every ? images : first + 1;
    for (uint64_t k = first; k < end; ++k) {
        CheckGeometry(written, TiffGeometry(selection.file.c_str(), k), time, setting);
        Append(entries, {selection.file, time, {}, true, k, 0}, table_path);
    }
}

// Checks the frames a table path names and appends their entries.
void AddEntries(const char* table_path, const char* written, double time, FrameSetting* setting,
                std::vector<FrameEntry>* entries) {
    const Selection selection = Select(written);
    FILE* file = std::fopen(selection.file.c_str(), "rb");
    if (!file) Abort(written, "file not found.");
    unsigned char bytes[kHisImageTypeAt + 2];
    const size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);

    const bool tiff = IsTiff(bytes, got);
    if (selection.selector) {
        if (tiff) {
            AddTiffImages(table_path, written, selection, time, setting, entries);
        } else {
            HisGeometry(written, bytes, got); // the first header's magic and comment length
            AddHisFrames(table_path, written, selection, time, setting, entries);
        }
        return;
    }
    const FrameGeometry frame = tiff ? TiffGeometry(written, 0) : HisGeometry(written, bytes, got);
    CheckGeometry(written, frame, time, setting);
    Append(entries, {written, time, {}, tiff, 0, 0}, table_path);
}

bool IsBlank(const char* line) {
    return std::strspn(line, " \t\r\n\v\f") == std::strlen(line);
}

// A line whose first word starts with '#' is a comment: a table may end
// with one and no harm done.
bool IsComment(const char* line) {
    return line[std::strspn(line, " \t\r\n\v\f")] == '#';
}

void WarnOfTheEnd(const char* path, size_t end_line) {
    char message[128];
    std::snprintf(message, sizeof message,
                  "table ends at line %zu, the lines after it are ignored", end_line);
    Warn(path, message);
}

// A named table ends at its first line without a path and a time. When
// that line holds a path (not a comment), or lines that are not blank
// follow it, entries were most likely lost to a missing time, a comment or
// an empty line, so it is pointed out once (the table still ends there).
void WarnOfLostLines(FILE* table, const char* path, const char* end, size_t end_line) {
    if (!IsBlank(end) && !IsComment(end)) {
        WarnOfTheEnd(path, end_line);
        return;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, table)) {
        if (IsBlank(line)) continue;
        WarnOfTheEnd(path, end_line);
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
    size_t lines = 0;
    while ((ended = std::fgets(line, sizeof line, table) != nullptr) &&
           std::sscanf(line, "%1023s %lf", his_path, &time) == 2) {
        ++lines;
        if (!std::isfinite(time)) Abort(path, "bad frame time.");
        try {
            AddEntries(path, his_path, time, setting, &entries);
        } catch (const std::bad_alloc&) {
            Abort(his_path, "list memory allocation error.");
        }
    }
    if (ended && !entries.empty() && !IsStandardStream(path))
        WarnOfLostLines(table, path, line, lines + 1);
    CloseInput(table);
    if (entries.empty()) Abort(path, "empty table.");
    return entries;
}

bool Compare(const FrameEntry& a, const FrameEntry& b) {
    return a.time < b.time;
}

namespace {

// Reads `region` of the HIS frame at byte `offset` of the open file `his`,
// whose width is `Nh`, into `samples` (resized to the region), row v1
// first. Returns null, or the message of what failed: memory that cannot be
// had, rows that cannot be read whole.
const char* ReadHisRegionFrom(FILE* his, uint64_t offset, int Nh, const Region& region,
                              FrameSamples* samples) {
    unsigned char field[2];
    if (offset > INT64_MAX - kHisCommentLengthAt ||
        fseeko(his, static_cast<off_t>(offset + kHisCommentLengthAt), SEEK_SET) != 0 ||
        std::fread(field, 1, 2, his) != 2)
        return "data read error.";
    const uint16_t comment_length = HisU16(field);
    const uint16_t width = static_cast<uint16_t>(Nh);

    // A regular file too short for the region fails before any memory is
    // taken for it, so the allocation never exceeds what the file holds.
    // Offsets come from a walk over the file's own frames: each is below its
    // size plus one frame (at most about 5.2e10 bytes), far from overflow.
    const uint64_t end = offset + HisSampleOffset(comment_length, width, region.v2, region.h2 + 1ull);
    struct stat info;
    if (fstat(fileno(his), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<uint64_t>(info.st_size) < end)
        return "data read error.";

    const size_t row_samples = region.width(), rows = region.height();
    try {
        samples->resize(row_samples * rows); // at most 65535 * 65535
    } catch (const std::bad_alloc&) {
        return "data memory allocation error.";
    }

    // Whole-width regions are one contiguous run of samples.
    const bool contiguous = row_samples == static_cast<size_t>(Nh);
    const size_t run = contiguous ? row_samples * rows : row_samples;
    for (size_t r = 0; r < (contiguous ? 1 : rows); ++r) {
        const uint64_t at =
            offset + HisSampleOffset(comment_length, width, region.v1 + r, region.h1);
        if (fseeko(his, static_cast<off_t>(at), SEEK_SET) != 0 ||
            ReadHisSamples(his, samples->data() + r * run, run) != run)
            return "data read error.";
    }
    return nullptr;
}

// The same from the file at `path`, which may also not open.
const char* ReadHisRegion(const std::string& path, uint64_t offset, int Nh, const Region& region,
                          FrameSamples* samples) {
    FILE* his = std::fopen(path.c_str(), "rb");
    if (!his) return "file not found.";
    const char* failure = ReadHisRegionFrom(his, offset, Nh, region, samples);
    std::fclose(his);
    return failure;
}

// The same for image `image` of the TIFF file at `path`: it is read whole
// by the TIFF reader, the region copied out and the image released at once.
// An image that is no longer `Nh` x `Nv` of 16 bits gives "data read
// error."; what the TIFF reader finds wrong goes through TiffError.
const char* ReadTiffRegion(const std::string& path, uint64_t image, int Nh, int Nv,
                           const Region& region, FrameSamples* samples) {
    int32_t width, height, bits;
    uint16_t** cell = nullptr;
    ReadTiffImage(path.c_str(), image, &width, &height, &bits, &cell);
    const char* failure = nullptr;
    if (width != Nh || height != Nv || bits != 16) failure = "data read error.";
    const size_t row_samples = region.width(), rows = region.height();
    if (!failure) {
        try {
            samples->resize(row_samples * rows);
        } catch (const std::bad_alloc&) {
            failure = "data memory allocation error.";
        }
    }
    for (size_t r = 0; !failure && r < rows; ++r)
        std::copy_n(cell[region.v1 + r] + region.h1, row_samples,
                    samples->data() + r * row_samples);
    ReleaseCell(cell, height);
    return failure;
}

// Thrown by the TIFF reader's fatal handler while TryReadFrame reads: its
// line is already written.
struct TiffReadFailed {};

[[noreturn]] void ThrowTiffReadFailed() {
    throw TiffReadFailed{};
}

} // namespace

void ReadFrame(const FrameEntry& entry, const FrameSetting& setting, const Region& region,
               FrameSamples* samples) {
    const char* failure =
        entry.tiff
            ? ReadTiffRegion(entry.path, entry.frame, setting.Nh, setting.Nv, region, samples)
            : ReadHisRegion(entry.path, entry.offset, setting.Nh, region, samples);
    if (failure) Abort(entry.path.c_str(), failure);
}

bool TryReadFrame(const FrameEntry& entry, const FrameSetting& setting, const Region& region,
                  FrameSamples* samples) {
    const char* failure = nullptr;
    if (!entry.tiff) {
        failure = ReadHisRegion(entry.path, entry.offset, setting.Nh, region, samples);
    } else {
        const TiffFatalHandler previous = SetTiffFatalHandler(ThrowTiffReadFailed);
        try {
            failure = ReadTiffRegion(entry.path, entry.frame, setting.Nh, setting.Nv, region,
                                     samples);
        } catch (const TiffReadFailed&) {
            SetTiffFatalHandler(previous);
            return false;
        }
        SetTiffFatalHandler(previous);
    }
    if (failure) Report(entry.path.c_str(), failure);
    return !failure;
}
