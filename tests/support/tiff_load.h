// Runs ReadTiff inside a test process and reports what it printed and
// produced; the TIFF reader tests build their files with tiff_builder.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/tiff_builder.h"
#include "tiff/tiff.h"

namespace tiffbuild {

// What one ReadTiff call did.
struct Loaded {
    bool fatal = false; // TiffError was called
    std::string err;    // everything written to standard error
    int status = -1;    // ReadTiff's result when it returned
    int32_t width = -1, height = -1, bits = -1;
    std::vector<std::vector<uint16_t>> rows;
    bool has_description = false;
    std::string description;
};

struct FatalReport {};

struct Request {
    bool cell = true;
    bool description = false;
};

// Reads the file at `path` with every size output, and the cell and the
// description as requested. A fatal error throws out of ReadTiff through the
// fatal handler; the reader releases what it held at the next call.
inline Loaded LoadFile(const std::string& path, Request request = {}) {
    SetTiffFatalHandler([] { throw FatalReport{}; });
    Loaded result;
    uint16_t** cell = nullptr;
    static char unset;
    char* description = &unset; // tells whether the reader wrote the output
    testing::internal::CaptureStderr();
    try {
        result.status =
            ReadTiff(path.c_str(), &result.width, &result.height, &result.bits,
                     request.cell ? &cell : nullptr, request.description ? &description : nullptr);
    } catch (const FatalReport&) {
        result.fatal = true;
    }
    result.err = testing::internal::GetCapturedStderr();
    SetTiffFatalHandler(nullptr);
    if (cell) {
        for (int32_t r = 0; r < result.height; ++r)
            result.rows.emplace_back(cell[r], cell[r] + result.width);
        ReleaseCell(cell, result.height);
    }
    if (request.description && description != &unset) {
        result.has_description = description != nullptr;
        if (description) result.description = description;
        std::free(description);
    }
    return result;
}

// Writes `bytes` to t.tif in a fresh folder and reads it. The messages are
// returned as if the path had been "t.tif".
inline Loaded Load(const std::string& bytes, Request request = {}) {
    harness::TempDir dir;
    harness::WriteFile(dir / "t.tif", bytes);
    Loaded result = LoadFile(dir / "t.tif", request);
    // Messages name the path as given; keep only the file name in them.
    std::string prefix = dir.path() + "/";
    for (size_t at; (at = result.err.find(prefix)) != std::string::npos;)
        result.err.erase(at, prefix.size());
    return result;
}

// The rows of a picture given by a function of (x, y).
template <typename F> std::vector<std::vector<uint16_t>> Rows(int width, int height, F pixel) {
    std::vector<std::vector<uint16_t>> rows(height, std::vector<uint16_t>(width));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) rows[y][x] = static_cast<uint16_t>(pixel(x, y));
    return rows;
}

} // namespace tiffbuild
