/*
 * Runs the suite's built tools in a forked child and gives back their exit status, outputs and
 * peak memory, plus byte helpers for building their inputs. RunTool and Shell build an argument
 * list and hand it to Spawn, which routes standard input, output and error through files in its
 * own TempDir. TOOL_BIN_DIR, fixed at build time, gives both the tool paths and the front of PATH
 * for shell commands.
 */
#include "tests/support/harness.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef TOOL_BIN_DIR
#error "TOOL_BIN_DIR must name the folder of the built tools"
#endif

namespace harness {

namespace {

// Standard input and the two outputs go through temporary files, so that a
// tool writing gigabytes or reading nothing can never dead-lock the test.
Result Spawn(const std::vector<std::string>& argv, const std::string& input,
             const std::string& dir) {
    // The in, out and err files are removed when io goes out of scope, after out and err have been
    // read into the result.
    TempDir io;
    WriteFile(io / "in", input);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open((io / "in").c_str(), O_RDONLY);
        int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Status 126 marks a child that could not set up its files or working directory, and 127
        // one whose execv failed, so neither passes for the tool's own exit.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        // A tool that hangs is killed (SIGALRM) instead of hanging the test.
        alarm(kTimeLimitSeconds);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int wstatus = 0;
    struct rusage usage = {};
    // wait4 is retried until it reaps the child, so an interrupted wait loses neither the status
    // nor the resource usage.
    while (wait4(pid, &wstatus, 0, &usage) < 0) {
    }
    Result r;
    r.peak_kb = usage.ru_maxrss;
    // A child killed by SIGKILL (9) gives 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = ReadFile(io / "out");
    r.err = ReadFile(io / "err");
    return r;
}

} // namespace

std::string ToolPath(const std::string& tool) {
    return std::string(TOOL_BIN_DIR) + "/" + tool;
}

Result RunTool(const std::string& tool, const std::vector<std::string>& args,
               const std::string& input) {
    std::vector<std::string> argv{ToolPath(tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, input, "");
}

Result Shell(const std::string& command, const std::string& dir) {
    // With TOOL_BIN_DIR "/b" and PATH "/usr/bin" the child sees "/b:/usr/bin", so a bare tool name
    // runs the built tool; an unset PATH gives "/b:".
    std::string path = std::string(TOOL_BIN_DIR) + ":" + (getenv("PATH") ? getenv("PATH") : "");
    return Spawn({"/usr/bin/env", "PATH=" + path, "/bin/sh", "-c", command}, "", dir);
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ctprep-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::string DoubleBytes(const std::vector<double>& values) {
    std::string bytes(values.size() * 8, '\0');
    for (size_t i = 0; i < values.size(); ++i) {
        uint64_t bits;
        std::memcpy(&bits, &values[i], 8);
        // Shifting byte b out of the bit pattern gives little-endian order on any host; 1.0
        // becomes 00 00 00 00 00 00 F0 3F.
        for (int b = 0; b < 8; ++b) bytes[i * 8 + b] = static_cast<char>(bits >> (8 * b));
    }
    return bytes;
}

std::vector<double> BytesToDoubles(const std::string& bytes) {
    // Trailing bytes short of a whole double are ignored.
    std::vector<double> values(bytes.size() / 8);
    for (size_t i = 0; i < values.size(); ++i) {
        uint64_t bits = 0;
        for (int b = 0; b < 8; ++b)
            bits |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i * 8 + b])) << (8 * b);
        std::memcpy(&values[i], &bits, 8);
    }
    return values;
}

std::string XpFile(int width, int height, int count, const std::vector<double>& samples) {
    // XpFile(2, 1, 1, {a, b}) gives "2\t1\t1\n" then 16 sample bytes; the sample count is not
    // checked against the header.
    return std::to_string(width) + "\t" + std::to_string(height) + "\t" + std::to_string(count) +
           "\n" + DoubleBytes(samples);
}

std::string ArrayFile(int columns, int rows, const std::vector<double>& samples) {
    return std::to_string(columns) + "\t" + std::to_string(rows) + "\n" + DoubleBytes(samples);
}

} // namespace harness
