// scansim: writes a synthetic parallel-beam scan as a detector would, with
// a known answer, for trying the suite and for testing it end to end.
//
//   scansim OUTDIR {width height projections seed {offset shift tilt}} {tiff|h5}
//
// OUTDIR (created with any missing folders above it; not starting with '-')
// receives HIS files of dark frames (dark_start.his, dark_end.his),
// of incident-beam frames (incident_start.his, incident_end.his), each a
// burst of frames, and one HIS file per projection (proj_0000.his ...), the
// projections evenly spread from 0 to 180 degrees, both included; then the
// frame tables dark.tbl, incident.tbl and transmitted.tbl, which list the
// files by name with the time of their first frame (every frame of a HIS
// burst file, with ":*"). With the word "tiff" the
// frame files are TIFF files instead (dark_start.tif ...), each holding the
// first frame of its burst: the same pixels as the HIS files of the same
// seed, since every frame of a burst is still drawn. With the word "h5" the
// frames of every file go, in the same order, into one NXtomo file
// scan.nxs instead (sim/nexus.h), without frame files or tables. The sample turns about
// an axis 7.5 columns right of the detector centre and rises by 2 rows from
// the first projection to the last. The variant with three more numbers
// sets the axis `offset` from the detector centre in columns, the `shift` in
// rows (any real numbers) and the axis `tilt` in degrees, and integrates
// each pixel over 8 x 8 points instead of 2 x 2, so that a sub-pixel truth
// is what the pixels see. The last line printed, also written to
// OUTDIR/truth.txt, gives the answer:
//
//   truth axis <column> shift <rows> tilt <degrees>
//
// in the terms of axisfind and axisfit: the axis column counted from 0 at
// the middle row (height - 1) / 2, the shift by which row y at 0 degrees
// matches row y - shift at 180 degrees, and the tilt, positive when the
// axis column grows with the row number.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/error.h"
#include "common/help.h"
#include "common/his.h"
#include "common/stream.h"
#include "sim/detector.h"
#include "sim/nexus.h"
#include "sim/phantom.h"
#include "sim/random.h"
#include "sim/tiffframe.h"

namespace {

constexpr double kAxisOffset = 7.5;  // columns from the detector centre to the axis
constexpr double kRise = 2;          // rows the sample rises over the scan
constexpr int kFineSamples = 8;      // points along a pixel side in the variant
constexpr int kBurst = 4;            // frames in each dark and incident file
constexpr double kFramePeriod = 0.5; // seconds between the frames of a burst
constexpr double kStep = 1.0;        // seconds between projections
constexpr double kIncidentStart = 5; // time of the first incident frame; darks start at 0

struct Scan {
    int width = 256, height = 128, projections = 181, seed = 1;
    bool tiff = false;           // frame files as TIFF instead of HIS
    bool h5 = false;             // one NXtomo file instead of frame files and tables
    double offset = kAxisOffset; // columns from the detector centre to the axis
    double rise = kRise;         // rows the sample rises over the scan
    double tilt = 0;             // degrees the axis leans
    int samples = 2;             // points along a pixel side
    double axis = 0;             // column of the rotation axis
    double first = 10;           // time of the first projection
    double Time(int p) const { return first + kStep * p; }
    double Last() const { return Time(projections - 1); }
};

struct Entry {
    std::string name;
    double time;
};

// Creates the folder and any missing folders above it; an existing folder
// is written into.
void MakeFolder(const char* folder) {
    std::error_code ignored; // whether the folder is there is checked below
    std::filesystem::create_directories(folder, ignored);
    struct stat info;
    if (stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) Abort(folder, "folder not created.");
}

// One frame of 16-bit pixels: the header (opening a group of `group`
// frames with no group after it), the comment block, the pixels.
bool WriteHisFrame(FILE* out, int width, int height, int group, const std::string& comment,
                   const std::vector<uint16_t>& counts) {
    HisHeader header;
    header.comment_length = static_cast<uint16_t>(comment.size());
    header.width = static_cast<uint16_t>(width);
    header.height = static_cast<uint16_t>(height);
    header.frame_count = group;
    return WriteHisHeader(out, header) &&
           std::fwrite(comment.data(), 1, comment.size(), out) == comment.size() &&
           WriteHisSamples(out, counts.data(), counts.size());
}

// A comment block as acquisition software leaves one: text, padded with
// zero bytes to a fixed length.
std::string Comment(const char* kind, int frame, int frames, double time) {
    char text[96] = {};
    std::snprintf(text, sizeof text, "scansim %s frame %d/%d t=%.3f s exposure %.1f s", kind, frame,
                  frames, time, kFramePeriod);
    return std::string(text, sizeof text);
}

// The image key of an NXtomo file for a kind of frame.
int ImageKey(const char* kind) {
    const std::string name = kind;
    return name == "dark" ? 2 : name == "incident" ? 1 : 0;
}

// Writes a file of `frames` frames taken kFramePeriod apart from `time`:
// a HIS file of them all, or a TIFF file of the first (the others are drawn
// all the same, so that both kinds of scan see the same noise); or, given an
// NXtomo file, appends them there at rotation angle `angle` instead.
void WriteBurst(const std::string& path, bool tiff, const char* kind, int frames, double time,
                const Detector& detector, Beam beam, const std::vector<double>& transmission,
                Random& random, NexusScan* nexus = nullptr, double angle = 0) {
    if (nexus) {
        std::vector<uint16_t> counts;
        for (int f = 0; f < frames; ++f) {
            Expose(detector, time + f * kFramePeriod, beam, transmission, random, counts);
            nexus->Add(ImageKey(kind), angle, counts);
        }
        return;
    }
    // Paths the simulator builds are plain files, whatever OUTDIR looks like.
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) Abort(path.c_str(), "file not open.");
    std::vector<uint16_t> counts;
    for (int f = 0; f < frames; ++f) {
        double t = time + f * kFramePeriod;
        Expose(detector, t, beam, transmission, random, counts);
        const std::string comment = Comment(kind, f + 1, frames, t);
        bool written =
            tiff ? f > 0 || WriteTiffFrame(out, detector.width, detector.height, comment, counts)
                 : WriteHisFrame(out, detector.width, detector.height, frames, comment, counts);
        if (!written) Abort(path.c_str(), kWriteErrorMessage);
    }
    if (!CloseOutput(out)) Abort(path.c_str(), kWriteErrorMessage);
}

