// --help and --version, the same for every program of the suite.
#pragma once

// With "--help", "-h" or "--version" as the only argument, prints to
// standard output the usage line and `about` (a few lines on what the
// program does and an example), or "NAME (ctprep) VERSION", and exits with
// status 0 before any data is touched. Otherwise it returns: these words
// are taken as help even by the programs whose single argument could be a
// '-' stream, since no one names standard input "--help".
void AnswerHelpOrVersion(int argc, char** argv, const char* name, const char* usage,
                         const char* about);
