/*
 * Writes messages to standard error, first clearing any progress line so the message starts on a
 * clean line. Error and Abort then exit with status 1; Warn and Report return.
 */
#include "common/error.h"

#include <cstdio>
#include <cstdlib>

#include "common/progress.h"

void Error(const char* message) {
    ClearProgressLine();
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::exit(1);
}

void Warn(const char* name, const char* message) {
    ClearProgressLine();
    std::fprintf(stderr, "%s : %s (warning).\n", name, message);
}

void Report(const char* name, const char* message) {
    ClearProgressLine();
    std::fprintf(stderr, "%s : %s\n", name, message);
}

// Uses Report for the text, so a fatal message and a reported one look the same.
void Abort(const char* name, const char* message) {
    Report(name, message);
    std::exit(1);
}
