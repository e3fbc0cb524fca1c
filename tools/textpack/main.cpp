// textpack: reads an array written as text on standard input, the sizes C
// and R and then R x C numbers separated by any whitespace, and writes it as
// an array file.
//
//   textpack binaryArray
//
// Numbers are read as scanf("%d") and scanf("%lf") read them; the output is
// created first and keeps the values converted before a failure.
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "common/arrayfile.h"
#include "common/error.h"
#include "common/help.h"
#include "common/numtext.h"
#include "common/stream.h"

namespace {

void WriteBlock(FILE* out, const std::vector<double>& block, size_t count) {
    if (!WriteDoubles(out, block.data(), count)) Error(kWriteErrorMessage);
}

} // namespace

constexpr const char* kUsage = "usage : textpack binaryArray";
constexpr const char* kAbout =
    "Reads an array as text on standard input (columns, rows, then the values row by\n"
    "row, separated by any whitespace) and writes it as an array file.\n"
    "example: echo \"2 1 0.5 -3\" | textpack a.bin\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "textpack", kUsage, kAbout);
    if (argc != 2) Error(kUsage);

    if (IsSameFile("-", argv[1])) Error(kSameFileMessage);
    FILE* out = OpenOutput(argv[1]);
    if (!out) Error("file not stored.");

    TextScanner text(STDIN_FILENO);
    int columns, rows;
    if (!text.ScanInt(&columns) || !text.ScanInt(&rows)) Error("bad array size.");
    if (!WriteArrayHeader(out, columns, rows)) Error(kWriteErrorMessage);

    uint64_t remaining = columns > 0 && rows > 0 ? uint64_t(columns) * uint64_t(rows) : 0;
    std::vector<double> block(remaining < (1 << 16) ? remaining : 1 << 16);
    size_t filled = 0;
    for (; remaining > 0; --remaining) {
        if (!text.ScanDouble(&block[filled])) {
            WriteBlock(out, block, filled);
            Error("data read error.");
        }
        if (++filled == block.size()) {
            WriteBlock(out, block, filled);
            filled = 0;
        }
    }
    WriteBlock(out, block, filled);

    if (!CloseOutput(out)) Error(kWriteErrorMessage);
    return 0;
}
