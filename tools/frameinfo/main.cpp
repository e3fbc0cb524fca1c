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
#include <sys/types.h>

#include "common/error.h"
#include "common/his.h"
#include "common/stream.h"

namespace {

// Reads and drops up to `count` bytes; stops early at the end of the data,
// which leaves the stream's end-of-file indicator set.
void DiscardBytes(FILE* in, uint64_t count) {
    static unsigned char scrap[1 << 16];
    while (count > 0) {
        size_t want = count < sizeof scrap ? static_cast<size_t>(count) : sizeof scrap;
        size_t got = std::fread(scrap, 1, want, in);
        if (got < want) return;
        count -= got;
    }
}

// Moves forward past `count` bytes: a seek on a named file (which may go
// beyond its end), reading and dropping where seeking is impossible.
void SkipBytes(FILE* in, uint64_t count, bool can_seek) {
    if (can_seek && fseeko(in, static_cast<off_t>(count), SEEK_CUR) == 0) return;
    DiscardBytes(in, count);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) Error("usage : frameinfo HIS_file");
    const char* path = argv[1];
    FILE* in = OpenInput(path);
    if (!in) Error("file not found.");
    const bool can_seek = !IsStandardStream(path);

    // left counts the frames still to come in the current group; more is
    // the continuation mark of the group's opening header. left is 64-bit so
    // a frameCount of 0 or below keeps counting down without wrapping.
    uint64_t total = 0;
    int64_t left = 0;
    uint16_t more = 1;
    while (!std::feof(in) && (left != 0 || more != 0)) {
        unsigned char bytes[kHisHeaderBytes];
        if (std::fread(bytes, 1, kHisHeaderBytes, in) != kHisHeaderBytes || !HisMagicOk(bytes))
            Error("header read error.");
        const HisHeader header = DecodeHisHeader(bytes);
        std::printf("%hd\t%hd\t%hd\n", static_cast<short>(header.width),
                    static_cast<short>(header.height), static_cast<short>(header.image_type));
        const uint64_t frame_bytes = HisFrameBytes(header);
        if (frame_bytes == 0) Error("unkonown file type.");
        total += frame_bytes;
        SkipBytes(in, frame_bytes - kHisHeaderBytes, can_seek);
        if (left == 0) {
            left = header.frame_count;
            more = header.more_frames;
        }
        --left;
    }

    if (!CloseOutput(stdout)) Error(kWriteErrorMessage);
    std::fprintf(stderr, "%" PRIu64 "\n", total);
    CloseInput(in);
    return 0;
}
