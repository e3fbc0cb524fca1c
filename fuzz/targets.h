// The fuzz targets: one function per input path of the suite, each taking
// one input as libFuzzer gives it. Every fatal message of the readers
// throws FuzzStop instead of ending the process (throw_on_error.cpp and the
// TIFF reader's fatal handler), so one process goes through many inputs.
// They live in a library of their own so that the regression test can
// replay saved inputs through them too.
#pragma once

#include <cstddef>
#include <cstdint>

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
