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
#include <cstdio>
#include <cstdlib>

#include "common/args.h"
#include "common/error.h"
#include "common/help.h"
#include "common/stream.h"
#include "projection/pair.h"

namespace {

constexpr const char* kUsage = "usage : axisfind 0.bin 180.bin {y1 y2} Rx Ry {RMSD.txt}";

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

    ProjectionPair pair = ReadProjectionPair(path0, path180, rows_given ? argv + 3 : nullptr);
    int dx, dy;
    PairWindow(pair, rx, ry, &dx, &dy);
    double* map = PairDeviationMap(pair, dx, dy);

    FILE* table = nullptr;
    if (table_path) {
        table = OpenOutput(table_path, "w");
        if (!table) AbortLine(table_path, "file not open.");
    }

    int best_x, best_y;
    FindLeast(map, dx, dy, table, table_path, &best_x, &best_y);
    if (table && !CloseOutput(table)) AbortLine(table_path, kWriteErrorMessage);

    std::free(map);
    FreeProjectionPair(&pair);

    // Shift s puts the axis at column (W - 1 + s) / 2 of the 0-degree projection.
    const double last = pair.width - 1.0;
    std::printf("%lg\t%lg\t%lg\n%d\t%d\t%d\n", (last - dx) / 2, (last + dx) / 2,
                (last + best_x) / 2, -dy, dy, best_y);
    if (!CloseOutput(stdout)) Error(kWriteErrorMessage);
    return 0;
}
