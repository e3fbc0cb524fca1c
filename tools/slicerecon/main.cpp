// slicerecon: reconstructs the slice of one detector row from its sinogram
// by filtered back-projection, at one rotation axis or at a series of trial
// axes.
//
//   slicerecon SG.bin degrees|@FILE axis OUT.bin
//   slicerecon SG.bin degrees|@FILE axis1 axis2 step OUT.xp
//
// SG.bin holds one projection per row, taken evenly from 0 to `degrees`
// with both ends included, or at the angles FILE lists, one a row in row
// order. The slice is W x W on the detector's pixel grid,
// centred on the axis (see recon/fbp.h for the geometry). The second form
// writes one slice per trial axis axis1, axis1 + step, ... <= axis2.
//
// The whole sinogram is read and filtered before the output is created, so
// a short sinogram leaves no output; slices are then written a band of rows
// at a time, and memory holds the filtered sinogram and one band.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/arrayfile.h"
#include "common/error.h"
#include "common/help.h"
#include "common/progress.h"
#include "common/stream.h"
#include "recon/fbp.h"

namespace {

constexpr const char* kUsage =
    "usage : slicerecon SG.bin degrees {axis OUT.bin}|{axis1 axis2 step OUT.xp}";
constexpr const char* kNoMemory = "memory allocation error.";

// The trial axes of the stack form: axis1 + k * step for k = 0 .. count - 1,
// the last not beyond axis2 (give or take a rounding of the quotient).
struct Axes {
    double first, step;
    int count;
};

Axes ParseAxes(int argc, char** argv) {
    if (argc == 5) {
        const double axis = ArgReal(argv[3]);
        if (!std::isfinite(axis)) Error("bad axis.");
        return {axis, 0, 1};
    }
    const double first = ArgReal(argv[3]), last = ArgReal(argv[4]), step = ArgReal(argv[5]);
    const double steps = (last - first) / step;
    const double count = std::floor(steps + 1e-9 * std::max(1.0, steps)) + 1;
    if (!std::isfinite(first) || !std::isfinite(last) || !(step > 0) || !(count >= 1) ||
        count > INT_MAX)
        Error("bad axis range.");
    return {first, step, static_cast<int>(count)};
}

// True if `line` holds nothing but white space.
bool IsBlank(const char* line) {
    return line[std::strspn(line, " \t\r\n\v\f")] == '\0';
}

// The one finite number a line holds, white space around it allowed.
bool ParseAngle(const char* line, double* angle) {
    char* end;
    *angle = std::strtod(line, &end);
    return end != line && IsBlank(end) && std::isfinite(*angle);
}

// Reads the angles of a file, one a line (blank lines are skipped); only
// the first `rows` are kept, the rest are counted. Ends the tool naming the
// file on one that cannot be read, a line that is not one finite number, or
// a count other than `rows`.
std::vector<double> ReadAngleFile(const char* path, int rows) {
    FILE* file = std::fopen(path, "r");
    if (!file) Abort(path, "file not found.");
    std::vector<double> angles;
    size_t count = 0, line_number = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, file)) {
        ++line_number;
        if (IsBlank(line)) continue;
        double angle;
        if (!ParseAngle(line, &angle)) {
            std::fclose(file);
            Abort(path, ("bad angle at line " + std::to_string(line_number) + ".").c_str());
        }
        if (count++ < static_cast<size_t>(rows)) angles.push_back(angle);
    }
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) Abort(path, "file read error.");
    if (count != static_cast<size_t>(rows))
        Abort(path, (std::to_string(count) + " angles for " + std::to_string(rows) + " rows.")
                        .c_str());
    return angles;
}

// The rows' angles: evenly spaced over `degrees`, or from the file an
// argument "@FILE" names.
SinogramAngles RowAngles(const char* argument, int rows) {
    if (argument[0] != '@') {
        const double degrees = ArgReal(argument);
        if (!std::isfinite(degrees)) Error("bad angle range.");
        return SinogramAngles::Even(rows, degrees);
    }
    SinogramAngles angles;
    if (!SinogramAngles::Recorded(ReadAngleFile(argument + 1, rows), &angles))
        Error("bad angle range.");
    return angles;
}

