// Helpers for end-to-end tests: run a tool of the suite as a user would,
// with a given standard input, and capture standard output, standard error
// and the exit status; build XP and array files byte by byte.
#pragma once

#include <string>
#include <vector>

// UNDER_ASAN is defined when the tests are built with AddressSanitizer, whose
// shadow memory makes peak sizes and address-space limits meaningless.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif

namespace harness {

struct Result {
    int status = -1;  // exit status, or 128 + signal number if killed
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error, byte for byte
    long peak_kb = 0; // largest resident size of the process run, in KiB
};

// Every run is killed (status 128 + SIGALRM) after this many seconds.
inline constexpr unsigned kTimeLimitSeconds = 300;

// Path of a built tool, e.g. ToolPath("slicepick").
std::string ToolPath(const std::string& tool);

// Runs `tool` with `args`, feeding `input` on standard input.
Result RunTool(const std::string& tool, const std::vector<std::string>& args,
               const std::string& input = "");

// Runs a shell command line (/bin/sh -c) with the tools' folder first on
// PATH and the working directory `dir` (if not empty).
Result Shell(const std::string& command, const std::string& dir = "");

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Little-endian bytes of doubles, and back.
std::string DoubleBytes(const std::vector<double>& values);
std::vector<double> BytesToDoubles(const std::string& bytes);

// A whole XP file ("W\tH\tN\n" + samples) and a whole array file ("C\tR\n" + samples).
std::string XpFile(int width, int height, int count, const std::vector<double>& samples);
std::string ArrayFile(int columns, int rows, const std::vector<double>& samples);

} // namespace harness
