// Reader for grey TIFF files, the first image or any other: one sample per
// pixel, 1 to 16 bits per sample, in strips or tiles, uncompressed, LZW,
// PackBits or Deflate, either byte order and fill order, with or without
// horizontal differencing.
//
// The reader never returns a failure: the first problem goes through
// TiffError, which prints "path : message" and ends the process with status 1.
// Warnings (a strip with bytes to spare, ...) go through TiffWarning and the
// image still loads. The reader handles one file at a time (state is static).
#pragma once

#include <cstdint>
#include <cstdio>

// Loads the first image of the file at `path` (opened as named, in binary
// mode; a leading '-' means nothing special). Every output is optional:
//   width, height, bits_per_sample  written together once all three are checked
//   cell         table of `height` row pointers, each row `width` samples,
//                row 0 the top row; samples are the stored values widened to
//                16 bits (no inversion, no palette). The table and every row
//                come from malloc and belong to the caller (see ReleaseCell).
//                When null, no sample data is read and only the header, the
//                size and the bits per sample are checked.
//   description  a malloc'ed, NUL-terminated copy of ImageDescription, or
//                null when the file has none; owned by the caller.
// Returns the status of closing the file (0 when it closed cleanly).
int ReadTiff(const char* path, int32_t* width, int32_t* height, int32_t* bits_per_sample,
             uint16_t*** cell, char** description);

// As ReadTiff, from a stream opened in binary mode and not read from yet
// (for example one made by fmemopen); `path` is only the name used in
// messages. The reader takes the stream over and closes it.
int ReadTiffStream(FILE* stream, const char* path, int32_t* width, int32_t* height,
                   int32_t* bits_per_sample, uint16_t*** cell, char** description);

// One image of a file as its directory describes it (sizes 0 and one bit
// per sample when the entries are missing; the first value of each entry).
struct TiffImage {
    uint32_t width, height, bits_per_sample;
};

// Walks the image directories of the file at `path` (opened as ReadTiff
// opens it) in the order the file links them, handing each image to
// `visit`, without reading any sample. Returns the bytes the file's parts
// reach: the furthest end of its header, directories, the values their
// entries keep outside them, and the strips or tiles, which is the file's
// size for a complete file without spare bytes. Failures go through
// TiffError: a directory beyond the end of the file ("unexpected end of
// file."), a chain of directories that comes back to one already walked
// ("directory loop."), directories and strip or tile tables that need more
// bytes than the file holds, so that some share bytes ("overlapping
// directories."): the walk takes time in proportion to the file's size.
uint64_t ListTiffImages(const char* path, void (*visit)(void*, const TiffImage&), void* context);

// As ReadTiff without the description, for image `index` of the file (0
// the first, in the order of the chain of directories); a chain that ends
// before it gives "image not found.". Without a cell, everything reading the
// image depends on is checked, no sample being read: the whole directory
// (compression, predictor, pieces, ...) and the strip or tile tables.
int ReadTiffImage(const char* path, uint64_t index, int32_t* width, int32_t* height,
                  int32_t* bits_per_sample, uint16_t*** cell);

// The number of images of the file at `path`, counting no further than
// `limit`: the length of its chain of directories (the header is checked,
// the directories are not). A chain that comes back to a directory within
// the count gives "looping directory chain.".
uint64_t CountTiffImages(const char* path, uint64_t limit = UINT64_MAX);

// Releases a cell made by ReadTiff: every row, then the table.
void ReleaseCell(uint16_t** cell, int32_t height);

// Writes "path : message\n" to standard error, naming the file being read,
// and ends the process with status 1 (through the fatal handler below).
[[noreturn]] void TiffError(const char* message);

// Writes "path : message (warning).\n" to standard error and returns.
void TiffWarning(const char* message);

// What TiffError does once its line is written: the one seam the reader
// carries, kept to this single pointer. The default ends the process with
// exit(1). A handler that throws or longjmps instead lets one process go on
// after a bad file: test and fuzz harnesses read many files so, and
// attenbuild writes the projections made before a frame that fails. The
// file being read is closed before the handler runs; what an abandoned call
// allocated (strip tables, the cell being filled, a description being read)
// stays until the next ReadTiff call releases it; the cell is handed to the
// caller only once it is complete, a description as soon as it has been
// read. A handler that returns is followed by exit(1). Setting one returns
// the handler it replaces, so that a caller that needs its own for a while
// can put the other back.
using TiffFatalHandler = void (*)();
TiffFatalHandler SetTiffFatalHandler(TiffFatalHandler handler);
