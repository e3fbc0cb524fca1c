#include "common/stream.h"

#include <sys/stat.h>

FILE* OpenInput(const char* path, const char* mode) {
    return IsStandardStream(path) ? stdin : std::fopen(path, mode);
}

FILE* OpenOutput(const char* path, const char* mode) {
    return IsStandardStream(path) ? stdout : std::fopen(path, mode);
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

bool IsSameFile(const char* input_path, const char* output_path) {
    if (IsStandardStream(input_path) || IsStandardStream(output_path)) return false;
    struct stat in, out;
    if (stat(input_path, &in) != 0 || stat(output_path, &out) != 0) return false;
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}
