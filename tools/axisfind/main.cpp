// axisfind: finds the centre of rotation of a scan from the projections
// taken at 0 and 180 degrees. The 180-degree projection is mirrored left to
// right; the root-mean-square deviation between the two is mapped over a
// window of shifts, and the shift of least deviation gives the axis.
//
//   axisfind 0.bin 180.bin {y1 y2} Rx Ry {RMSD.txt}
//
// Rx and Ry set the window as fractions of the width and of the rows used;
// y1 .. y2 selects detector rows; RMSD.txt receives the whole map.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/args.h"
#include "common/arrayfile.h"
#include "common/checked.h"
#include "common/error.h"
#include "common/help.h"
#include "common/stream.h"
#include "correlation/rmsd.h"

namespace {

constexpr const char* kUsage = "usage : axisfind 0.bin 180.bin {y1 y2} Rx Ry {RMSD.txt}";
constexpr const char* kNoImageMemory = "no allocatable memory for projection image.";
constexpr const char* kReadError = "projection image data read error.";
constexpr const char* kNotFinite = "projection image data not finite.";

// Ends with "path : message", composed in a line of 2048 bytes; an overlong
// path is cut so that the message always stays whole.
[[noreturn]] void AbortLine(const char* path, const char* message) {
    char line[2048];
    const size_t room = sizeof line - 1 - std::strlen(" : ") - std::strlen(message);
    const int keep = static_cast<int>(std::min(std::strlen(path), room));
    std::snprintf(line, sizeof line, "%.*s : %s", keep, path, message);
    Error(line);
}

// A ratio must lie strictly between 0 and 1; NaN fails both comparisons.
bool IsRatio(double r) {
    return r > 0 && r < 1;
}

// One projection held whole: a block of height rows of width doubles, and
// the table of its rows.
struct Projection {
    double* block;
    const double** rows;
};

// Reads a projection, rows in file order; `mirror` then turns each row
// right to left. Memory follows the data that arrives: the row table is
// made once the rows are there, never from the header's claim alone.
Projection ReadProjection(FILE* in, const char* path, size_t width, size_t height, bool mirror) {
    size_t count, pointer_bytes;
    if (!CheckedMul(width, height, &count) || !CheckedMul(height, sizeof(double*), &pointer_bytes))
        Error(kNoImageMemory);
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

// Walks the map in scan order (sy outside) for its first strict minimum,
// printing each value to the table, when there is one, once compared.
void FindLeast(const double* map, int dx, int dy, FILE* table, const char* table_path, int* best_x,
               int* best_y) {
    *best_x = -dx;
    *best_y = -dy;
    double least = *map;
    for (int sy = -dy; sy <= dy; ++sy) {
        for (int sx = -dx; sx <= dx; ++sx, ++map) {
            if (*map < least) {
                least = *map;
                *best_x = sx;
                *best_y = sy;
            }
            if (table && std::fprintf(table, "%d\t%d\t%lf\n", sx, sy, *map) < 0)
                AbortLine(table_path, kWriteErrorMessage);
        }
    }
}

} // namespace

constexpr const char* kAbout =
    "Centre of rotation from the 0- and 180-degree projections: the 180-degree one\n"
    "is mirrored and the RMS deviation mapped over shifts up to Rx of the width and\n"
    "Ry of the rows either way. Prints the axis columns searched and the axis found,\n"
    "then the vertical window and the vertical shift found.\n"
    "example: axisfind p000.xp p180.xp 0.25 0.1 deviation.txt\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "axisfind", kUsage, kAbout);
    if (argc < 5 || argc > 8) Error(kUsage);
    const bool rows_given = argc >= 7;
    const char* path0 = argv[1];
    const char* path180 = argv[2];
    const char* table_path = argc == 6 || argc == 8 ? argv[argc - 1] : nullptr;

    const double rx = ArgReal(argv[rows_given ? 5 : 3]);
    const double ry = ArgReal(argv[rows_given ? 6 : 4]);
    if (!IsRatio(rx) || !IsRatio(ry)) Error("bad distance ratio.");

    for (const char* output : {table_path, "-"})
        if (output && (IsSameFile(path0, output) || IsSameFile(path180, output)))
            Error(kSameFileMessage);

    FILE* in0 = OpenInput(path0);
    if (!in0) AbortLine(path0, "projection image file not found.");
    FILE* in180 = OpenInput(path180);
    if (!in180) AbortLine(path180, "projection image file not found.");

    char header[2048];
    int size[3];
    const int numbers =
        ReadHeaderLine(in0, header, sizeof header) ? ParseHeaderInts(header, size, 3) : 0;
    if (numbers < 2 || size[0] <= 0 || size[1] <= 0) AbortLine(path0, "bad projection image size.");
    const int width = size[0], height = size[1];

    int y1 = 0, y2 = height - 1;
    if (rows_given) {
        y1 = ArgInt(argv[3]);
        if (y1 < 0) Error("bad slice range.");
        y2 = ArgInt(argv[4]);
        if (y2 >= height || y1 > y2) Error("bad slice range.");
    }

    Projection p0 = ReadProjection(in0, path0, width, height, false);
    CheckFinite(path0, p0, width, y1, y2);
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
    Projection p180 = ReadProjection(in180, path180, width, height, true);
    CheckFinite(path180, p180, width, y1, y2);
    CloseInput(in180);

    // The window: Rx < 1 keeps dx below the width, Ry < 1 dy below the rows.
    const int rows = y2 - y1 + 1;
    const int dx = std::min(static_cast<int>(rx * width), width - 1);
    const int dy = std::min(static_cast<int>(ry * rows), rows - 1);
    double* map = RMSD(width, rows, p0.rows + y1, width, rows, p180.rows + y1, -dx, -dy, dx, dy);
    if (!map) Error("no allocatable memory for RMSD calculation.");
    CheckMapFinite(map, static_cast<size_t>(2 * dx + 1) * static_cast<size_t>(2 * dy + 1));

    FILE* table = nullptr;
    if (table_path) {
        table = OpenOutput(table_path, "w");
        if (!table) AbortLine(table_path, "file not open.");
    }

    int best_x, best_y;
    FindLeast(map, dx, dy, table, table_path, &best_x, &best_y);
    if (table && !CloseOutput(table)) AbortLine(table_path, kWriteErrorMessage);

    std::free(map);
    FreeProjection(p180);
    FreeProjection(p0);

    // Shift s puts the axis at column (W - 1 + s) / 2 of the 0-degree projection.
    const double last = width - 1.0;
    std::printf("%lg\t%lg\t%lg\n%d\t%d\t%d\n", (last - dx) / 2, (last + dx) / 2,
                (last + best_x) / 2, -dy, dy, best_y);
    if (!CloseOutput(stdout)) Error(kWriteErrorMessage);
    return 0;
}
