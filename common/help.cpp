/*
 * Answers a lone help or version word by printing and exiting with status 0; any other argument
 * list returns untouched.
 */
#include "common/help.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/error.h"
#include "common/stream.h"

#ifndef SUITE_VERSION
#error "SUITE_VERSION must give the suite's version"
#endif

void AnswerHelpOrVersion(int argc, char** argv, const char* name, const char* usage,
                         const char* about) {
    if (argc != 2) return;
    const char* word = argv[1];
    if (std::strcmp(word, "--version") == 0) {
        std::printf("%s (ctprep) %s\n", name, SUITE_VERSION);
    } else if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
        std::printf("%s\n%s", usage, about);
    } else {
        return;
    }
    // A failed close of standard output goes to Error instead of a silent exit 0.
    if (!CloseOutput(stdout)) Error(kWriteErrorMessage);
    std::exit(0);
}