// Reads the sinogram two projections at a time, filtering each pair as it
// arrives. The first pair proves the width before the transform is sized
// for it; the result grows with the data, whatever the header claims, unless
// a regular file shows that all of it is there.
FilteredSinogram ReadFiltered(FILE* in, int width, SinogramAngles angles) {
    const int rows = angles.rows();
    SinogramFilter filter(width, std::move(angles));
    unsigned long long bytes;
    const bool all_there =
        BytesLeft(in, &bytes) && bytes / sizeof(double) / width >= static_cast<size_t>(rows);
    std::vector<double> pair;
    for (int i = 0; i < rows; i += 2) {
        const size_t want = static_cast<size_t>(width) * std::min(2, rows - i);
        if (ReadDoublesGrowing(in, pair, want) != want) Error("data read error.");
        for (size_t k = 0; k < want; ++k)
            if (!std::isfinite(pair[k])) Error("sinogram data not finite.");
        if (i == 0 && !filter.Prepare()) Error(kNoMemory);
        if (i == 0 && all_there) filter.Reserve(rows);
        filter.Add(pair.data(), want > static_cast<size_t>(width) ? pair.data() + width : nullptr);
    }
    return std::move(filter.result());
}

// Writes the slice at `axis` band by band: enough rows for about 256 KB.
void WriteSlice(FILE* out, const FilteredSinogram& sinogram, double axis,
                std::vector<double>& band) {
    const int width = sinogram.width;
    const int band_rows = std::max(1, static_cast<int>((size_t{1} << 15) / width));
    band.resize(static_cast<size_t>(std::min(band_rows, width)) * width);
    for (int y = 0; y < width; y += band_rows) {
        const int rows = std::min(band_rows, width - y);
        BackProjectRows(sinogram, axis, y, rows, band.data());
        if (!WriteDoubles(out, band.data(), static_cast<size_t>(rows) * width))
            Error(kWriteErrorMessage);
    }
}

} // namespace

constexpr const char* kAbout =
    "Filtered back-projection of one detector row: SG.bin holds its sinogram (a row\n"
    "per projection, evenly spaced from 0 to `degrees`, both ends included, or at\n"
    "the angles in degrees that FILE lists, one a line in row order). Writes\n"
    "the W x W slice centred on the axis (a detector column, halves and fractions\n"
    "allowed) as an array file, or one slice per trial axis axis1, axis1 + step, ...\n"
    "up to axis2 as an XP stack; values in attenuation per pixel.\n"
    "example: slicerecon sino.bin 180 135.5 slice.bin\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "slicerecon", kUsage, kAbout);
    if (argc != 5 && argc != 7) Error(kUsage);
    std::set_new_handler([] { Error(kNoMemory); });
    const char* input_path = argv[1];
    const char* output_path = argv[argc - 1];

    // A bad angle range is told before any file is opened.
    if (argv[2][0] != '@' && !std::isfinite(ArgReal(argv[2]))) Error("bad angle range.");
    const Axes axes = ParseAxes(argc, argv);

    FILE* in = OpenInput(input_path);
    if (!in) Error("file not found.");
    char header[2048];
    int size[2]; // columns, rows; anything after them is ignored
    if (!ReadHeaderLine(in, header, sizeof header) || ParseHeaderInts(header, size, 2) < 2 ||
        size[0] <= 0 || size[1] <= 0)
        Error("bad array size.");
    const int width = size[0], rows = size[1];
    if (IsSameFile(input_path, output_path)) Error(kSameFileMessage);

    const FilteredSinogram sinogram = ReadFiltered(in, width, RowAngles(argv[2], rows));
    CloseInput(in);

    FILE* out = OpenOutput(output_path);
    if (!out) Error("file not open.");
    const bool header_written = argc == 5 ? WriteArrayHeader(out, width, width)
                                          : WriteXpHeader(out, width, width, axes.count);
    if (!header_written) Error(kWriteErrorMessage);

    std::vector<double> band;
    Progress progress("slicerecon", "slices", static_cast<uint64_t>(axes.count));
    for (int k = 0; k < axes.count; ++k) {
        progress.Update(static_cast<uint64_t>(k));
        WriteSlice(out, sinogram, axes.first + k * axes.step, band);
    }

    if (!CloseOutput(out)) Error(kWriteErrorMessage);
    return 0;
}
