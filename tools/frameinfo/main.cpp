// frameinfo: walks the frames of a HIS file by the sizes their headers
// announce, printing each frame's width, height and image type, then the
// total bytes of the walked frames on standard error. A named TIFF file is
// listed the same way: each image's width, height and bits per sample, then
// the bytes its parts reach.
//
//   frameinfo HIS_file
//
// A named HIS file is walked by seeking past comment and pixel blocks, so
// only the headers are read; standard input is read and discarded instead.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/error.h"
#include "common/help.h"
#include "common/his.h"
#include "common/stream.h"
#include "tiff/tiff.h"

namespace {

void PrintFrame(void*, const HisHeader& header) {
    std::printf("%hd\t%hd\t%hd\n", static_cast<short>(header.width),
                static_cast<short>(header.height), static_cast<short>(header.image_type));
}

void PrintImage(void*, const TiffImage& image) {
    std::printf("%" PRIu32 "\t%" PRIu32 "\t%" PRIu32 "\n", image.width, image.height,
                image.bits_per_sample);
}

// True if `in` is a regular file that starts as a TIFF file does (BigTIFF
// included, which the TIFF reader then refuses by name); the position is
// put back to the start. Streams and other files that cannot seek are taken
// as HIS files, whose walk reads them front to back.
bool IsTiffFile(FILE* in) {
    struct stat st;
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char start[4] = {};
    const size_t got = std::fread(start, 1, sizeof start, in);
    std::rewind(in);
    if (got != sizeof start) return false;
    for (const char* signature : {"II*\0", "MM\0*", "II+\0", "MM\0+"})
        if (std::memcmp(start, signature, 4) == 0) return true;
    return false;
}

uint64_t WalkHis(FILE* in, bool can_seek) {
    uint64_t total;
    switch (WalkHisFrames(in, can_seek, PrintFrame, nullptr, &total)) {
    case HisWalkEnd::kDone:
        break;
    case HisWalkEnd::kBadHeader:
        Error("header read error.");
    case HisWalkEnd::kUnknownType:
        Error("unkonown file type.");
    }
    return total;
}

} // namespace

constexpr const char* kUsage = "usage : frameinfo HIS_file";
constexpr const char* kAbout =
    "Walks the frames of a HIS file and prints width, height and image type of each,\n"
    "then on standard error the total bytes of the frames walked. Of a TIFF file it\n"
    "lists the images: width, height and bits per sample, then the bytes they reach.\n"
    "example: frameinfo proj_0000.his\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "frameinfo", kUsage, kAbout);
    if (argc != 2) Error(kUsage);
    const char* path = argv[1];
    if (IsSameFile(path, "-")) Error(kSameFileMessage);
    FILE* in = OpenInput(path);
    if (!in) Error("file not found.");

    const bool named = !IsStandardStream(path);
    uint64_t total;
    if (named && IsTiffFile(in)) {
        CloseInput(in);
        total = ListTiffImages(path, PrintImage, nullptr);
    } else {
        total = WalkHis(in, named);
        CloseInput(in);
    }

    if (!CloseOutput(stdout)) Error(kWriteErrorMessage);
    std::fprintf(stderr, "%" PRIu64 "\n", total);
    return 0;
}