void WriteText(const std::string& path, const std::string& text) {
    FILE* out = std::fopen(path.c_str(), "w");
    if (!out) Abort(path.c_str(), "file not open.");
    if (std::fputs(text.c_str(), out) < 0 || !CloseOutput(out))
        Abort(path.c_str(), kWriteErrorMessage);
}

void WriteTable(const std::string& path, const std::vector<Entry>& entries) {
    std::string text;
    char line[64];
    for (const Entry& e : entries) {
        std::snprintf(line, sizeof line, " %.3f\n", e.time);
        text += e.name + line;
    }
    WriteText(path, text);
}

} // namespace

constexpr const char* kUsage =
    "usage : scansim OUTDIR {width height projections seed {offset shift tilt}} {tiff|h5}";
constexpr const char* kAbout =
    "Simulates a CT scan for the suite's demo and tests: HIS frames of dark and\n"
    "incident bursts and of the projections (0 to 180 degrees, both ends included),\n"
    "the three frame tables, and truth.txt with the axis and vertical shift the\n"
    "suite should find. Defaults: 256 x 128 detector, 181 projections, seed 1.\n"
    "Three more numbers set the axis offset from the detector centre (columns), the\n"
    "vertical shift (rows) and the axis tilt (degrees), with finer pixel integration.\n"
    "With the word tiff at the end, every frame file is a TIFF file instead; with h5,\n"
    "all frames go into one NXtomo file scan.nxs (image keys, rotation angles).\n"
    "example: scansim scan 512 256 361 7\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "scansim", kUsage, kAbout);
    // The word "tiff" or "h5" may end any of the three forms.
    const std::string last_word = argc == 3 || argc == 7 || argc == 10 ? argv[argc - 1] : "";
    const bool tiff_word = last_word == "tiff", h5_word = last_word == "h5";
    const int args = tiff_word || h5_word ? argc - 1 : argc;
    if (args != 2 && args != 6 && args != 9) Error(kUsage);
    // A leading '-' names a stream for the other tools, and a folder cannot
    // be one; it is also how a misplaced option starts.
    if (argv[1][0] == '-') Error("bad output folder.");
    Scan scan;
    scan.tiff = tiff_word;
    scan.h5 = h5_word;
    if (args >= 6) {
        scan.width = ArgInt(argv[2]);
        scan.height = ArgInt(argv[3]);
        scan.projections = ArgInt(argv[4]);
        scan.seed = ArgInt(argv[5]);
    }
    if (scan.width < 64 || scan.width > 4096 || scan.height < 16 || scan.height > 4096 ||
        scan.projections < 2 || scan.projections > 10000)
        Error("bad scan size.");
    if (args == 9) {
        scan.offset = ArgReal(argv[6]);
        scan.rise = ArgReal(argv[7]);
        scan.tilt = ArgReal(argv[8]);
        scan.samples = kFineSamples;
        // The axis keeps a quarter of the width from either edge; NaN fails too.
        if (!(std::fabs(scan.offset) <= scan.width / 4.0) ||
            !(std::fabs(scan.rise) <= scan.height / 8.0) || !(std::fabs(scan.tilt) <= 5))
            Error("bad scan geometry.");
    }
    const std::string folder = argv[1];
    MakeFolder(folder.c_str());

    // The axis sits right of the centre; the sample keeps clear of the
    // nearer detector edge and of the top and bottom rows.
    scan.axis = (scan.width - 1) / 2.0 + scan.offset;
    const double reach = 0.8 * std::min(scan.axis, scan.width - 1 - scan.axis);
    const std::vector<Ellipsoid> phantom = MakePhantom(reach, 0.38 * scan.height);

    const double incident_end = scan.Last() + 5, dark_end = scan.Last() + 10;
    Random random(static_cast<uint64_t>(static_cast<int64_t>(scan.seed)));
    const Detector detector =
        MakeDetector(scan.width, scan.height, dark_end + kBurst * kFramePeriod, random);
    std::vector<double> transmission; // of the sample, filled for each projection

    const std::string ext = scan.tiff ? ".tif" : ".his";
    std::optional<NexusScan> nexus;
    if (scan.h5)
        nexus.emplace(folder + "/scan.nxs", scan.width, scan.height, 4 * kBurst + scan.projections);
    NexusScan* const into = nexus ? &*nexus : nullptr;
    WriteBurst(folder + "/dark_start" + ext, scan.tiff, "dark", kBurst, 0, detector, Beam::kOff,
               transmission, random, into, 0);
    WriteBurst(folder + "/incident_start" + ext, scan.tiff, "incident", kBurst, kIncidentStart,
               detector, Beam::kOpen, transmission, random, into, 0);
    std::vector<Entry> transmitted;
    for (int p = 0; p < scan.projections; ++p) {
        const double share = static_cast<double>(p) / (scan.projections - 1);
        const View view{std::numbers::pi * share, scan.axis,
                        (scan.height - 1) / 2.0 - scan.rise * share,
                        scan.tilt * std::numbers::pi / 180, scan.samples};
        Transmission(phantom, view, scan.width, scan.height, transmission);
        char name[32];
        std::snprintf(name, sizeof name, "proj_%04d%s", p, ext.c_str());
        WriteBurst(folder + "/" + name, scan.tiff, "projection", 1, scan.Time(p), detector,
                   Beam::kThroughSample, transmission, random, into, 180 * share);
        transmitted.push_back({name, scan.Time(p)});
    }
    WriteBurst(folder + "/incident_end" + ext, scan.tiff, "incident", kBurst, incident_end,
               detector, Beam::kOpen, transmission, random, into, 180);
    WriteBurst(folder + "/dark_end" + ext, scan.tiff, "dark", kBurst, dark_end, detector,
               Beam::kOff, transmission, random, into, 180);

    // A HIS burst file is listed with ":*", every frame of it, so that its
    // mean is the level; a TIFF file holds the first frame only.
    const std::string burst = ext + (scan.tiff ? "" : ":*");
    if (nexus) {
        nexus->Close();
    } else {
        WriteTable(folder + "/dark.tbl", {{"dark_start" + burst, 0}, {"dark_end" + burst, dark_end}});
        WriteTable(folder + "/incident.tbl", {{"incident_start" + burst, kIncidentStart},
                                              {"incident_end" + burst, incident_end}});
        WriteTable(folder + "/transmitted.tbl", transmitted);
    }

    char truth[96];
    std::snprintf(truth, sizeof truth, "truth axis %.10g shift %.10g tilt %.10g\n", scan.axis,
                  scan.rise, scan.tilt);
    WriteText(folder + "/truth.txt", truth);
    std::printf("scan of %d x %d pixels, %d projections from 0 to 180 degrees, seed %d\n%s",
                scan.width, scan.height, scan.projections, scan.seed, truth);
    if (!CloseOutput(stdout)) Error(kWriteErrorMessage);
    return 0;
}
