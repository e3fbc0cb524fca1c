// h5build: turns a scan in an HDF5 file (NXtomo, Data Exchange or named
// paths) into an XP stack of attenuation projections, one per projection
// frame, in frame order.
//
//   h5build {options} SCAN.h5 {v1 v2}|{h1 v1 h2 v2} XP
//
// Dark and flat levels are the means of their bursts, placed at the mean
// frame index of each burst; a projection takes the levels interpolated in
// frame index between the nearest burst before and after it (held beyond
// the first and the last) and becomes ln((I - D) / (S - D)) pixel by pixel.
// Memory holds the burst levels and a few frames; projections are streamed.
#include <new>
#include <vector>

#include "attenuation/attenuation.h"
#include "attenuation/batch.h"
#include "common/arrayfile.h"
#include "common/error.h"
#include "common/help.h"
#include "common/progress.h"
#include "common/region.h"
#include "common/stream.h"
#include "hdf5/levels.h"
#include "hdf5/options.h"
#include "hdf5/scan.h"

namespace {

constexpr const char* kUsage = "usage : h5build {options} SCAN.h5 {v1 v2}|{h1 v1 h2 v2} XP";

// Refuses an output path that names a file read: opening it would truncate
// data not yet read.
void RefuseOutputAmongInputs(const char* xp_path, const Scan& scan) {
    if (IsSameFile(scan.file_name.c_str(), xp_path)) Error(kSameFileMessage);
    for (const std::optional<FrameSet>* set : {&scan.darks, &scan.flats})
        if (*set && IsSameFile((*set)->file_name.c_str(), xp_path)) Error(kSameFileMessage);
}

// Ends the tool unless there are projections and dark and flat levels.
void RequireFramesOfEveryKind(const Scan& scan) {
    const char* name = scan.file_name.c_str();
    if (scan.groups.projections().empty()) Abort(name, "no projection frames.");
    if (!scan.darks && scan.groups.darks().empty()) Abort(name, "no dark frames.");
    if (!scan.flats && scan.groups.flats().empty()) Abort(name, "no flat frames.");
}

// Projections p0 .. p0 + count of the scan from their frames, written out in order.
void WriteBatch(FILE* out, const char* xp_path, const Scan& scan, const Levels& darks,
                const Levels& flats, const FrameReader& reader, size_t p0, size_t count,
                const FrameBuffer* frames, ProjectionBatch* batch) {
    const std::vector<hsize_t>& projections = scan.groups.projections();
    MeanBlend dark[ProjectionBatch::kMost], flat[ProjectionBatch::kMost];
    for (size_t j = 0; j < count; ++j) {
        dark[j] = ChooseHeldBlend(darks.levels, static_cast<double>(projections[p0 + j]));
        flat[j] = ChooseHeldBlend(flats.levels, static_cast<double>(projections[p0 + j]));
    }
    auto attenuate = [&](size_t j, size_t at, size_t n, double* values) {
        VisitSamples(reader.type(), frames[j].data(), [&](const auto* frame) {
            Attenuate(MeanBlend{dark[j].early + at, dark[j].late + at, dark[j].weight},
                      MeanBlend{flat[j].early + at, flat[j].late + at, flat[j].weight},
                      frame + at, n, values);
        });
    };
    if (!batch->Write(out, reader.pixels(), count, attenuate)) Abort(xp_path, kWriteErrorMessage);
}

// Streams one projection per projection frame, in frame order. A frame
// that cannot be read ends the tool after the projections before it.
void WriteProjections(FILE* out, const char* xp_path, const Scan& scan, const Levels& darks,
                      const Levels& flats, const Region& region) {
    const std::vector<hsize_t>& projections = scan.groups.projections();
    FrameReader reader(scan.file.id(), scan.file_name, scan.layout.data, scan.shape, region);
    FrameBuffer frames[ProjectionBatch::kMost];
    ProjectionBatch batch;
    Progress progress("h5build", "projections", projections.size());
    for (size_t p0 = 0; p0 < projections.size(); p0 += ProjectionBatch::kMost) {
        progress.Update(p0);
        const size_t wanted = std::min(ProjectionBatch::kMost, projections.size() - p0);
        size_t count = 0;
        while (count < wanted && reader.ReadInto(projections[p0 + count], &frames[count])) ++count;
        if (count > 0)
            WriteBatch(out, xp_path, scan, darks, flats, reader, p0, count, frames, &batch);
        if (count < wanted) reader.FailRead();
    }
}

} // namespace

constexpr const char* kAbout =
    "Dark and flat correction of a scan in an HDF5 file into attenuation projections.\n"
    "Finds the frames, image keys and angles (NXtomo or Data Exchange, or paths given\n"
    "with --data=, --keys=, --angles=), averages each burst of darks and flats, and\n"
    "writes ln((I - D)/(S - D)) for every pixel of the region of each projection,\n"
    "D and I interpolated in frame index between the bursts, as an XP stack\n"
    "(- for standard output). --darks=FILE[:PATH] and --flats=FILE[:PATH] take\n"
    "them from another file, all its frames one burst.\n"
    "example: h5build scan.nxs 0 100 scan.xp\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "h5build", kUsage, kAbout);
    ScanOptions options;
    const int first = ParseScanOptions(argc, argv, &options);
    const int args = argc - first;
    if (first == 0 || (args != 2 && args != 4 && args != 6)) Error(kUsage);
    const char* xp_path = argv[argc - 1];
    try {
        const Scan scan = OpenScan(argv[first], options);
        const Region region =
            ParseRegion(argv + first + 1, args - 2, scan.shape.columns, scan.shape.rows);
        RefuseOutputAmongInputs(xp_path, scan);
        RequireFramesOfEveryKind(scan);
        const Levels darks = LoadLevels(scan, scan.darks, scan.groups.darks(), region);
        const Levels flats = LoadLevels(scan, scan.flats, scan.groups.flats(), region);

        FILE* out = OpenOutput(xp_path);
        if (!out) Abort(xp_path, "file not open.");
        if (!WriteXpHeader(out, static_cast<int>(region.width()), static_cast<int>(region.height()),
                           static_cast<int>(scan.groups.projections().size())))
            Abort(xp_path, kWriteErrorMessage);
        WriteProjections(out, xp_path, scan, darks, flats, region);
        if (!CloseOutput(out)) Abort(xp_path, kWriteErrorMessage);
    } catch (const std::bad_alloc&) {
        Abort(argv[first], "not enough memory.");
    }
    return 0;
}
