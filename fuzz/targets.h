// The fuzz targets: one function per input path of the suite, each taking
// one input as libFuzzer gives it. Every fatal message of the readers
// throws FuzzStop instead of ending the process (throw_on_error.cpp and the
// TIFF reader's fatal handler), so one process goes through many inputs.
// They live in a library of their own so that the regression test can
// replay saved inputs through them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FuzzStop {};

// The first image of a TIFF file, every output requested.
int FuzzTiff(const uint8_t* data, size_t size);
// An XP or array file: the header line, its numbers, the samples it claims.
int FuzzStack(const uint8_t* data, size_t size);
// A HIS file: the frame walk (seeking and reading), then the first frame
// checked and read as a frame table lists it.
int FuzzHis(const uint8_t* data, size_t size);
// A frame table: its lines, and the headers of the files it names.
int FuzzTable(const uint8_t* data, size_t size);
// Array text as textpack reads it: two sizes, then numbers.
int FuzzText(const uint8_t* data, size_t size);
// A format for textdump: checked, and used when accepted.
int FuzzFormat(const uint8_t* data, size_t size);
// A scan as h5info and h5build read it: a first line of options (SELF
// stands for the scan file), then a program that writes a small HDF5 file
// (groups with NeXus classes, texts, frame datasets of any rank and type,
// keys and angles with units, soft and dangling external links); the file
// is then read through layout, frames, keys, angles, bursts, levels and
// projections. FuzzH5In does it with the file in `folder`.
int FuzzH5(const uint8_t* data, size_t size);
int FuzzH5In(const std::string& folder, const uint8_t* data, size_t size);
