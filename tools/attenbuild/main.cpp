// attenbuild: turns dark, incident and transmitted detector frames into an XP
// stack of attenuation projections, one per transmitted frame.
//
//   attenbuild {d.tbl i.tbl t.tbl} {v1 v2}|{h1 v1 h2 v2} XP
//
// Each table lists frames (of HIS files, or 16-bit grey images of TIFF
// files) with their times. Every pixel of the region becomes
// ln((I - D) / (S - D)), S the transmitted sample, D and I the dark and
// incident levels interpolated in time to the transmitted frame; dark or
// incident frames of one time (a burst) are averaged into one level. Without
// table paths the three tables follow each other on standard input, each
// ended by a line without a path and a time. Memory holds the dark and
// incident regions and one transmitted region (four, and three projections
// of values, against burst means); projections are streamed.
#include <algorithm>
#include <cstdlib>
#include <type_traits>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/arrayfile.h"
#include "common/error.h"
#include "common/help.h"
#include "common/progress.h"
#include "common/region.h"
#include "common/stream.h"
#include "attenuation/attenuation.h"
#include "attenuation/batch.h"
#include "attenuation/burst.h"
#include "tools/attenbuild/frametable.h"

namespace {

constexpr const char* kUsage = "usage : attenbuild {d.tbl i.tbl t.tbl} {v1 v2}|{h1 v1 h2 v2} XP";

// Refuses an output path that names a table or a listed frame file: opening it
// would truncate data not yet read.
void RefuseOutputAmongInputs(const char* xp_path, const char* const table_paths[3],
                             const std::vector<FrameEntry>* const tables[3]) {
    for (int t = 0; t < 3; ++t) {
        if (IsSameFile(table_paths[t], xp_path)) Error(kSameFileMessage);
        for (const FrameEntry& entry : *tables[t])
            if (IsSameFile(entry.path.c_str(), xp_path)) Error(kSameFileMessage);
    }
}

// Orders a dark or incident table by time. Stable, so that entries of
// equal times keep their table order.
void SortByTime(std::vector<FrameEntry>* table) {
    std::stable_sort(table->begin(), table->end(), Compare);
}

// True if two entries of a table sorted by time share one: a burst.
bool HasBurst(const std::vector<FrameEntry>& table) {
    for (size_t k = 1; k < table.size(); ++k)
        if (table[k].time == table[k - 1].time) return true;
    return false;
}

// Levels at a single time serve for every transmitted frame: the level
// becomes a pair of itself spanning all times of all tables.
template <typename T>
std::vector<LevelOf<T>> SpanningAllTimes(std::vector<LevelOf<T>> levels,
                                         const FrameSetting& setting) {
    if (levels.size() > 1) return levels;
    return {{levels[0].samples, setting.time1}, {levels[0].samples, setting.time2}};
}

// Reads the region of every entry of a dark or incident table sorted by
// time, none sharing its time with another, and returns its levels.
std::vector<Level> LoadLevels(std::vector<FrameEntry>* table, const FrameSetting& setting,
                              const Region& region) {
    std::vector<Level> levels;
    for (FrameEntry& entry : *table) {
        ReadFrame(entry, setting, region, &entry.samples);
        levels.push_back({entry.samples.data(), entry.time});
    }
    return SpanningAllTimes(std::move(levels), setting);
}

// Burst sums in large blocks: zero-filling fresh memory of small pages costs
// more than reading the frames.
using LevelBurst = BurstMeanOf<LargeAllocator<double>>;
using LevelMeans = LevelBurst::Samples;

// The same for a table with bursts: the entries of one time are averaged
// into one level, frame by frame as they are read. The means are kept in
// `means`, the levels point into them.
std::vector<MeanLevel> LoadMeanLevels(const std::vector<FrameEntry>& table,
                                      const FrameSetting& setting, const Region& region,
                                      std::vector<LevelMeans>* means) {
    const size_t pixels = region.width() * region.height();
    const size_t first = means->size();
    FrameSamples frame;
    std::vector<double> times;
    for (size_t k = 0; k < table.size();) {
        const double time = table[k].time;
        size_t end = k;
        while (end < table.size() && table[end].time == time) ++end;
        LevelBurst burst(pixels, end - k);
        for (; k < end; ++k) {
            ReadFrame(table[k], setting, region, &frame);
            burst.Add(frame.data());
        }
        means->push_back(burst.TakeMean());
        times.push_back(time);
    }
    std::vector<MeanLevel> levels;
    for (size_t l = 0; l < times.size(); ++l)
        levels.push_back({(*means)[first + l].data(), times[l]});
    return SpanningAllTimes(std::move(levels), setting);
}

// The values of a batch's projections from their frames, written in order.
template <typename T>
void WriteBatch(FILE* out, const char* xp_path, const FrameEntry* entries, size_t count,
                const FrameSamples* frames, const std::vector<LevelOf<T>>& darks,
                const std::vector<LevelOf<T>>& incidents, ProjectionBatch* batch) {
    BlendOf<T> dark[ProjectionBatch::kMost], incident[ProjectionBatch::kMost];
    for (size_t j = 0; j < count; ++j) {
        dark[j] = ChooseBlend(darks, entries[j].time);
        incident[j] = ChooseBlend(incidents, entries[j].time);
    }
    auto attenuate = [&](size_t j, size_t at, size_t n, double* values) {
        Attenuate(BlendOf<T>{dark[j].early + at, dark[j].late + at, dark[j].weight},
                  BlendOf<T>{incident[j].early + at, incident[j].late + at, incident[j].weight},
                  frames[j].data() + at, n, values);
    };
    if (!batch->Write(out, frames[0].size(), count, attenuate)) Abort(xp_path, kWriteErrorMessage);
}

// Streams one projection per transmitted entry, in table order, against
// levels of single frames or of burst means, `size` frames to a batch. A
// frame that cannot be read ends the tool after the projections before it
// are written.
template <typename T>
void WriteProjections(FILE* out, const char* xp_path, const std::vector<FrameEntry>& transmitted,
                      const std::vector<LevelOf<T>>& darks,
                      const std::vector<LevelOf<T>>& incidents, const FrameSetting& setting,
                      const Region& region, size_t size) {
    std::vector<FrameSamples> frames(size);
    ProjectionBatch batch;
    Progress progress("attenbuild", "projections", transmitted.size());
    for (size_t p0 = 0; p0 < transmitted.size(); p0 += size) {
        progress.Update(p0);
        const size_t wanted = std::min(size, transmitted.size() - p0);
        size_t count = 0;
        while (count < wanted &&
               TryReadFrame(transmitted[p0 + count], setting, region, &frames[count]))
            ++count;
        if (count > 0)
            WriteBatch(out, xp_path, transmitted.data() + p0, count, frames.data(), darks,
                       incidents, &batch);
        if (count < wanted) std::exit(1); // the failure's line is written
    }
}

// Creates the output and writes its header, once every level is ready.
FILE* CreateOutput(const char* xp_path, const Region& region, size_t projections) {
    FILE* out = OpenOutput(xp_path);
    if (!out) Abort(xp_path, "file not open.");
    if (!WriteXpHeader(out, static_cast<int>(region.width()), static_cast<int>(region.height()),
                       static_cast<int>(projections)))
        Abort(xp_path, kWriteErrorMessage);
    return out;
}

// Writes the stack against the levels: after the output is created, the
// projections, then the output closed.
template <typename T>
void WriteStack(const char* xp_path, const std::vector<FrameEntry>& transmitted,
                const std::vector<LevelOf<T>>& darks, const std::vector<LevelOf<T>>& incidents,
                const FrameSetting& setting, const Region& region) {
    FILE* out = CreateOutput(xp_path, region, transmitted.size());
    // 16-bit levels are light enough to stream one projection at a time.
    const size_t size = std::is_same_v<T, double> ? ProjectionBatch::kMost : 1;
    WriteProjections(out, xp_path, transmitted, darks, incidents, setting, region, size);
    if (!CloseOutput(out)) Abort(xp_path, kWriteErrorMessage);
}

// Reads the levels, then writes the stack: levels of single frames as
// 16-bit samples, the fastest path, unless a burst asks for means.
void BuildStack(std::vector<FrameEntry>* dark, std::vector<FrameEntry>* incident,
                const std::vector<FrameEntry>& transmitted, const FrameSetting& setting,
                const Region& region, const char* xp_path) {
    SortByTime(dark);
    SortByTime(incident);
    if (!HasBurst(*dark) && !HasBurst(*incident)) {
        const std::vector<Level> darks = LoadLevels(dark, setting, region);
        const std::vector<Level> incidents = LoadLevels(incident, setting, region);
        WriteStack(xp_path, transmitted, darks, incidents, setting, region);
        return;
    }
    std::vector<LevelMeans> means; // what the mean levels point into
    const std::vector<MeanLevel> darks = LoadMeanLevels(*dark, setting, region, &means);
    const std::vector<MeanLevel> incidents = LoadMeanLevels(*incident, setting, region, &means);
    WriteStack(xp_path, transmitted, darks, incidents, setting, region);
}

} // namespace

