// h5info: what h5build will read from a scan in an HDF5 file, as a summary
// of one fact per line, or the projection angles in degrees.
//
//   h5info {options} SCAN.h5 {angles}
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/help.h"
#include "common/stream.h"
#include "hdf5/options.h"
#include "hdf5/scan.h"

namespace {

constexpr const char* kUsage = "usage : h5info {options} SCAN.h5 {angles}";

// At most this many bursts or virtual sources are listed on a line.
constexpr size_t kListed = 8;

std::string Number(unsigned long long n) {
    return std::to_string(n);
}

// Joins the filters as "name (id)" separated by ", ", so two filters a and b with ids 1 and 2 give
// "a (1), b (2)"; with no filters the line reads "none" instead of an empty string.
std::string FilterList(const std::vector<FilterInfo>& filters) {
    if (filters.empty()) return "none";
    std::string text;
    for (const FilterInfo& filter : filters)
        text += (text.empty() ? "" : ", ") + filter.name + " (" + Number(filter.id) + ")";
    return text;
}

// Starts from the storage word and adds only what that kind has. Chunked storage adds the three
// chunk sizes. Virtual storage adds the source count and at most kListed source names, so ten
// sources show the first eight and then " ...".
std::string Storage(const FrameShape& shape) {
    std::string text = shape.storage;
    if (shape.storage == "chunked")
        text += ", chunks of " + Number(shape.chunk[0]) + " x " + Number(shape.chunk[1]) + " x " +
                Number(shape.chunk[2]);
    if (shape.storage == "virtual") {
        text += ", " + Number(shape.sources.size()) + " sources:";
        for (size_t i = 0; i < shape.sources.size() && i < kListed; ++i)
            text += " " + shape.sources[i];
        if (shape.sources.size() > kListed) text += " ...";
    }
    return text;
}

// Each burst becomes " first-last" with its own leading space, so the text can follow a colon
// directly. Bursts 0..9 and 500..509 give " 0-9 500-509". The 48-byte buffer holds two 20-digit
// numbers, the space, the hyphen and the terminator.
std::string BurstList(const std::vector<Burst>& bursts) {
    std::string text;
    char range[48];
    for (size_t i = 0; i < bursts.size() && i < kListed; ++i) {
        std::snprintf(range, sizeof range, " %llu-%llu",
                      static_cast<unsigned long long>(bursts[i].first),
                      static_cast<unsigned long long>(bursts[i].last));
        text += range;
    }
    if (bursts.size() > kListed) text += " ...";
    return text;
}

// Burst bounds are inclusive, so burst 0-9 counts 10 frames; an empty list gives 0.
unsigned long long FrameCount(const std::vector<Burst>& bursts) {
    unsigned long long frames = 0;
    for (const Burst& burst : bursts) frames += burst.last - burst.first + 1;
    return frames;
}

// "dark frames: ..." or "flat frames: ...": the keyed bursts, or the frames
// kept apart that replace them.
void PrintLevelFrames(const char* kind, const std::vector<Burst>& bursts,
                      const std::optional<FrameSet>& apart) {
    // Frames kept apart replace the keyed bursts. Their location shows the file name only when the
    // set has its own valid file; otherwise it is the path alone.
    if (apart) {
        const std::string where =
            apart->file.valid() ? apart->file_name + ":" + apart->path : apart->path;
        std::printf("%s frames: %llu in %s, one burst\n", kind,
                    static_cast<unsigned long long>(apart->shape.frames), where.c_str());
        // Keyed bursts that also exist are still counted, but marked as not used, so the reader
        // sees why they were ignored.
        if (!bursts.empty())
            std::printf("%s frames by key: %llu, not used\n", kind, FrameCount(bursts));
        return;
    }
    std::printf("%s frames: %llu in %zu bursts:%s\n", kind, FrameCount(bursts), bursts.size(),
                BurstList(bursts).c_str());
}

void PrintSummary(const Scan& scan) {
    const Layout& layout = scan.layout;
    std::printf("file: %s\n", scan.file_name.c_str());
    // ", entry " and the entry name are printed only when an entry was found; otherwise both are
    // empty strings.
    std::printf("layout: %s%s%s\n", layout.name.c_str(), layout.entry.empty() ? "" : ", entry ",
                layout.entry.c_str());
    std::printf("frames: %s\n", layout.data.c_str());
    // With no key path every frame counts as a projection, and the line says so instead of leaving
    // the path blank.
    std::printf("keys: %s\n", layout.keys.empty() ? "none, every frame a projection"
                                                  : layout.keys.c_str());
    if (layout.angles.empty())
        std::printf("angles: none\n");
    else
        std::printf("angles: %s, %s, one per %s\n", layout.angles.c_str(),
                    scan.radians ? "radians" : "degrees",
                    scan.angle_per_frame ? "frame" : "projection");
    std::printf("shape: %llu frames of %llu rows x %llu columns\n",
                static_cast<unsigned long long>(scan.shape.frames),
                static_cast<unsigned long long>(scan.shape.rows),
                static_cast<unsigned long long>(scan.shape.columns));
    std::printf("type: %s\n", SampleTypeName(scan.shape.type));
    std::printf("storage: %s\n", Storage(scan.shape).c_str());
    std::printf("filters: %s\n", FilterList(scan.shape.filters).c_str());
    PrintLevelFrames("dark", scan.groups.darks(), scan.darks);
    PrintLevelFrames("flat", scan.groups.flats(), scan.flats);
    // The first and last of the projection list are printed as given; an empty list prints just 0
    // so that front() and back() are never called on it.
    const std::vector<hsize_t>& projections = scan.groups.projections();
    if (projections.empty())
        std::printf("projection frames: 0\n");
    else
        std::printf("projection frames: %zu, frames %llu to %llu\n", projections.size(),
                    static_cast<unsigned long long>(projections.front()),
                    static_cast<unsigned long long>(projections.back()));
    std::printf("skipped frames: %llu\n", static_cast<unsigned long long>(scan.groups.skipped()));
    // Lowest and highest are found apart from first and last, because the angles need not rise
    // steadily. A scan that turns back ends at an angle other than its largest.
    if (!scan.angles.empty()) {
        const auto [low, high] = std::minmax_element(scan.angles.begin(), scan.angles.end());
        std::printf("angle range: %.6f to %.6f degrees, first %.6f, last %.6f\n", *low, *high,
                    scan.angles.front(), scan.angles.back());
    }
}

void PrintAngles(const Scan& scan) {
    // Only an empty angle path is refused here. The message points to --angles= because no layout
    // supplied one.
    if (scan.layout.angles.empty())
        Abort(scan.file_name.c_str(), "no angles found; name them with --angles=PATH.");
    for (double angle : scan.angles) std::printf("%.6f\n", angle);
}

} // namespace

