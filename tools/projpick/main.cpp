// projpick: copies projection k (from 0) of an XP stack into an array file,
// for instance the 0 and 180-degree pair axisfind and axisfit compare.
//
//   projpick STACK.xp k OUT.bin
//
// Samples pass through bit for bit. The projection is read whole before the
// output is created, so a stack too short for it leaves no output; after it
// the rest of a stream is read and dropped, so that projpick may end a pipe
// without cutting off the program that feeds it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/args.h"
#include "common/arrayfile.h"
#include "common/checked.h"
#include "common/error.h"
#include "common/help.h"
#include "common/stream.h"

namespace {

constexpr const char* kUsage = "usage : projpick STACK.xp k OUT.bin";
constexpr const char* kReadError = "projection data read error.";

// Reads and drops what is left of a stream; a regular file is left alone.
void DrainStream(FILE* in) {
    unsigned long long bytes;
    if (BytesLeft(in, &bytes)) return;
    static char scrap[1 << 16];
    while (std::fread(scrap, 1, sizeof scrap, in) == sizeof scrap) {
    }
}

} // namespace

constexpr const char* kAbout =
    "Copies projection k (from 0) of an XP stack into the array file OUT.bin, for\n"
    "instance the 0 and 180-degree projections axisfind and axisfit compare.\n"
    "An array file counts as a stack of one projection. - for either stream; the\n"
    "rest of an input stream is read and ignored after the projection.\n"
    "example: projpick scan.xp 180 p180.bin\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "projpick", kUsage, kAbout);
    if (argc != 4) Error(kUsage);
    const char* input_path = argv[1];
    const char* output_path = argv[3];

    FILE* in = OpenInput(input_path);
    if (!in) Error("file not found.");

    int size[3] = {0, 0, 1}; // an array file is a stack of one projection
    if (!ReadStackHeader(in, size, 2)) Error("bad projection data size.");
    size_t samples, bytes;
    if (!CheckedMul<size_t>(size[0], size[1], &samples) ||
        !CheckedMul(samples, sizeof(double), &bytes))
        Error("bad projection data size.");

    const int k = ArgInt(argv[2]);
    if (k < 0 || k >= size[2]) Error("bad projection number.");
    if (IsSameFile(input_path, output_path)) Error(kSameFileMessage);

    // The projections before k are skipped one at a time: their total may
    // exceed any integer, the stream ends long before.
    for (int p = 0; p < k; ++p)
        if (!SkipDoubles(in, samples)) Error(kReadError);
    double* projection = nullptr;
    switch (ReadSampleBlock(in, samples, &projection)) {
    case BlockRead::kOk:
        break;
    case BlockRead::kShort:
        Error(kReadError);
    case BlockRead::kNoMemory:
        Error("memory allocation error.");
    }
    DrainStream(in);
    CloseInput(in);

    FILE* out = OpenOutput(output_path);
    if (!out) Error("file not open.");
    if (!WriteArrayHeader(out, size[0], size[1]) || !WriteDoubles(out, projection, samples) ||
        !CloseOutput(out))
        Error(kWriteErrorMessage);
    std::free(projection);
    return 0;
}
