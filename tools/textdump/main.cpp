// textdump: prints an array file as text on standard output: the sizes
// "C\tR", then every value on a line of its own in a printf format.
//
//   textdump binaryArray {format}
//
// The format must hold exactly one conversion of a double; the default
// "%lf" is produced by a fast exact formatter, others by printf itself.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/arrayfile.h"
#include "common/error.h"
#include "common/help.h"
#include "common/numtext.h"
#include "common/stream.h"

namespace {

// Formats values into a text block and writes it out when nearly full.
class TextOut {
  public:
    explicit TextOut(const char* format)
        : format_(format), fast_(!std::strcmp(format, "%lf") || !std::strcmp(format, "%f")),
          text_(1 << 20) {}

    void Print(const double* values, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (!fast_) {
                if (std::printf(format_, values[i]) < 0 || std::putchar('\n') == EOF)
                    Error(kWriteErrorMessage);
                continue;
            }
            if (text_.size() - used_ < kFixed6TextMax + 1) Flush();
            char* end = PrintFixed6(values[i], text_.data() + used_);
            *end++ = '\n';
            used_ = end - text_.data();
        }
    }

    void Flush() {
        if (used_ && std::fwrite(text_.data(), 1, used_, stdout) != used_)
            Error(kWriteErrorMessage);
        used_ = 0;
    }

  private:
    const char* format_;
    bool fast_;
    std::vector<char> text_;
    size_t used_ = 0;
};

} // namespace

constexpr const char* kUsage = "usage : textdump binaryArray {format}";
constexpr const char* kAbout =
    "Prints an array file as text: \"columns<TAB>rows\", then every value on a line\n"
    "of its own, in the printf format given (one floating-point conversion; %lf by\n"
    "default, which textpack reads back).\n"
    "example: textdump sino.bin %g\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "textdump", kUsage, kAbout);
    if (argc != 2 && argc != 3) Error(kUsage);

    if (IsSameFile(argv[1], "-")) Error(kSameFileMessage);
    FILE* in = OpenInput(argv[1]);
    if (!in) Error("file not found.");

    const char* format = argc == 3 ? argv[2] : "%lf";
    if (!IsDoubleFormat(format)) Error("bad format.");

    char header[512];
    int size[2];
    if (!ReadHeaderLine(in, header, sizeof header) || ParseHeaderInts(header, size, 2) < 2)
        Error("bad array size.");
    if (std::printf("%d\t%d\n", size[0], size[1]) < 0) Error(kWriteErrorMessage);

    // Values are read in blocks; those of a short block are printed before
    // the error, as reading them one by one would.
    uint64_t remaining = size[0] > 0 && size[1] > 0 ? uint64_t(size[0]) * uint64_t(size[1]) : 0;
    std::vector<double> block(remaining < (1 << 16) ? remaining : 1 << 16);
    TextOut text(format);
    while (remaining > 0) {
        size_t want = remaining < block.size() ? remaining : block.size();
        size_t got = ReadDoubles(in, block.data(), want);
        text.Print(block.data(), got);
        if (got < want) {
            text.Flush();
            Error("data read error.");
        }
        remaining -= got;
    }
    text.Flush();

    if (!CloseOutput(stdout)) Error(kWriteErrorMessage);
    CloseInput(in);
    return 0;
}
