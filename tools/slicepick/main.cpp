// slicepick: copies detector row `slice` of every projection of an XP stack
// into an array file, one row per projection: the sinogram of that row.
//
//   slicepick XP.bin slice SG.bin
//
// Samples pass through bit for bit. The stack is streamed in blocks, so
// memory is constant; a short stack leaves the rows copied so far behind.
#include <algorithm>
#include <vector>

#include "common/args.h"
#include "common/arrayfile.h"
#include "common/checked.h"
#include "common/error.h"
#include "common/help.h"
#include "common/stream.h"

constexpr const char* kUsage = "usage : slicepick XP.bin slice SG.bin";
constexpr const char* kAbout =
    "Copies detector row `slice` (from 0) of every projection of an XP stack into\n"
    "the array file SG.bin: the sinogram of that row, a row per projection.\n"
    "example: slicepick scan.xp 100 sino100.bin\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "slicepick", kUsage, kAbout);
    if (argc != 4) Error(kUsage);
    const char* input_path = argv[1];
    const char* output_path = argv[3];

    FILE* in = OpenInput(input_path);
    if (!in) Error("file not found.");

    int size[3];
    if (!ReadStackHeader(in, size, 3)) Error("bad projection data size.");
    const size_t width = size[0], height = size[1], count = size[2];
    size_t projection_samples;
    if (!CheckedMul(width, height, &projection_samples)) Error("bad projection data size.");

    const int slice = ArgInt(argv[2]);
    if (slice < 0 || static_cast<size_t>(slice) >= height) Error("bad slice number.");

    if (IsSameFile(input_path, output_path)) Error(kSameFileMessage);
    FILE* out = OpenOutput(output_path);
    if (!out) Error("file not open.");
    if (!WriteArrayHeader(out, size[0], size[2])) Error(kWriteErrorMessage);

    // The stack is read in blocks; position counts the samples of the
    // current projection consumed so far, so a short read still copies the
    // part of the slice row that arrived before it.
    const size_t row_begin = slice * width, row_end = row_begin + width;
    std::vector<double> block(size_t{1} << 16);
    for (size_t p = 0; p < count; ++p) {
        for (size_t position = 0; position < projection_samples;) {
            size_t want = std::min(block.size(), projection_samples - position);
            size_t got = ReadDoubles(in, block.data(), want);
            size_t lo = std::max(position, row_begin), hi = std::min(position + got, row_end);
            if (lo < hi && !WriteDoubles(out, block.data() + (lo - position), hi - lo))
                Error(kWriteErrorMessage);
            if (got < want) Error("projection data read error.");
            position += got;
        }
    }

    if (!CloseOutput(out)) Error(kWriteErrorMessage);
    CloseInput(in);
    return 0;
}
