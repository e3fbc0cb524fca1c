/*
 * Redraws one progress line on standard error, only when it is a terminal, at most every 250 ms
 * unless done has reached the total. A file-wide flag records whether a line is up, so clearing
 * writes nothing when none is.
 */
#include "common/progress.h"

#include <unistd.h>

#include <cstdio>

namespace {

bool line_shown = false;

constexpr std::chrono::milliseconds kInterval{250};

} // namespace

void ClearProgressLine() {
    if (!line_shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    line_shown = false;
}

// last_ starts one interval back so the first Update draws at once.
Progress::Progress(const char* name, const char* unit, uint64_t total)
    : name_(name), unit_(unit), total_(total), shown_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()), last_(start_ - kInterval) {}

Progress::~Progress() {
    if (shown_) ClearProgressLine();
}

void Progress::Update(uint64_t done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kInterval && done < total_) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    std::fprintf(stderr, "\r%s: %llu/%llu %s, %.1f/s", name_, static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total_), unit_, rate);
    // Time left appears only once a rate exists, so there is no division by zero.
    if (rate > 0) std::fprintf(stderr, ", %.0f s left", (total_ - done) / rate);
    std::fputs("\033[K", stderr);
    std::fflush(stderr);
    line_shown = true;
}
