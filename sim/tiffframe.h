// Detector frames as TIFF files, the way many detectors write them: one
// 16-bit grey image per file, little-endian, uncompressed, in one strip.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Writes the frame of `width` x `height` samples `counts` (row by row) with
// `description` as its ImageDescription (up to its first zero byte). False
// if the stream did not take every byte.
bool WriteTiffFrame(FILE* out, int width, int height, const std::string& description,
                    const std::vector<uint16_t>& counts);
