#include "common/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Offsets of large files must fit: the build asks for 64-bit file offsets.
static_assert(sizeof(off_t) >= 8, "off_t must hold 64-bit file offsets");

FILE* OpenInput(const char* path, const char* mode) {
    return IsStandardStream(path) ? stdin : std::fopen(path, mode);
}

FILE* OpenOutput(const char* path, const char* mode) {
    return IsStandardStream(path) ? stdout : std::fopen(path, mode);
}

void UseLargeBlocks(FILE* stream) {
    std::setvbuf(stream, nullptr, _IONBF, 0);
#ifdef F_SETPIPE_SZ
    constexpr int kPipeBytes = 1 << 20; // what the kernel grants any process by default
    const int fd = fileno(stream);
    const int size = fcntl(fd, F_GETPIPE_SZ); // fails unless fd is a pipe
    if (size >= 0 && size < kPipeBytes) fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
#endif
}

void CloseInput(FILE* in) {
    if (in != stdin) std::fclose(in);
}

bool CloseOutput(FILE* out) {
    bool ok = std::fflush(out) == 0 && !std::ferror(out);
    if (out != stdout && std::fclose(out) != 0) ok = false;
    return ok;
}

bool BytesLeft(FILE* in, unsigned long long* bytes) {
    struct stat st;
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const off_t position = ftello(in);
    if (position < 0 || position > st.st_size) return false;
    *bytes = static_cast<unsigned long long>(st.st_size - position);
    return true;
}

namespace {

// The file behind a path, or behind the standard stream `fd` for a '-'
// path. A standard stream counts only when it is a regular file open for
// its direction: a terminal or a pipe may well be both standard input and
// output, and a descriptor that was closed at start may since name a file
// the tool opened itself.
bool StatOf(const char* path, int fd, int access, struct stat* st) {
    if (!IsStandardStream(path)) return stat(path, st) == 0;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int mode = flags & O_ACCMODE;
    return (mode == access || mode == O_RDWR) && fstat(fd, st) == 0 && S_ISREG(st->st_mode);
}

} // namespace

bool IsSameFile(const char* input_path, const char* output_path) {
    struct stat in, out;
    if (!StatOf(input_path, STDIN_FILENO, O_RDONLY, &in) ||
        !StatOf(output_path, STDOUT_FILENO, O_WRONLY, &out))
        return false;
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}