constexpr const char* kAbout =
    "Dark and incident correction of detector frames into attenuation projections.\n"
    "Reads three frame tables (dark, incident and transmitted frames: one \"path time\"\n"
    "line per HIS or TIFF file; path:N takes frame N of the file, path:* every frame)\n"
    "and writes ln((I - D)/(S - D)) for every pixel of the region, D and I\n"
    "interpolated in time (dark or incident frames of one time are averaged), one\n"
    "projection per transmitted frame, as an XP stack (- for standard output).\n"
    "Without table paths the three tables come on standard input, each ended by an\n"
    "empty line.\n"
    "example: attenbuild dark.tbl incident.tbl transmitted.tbl 0 100 scan.xp\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "attenbuild", kUsage, kAbout);
#if defined(__GLIBC__)
    // A TIFF frame is loaded row by row and released whole, frame after
    // frame: keep the freed memory for the next one instead of handing it
    // back to the system (and faulting it in again) every time.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
    const int args = argc - 1;
    if (args != 1 && args != 3 && args != 5 && args != 4 && args != 6 && args != 8) Error(kUsage);
    const bool named_tables = args % 2 == 0;
    const char* table_paths[3] = {"-", "-", "-"};
    if (named_tables) std::copy(argv + 1, argv + 4, table_paths);
    char** numbers = argv + (named_tables ? 4 : 1);
    const int number_count = args - 1 - (named_tables ? 3 : 0);
    const char* xp_path = argv[argc - 1];

    FrameSetting setting;
    std::vector<FrameEntry> dark = Check(table_paths[0], &setting);
    std::vector<FrameEntry> incident = Check(table_paths[1], &setting);
    std::vector<FrameEntry> transmitted = Check(table_paths[2], &setting);
    const Region region = ParseRegion(numbers, number_count, static_cast<uint64_t>(setting.Nh),
                                      static_cast<uint64_t>(setting.Nv));
    const std::vector<FrameEntry>* const tables[3] = {&dark, &incident, &transmitted};
    RefuseOutputAmongInputs(xp_path, table_paths, tables);

    BuildStack(&dark, &incident, transmitted, setting, region, xp_path);
    return 0;
}
