#include "common/error.h"

#include <cstdio>
#include <cstdlib>

void Error(const char* message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::exit(1);
}

void Warn(const char* name, const char* message) {
    std::fprintf(stderr, "%s : %s (warning).\n", name, message);
}

void Abort(const char* name, const char* message) {
    std::fprintf(stderr, "%s : ", name);
    Error(message);
}
