#include "projection/pair.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/args.h"
#include "common/arrayfile.h"
#include "common/checked.h"
#include "common/error.h"
#include "common/stream.h"
#include "correlation/rmsd.h"

namespace {

constexpr const char* kNoImageMemory = "no allocatable memory for projection image.";
constexpr const char* kReadError = "projection image data read error.";
constexpr const char* kNotFinite = "projection image data not finite.";

// Reads a projection, rows in file order; `mirror` then turns each row
// right to left. Memory follows the data that arrives: the row table is
// made once the rows are there, never from the header's claim alone.
Projection ReadProjection(FILE* in, const char* path, size_t width, size_t height, bool mirror,
                          ShortFile short_file) {
    size_t count, pointer_bytes;
    if (!CheckedMul(width, height, &count) || !CheckedMul(height, sizeof(double*), &pointer_bytes))
        Error(kNoImageMemory);
    unsigned long long left;
    if (short_file == ShortFile::kReadError && BytesLeft(in, &left) &&
        left / sizeof(double) < count)
        AbortLine(path, kReadError);
    Projection p;
    switch (ReadSampleBlock(in, count, &p.block)) {
    case BlockRead::kOk:
        break;
    case BlockRead::kShort:
        AbortLine(path, kReadError);
    case BlockRead::kNoMemory:
        Error(kNoImageMemory);
    }
    p.rows = static_cast<const double**>(std::malloc(pointer_bytes));
    if (!p.rows) Error(kNoImageMemory);
    for (size_t i = 0; i < height; ++i) {
        double* row = p.block + i * width;
        if (mirror) std::reverse(row, row + width);
        p.rows[i] = row;
    }
    return p;
}

void FreeProjection(Projection p) {
    std::free(p.block);
    std::free(p.rows);
}

// A NaN or an infinity would spread through the transforms into every value
// of the map, so such data is refused in the rows that are compared.
void CheckFinite(const char* path, Projection p, size_t width, int y1, int y2) {
    for (int y = y1; y <= y2; ++y)
        for (size_t x = 0; x < width; ++x)
            if (!std::isfinite(p.rows[y][x])) AbortLine(path, kNotFinite);
}

// Rounding cannot make a deviation infinite or undefined; data whose
// squares overflow can. Such a map has no meaningful least value.
void CheckMapFinite(const double* map, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(map[i])) Error("projection image data too large.");
}

} // namespace

void AbortLine(const char* path, const char* message) {
    char line[2048];
    const size_t room = sizeof line - 1 - std::strlen(" : ") - std::strlen(message);
    const int keep = static_cast<int>(std::min(std::strlen(path), room));
    std::snprintf(line, sizeof line, "%.*s : %s", keep, path, message);
    Error(line);
}

ProjectionPair ReadProjectionPair(const char* path0, const char* path180,
                                  const char* const* row_args, ShortFile short_file) {
    FILE* in0 = OpenInput(path0);
    if (!in0) AbortLine(path0, "projection image file not found.");
    FILE* in180 = OpenInput(path180);
    if (!in180) AbortLine(path180, "projection image file not found.");

    char header[2048];
    int size[3];
    const int numbers =
        ReadHeaderLine(in0, header, sizeof header) ? ParseHeaderInts(header, size, 3) : 0;
    if (numbers < 2 || size[0] <= 0 || size[1] <= 0) AbortLine(path0, "bad projection image size.");
    ProjectionPair pair{size[0], size[1], 0, size[1] - 1, {}, {}};
    const int width = pair.width, height = pair.height;

    if (row_args) {
        pair.y1 = ArgInt(row_args[0]);
        if (pair.y1 < 0) Error("bad slice range.");
        pair.y2 = ArgInt(row_args[1]);
        if (pair.y2 >= height || pair.y1 > pair.y2) Error("bad slice range.");
    }

    pair.p0 = ReadProjection(in0, path0, width, height, false, short_file);
    CheckFinite(path0, pair.p0, width, pair.y1, pair.y2);
    // Both stacks on one stream: skip the rest of the first to reach the
    // header of the second.
    if (IsStandardStream(path0) && IsStandardStream(path180) && numbers == 3)
        for (int n = 1; n < size[2]; ++n)
            if (!SkipDoubles(in0, uint64_t{static_cast<uint32_t>(width)} * uint32_t(height)))
                AbortLine(path0, kReadError);
    CloseInput(in0);

    int size180[2];
    if (!ReadHeaderLine(in180, header, sizeof header) || ParseHeaderInts(header, size180, 2) < 2 ||
        size180[0] != width || size180[1] != height)
        AbortLine(path180, "projection image size not match.");
    pair.p180 = ReadProjection(in180, path180, width, height, true, short_file);
    CheckFinite(path180, pair.p180, width, pair.y1, pair.y2);
    CloseInput(in180);
    return pair;
}

void FreeProjectionPair(ProjectionPair* pair) {
    FreeProjection(pair->p180);
    FreeProjection(pair->p0);
}

void PairWindow(const ProjectionPair& pair, double rx, double ry, int* dx, int* dy) {
    const int rows = pair.y2 - pair.y1 + 1;
    *dx = std::min(static_cast<int>(rx * pair.width), pair.width - 1);
    *dy = std::min(static_cast<int>(ry * rows), rows - 1);
}

double* PairDeviationMap(const ProjectionPair& pair, int dx, int dy) {
    const int rows = pair.y2 - pair.y1 + 1;
    double* map = RMSD(pair.width, rows, pair.p0.rows + pair.y1, pair.width, rows,
                       pair.p180.rows + pair.y1, -dx, -dy, dx, dy);
    if (!map) Error("no allocatable memory for RMSD calculation.");
    CheckMapFinite(map, static_cast<size_t>(2 * dx + 1) * static_cast<size_t>(2 * dy + 1));
    return map;
}
