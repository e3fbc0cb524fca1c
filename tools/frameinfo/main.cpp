// frameinfo: walks the frames of a HIS file by the sizes their headers
// announce, printing each frame's width, height and image type, then the
// total bytes of the walked frames on standard error.
//
//   frameinfo HIS_file
//
// A named file is walked by seeking past comment and pixel blocks, so only
// the headers are read; standard input is read and discarded instead.
#include <cinttypes>
#include <cstdio>

#include "common/error.h"
#include "common/help.h"
#include "common/his.h"
#include "common/stream.h"

namespace {

void PrintFrame(void*, const HisHeader& header) {
    std::printf("%hd\t%hd\t%hd\n", static_cast<short>(header.width),
                static_cast<short>(header.height), static_cast<short>(header.image_type));
}

} // namespace

constexpr const char* kUsage = "usage : frameinfo HIS_file";
constexpr const char* kAbout =
    "Walks the frames of a HIS file and prints width, height and image type of each,\n"
    "then on standard error the total bytes of the frames walked.\n"
    "example: frameinfo proj_0000.his\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "frameinfo", kUsage, kAbout);
    if (argc != 2) Error(kUsage);
    const char* path = argv[1];
    if (IsSameFile(path, "-")) Error(kSameFileMessage);
    FILE* in = OpenInput(path);
    if (!in) Error("file not found.");

    uint64_t total;
    switch (WalkHisFrames(in, !IsStandardStream(path), PrintFrame, nullptr, &total)) {
    case HisWalkEnd::kDone:
        break;
    case HisWalkEnd::kBadHeader:
        Error("header read error.");
    case HisWalkEnd::kUnknownType:
        Error("unkonown file type.");
    }

    if (!CloseOutput(stdout)) Error(kWriteErrorMessage);
    std::fprintf(stderr, "%" PRIu64 "\n", total);
    CloseInput(in);
    return 0;
}
