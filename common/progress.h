// Progress of a long run, on standard error and only when standard error is
// a terminal: "NAME: done/total UNIT, rate/s, time left", rewritten in
// place a few times a second and cleared before the tool ends, so that
// scripts and logs see nothing of it and a message never shares its line.
#pragma once

#include <chrono>
#include <cstdint>

class Progress {
  public:
    Progress(const char* name, const char* unit, uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done` of the total are finished.
    void Update(uint64_t done);

  private:
    const char* name_;
    const char* unit_;
    uint64_t total_;
    bool shown_;
    std::chrono::steady_clock::time_point start_, last_;
};

// Clears a progress line left on the terminal; the fatal messages call it
// before they write, and it does nothing when no line is shown.
void ClearProgressLine();