constexpr const char* kAbout =
    "What h5build reads from a scan in an HDF5 file: the layout found (NXtomo, Data\n"
    "Exchange) or the paths given (--data=, --keys=, --angles=, --darks=, --flats=),\n"
    "the frames' shape, type, storage and filters, the dark, flat, projection and\n"
    "skipped frames with the bursts, and the angle range, one fact per line. With the\n"
    "word angles, the angle of every projection in degrees instead, one per line.\n"
    "example: h5info scan.nxs angles\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "h5info", kUsage, kAbout);
    ScanOptions options;
    const int first = ParseScanOptions(argc, argv, &options);
    const int args = argc - first;
    // Angles mode needs exactly two arguments after the options, the last the word "angles"; a
    // single argument gives the summary.
    const bool angles = args == 2 && std::string(argv[argc - 1]) == "angles";
    // A first argument index of 0 from ParseScanOptions counts as a usage error, as does any other
    // argument count.
    if (first == 0 || (args != 1 && !angles)) Error(kUsage);
    const Scan scan = OpenScan(argv[first], options);
    if (angles)
        PrintAngles(scan);
    else
        PrintSummary(scan);
    // Closing standard output and checking the result makes a failed write end the tool with an
    // error instead of a zero exit.
    if (!CloseOutput(stdout)) Error(kWriteErrorMessage);
    return 0;
}
