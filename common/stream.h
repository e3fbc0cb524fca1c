// Paths as the tools take them: a path whose first character is '-' stands
// for standard input or standard output; anything else is a named file.
// Standard streams are never closed.
#pragma once

#include <cstdio>

// True if `path` names a standard stream (only the first character counts).
inline bool IsStandardStream(const char* path) {
    return path[0] == '-';
}

// Standard input for a '-' path, otherwise the named file opened with `mode`
// ("rb" or "r"). Returns nullptr if the file cannot be opened.
FILE* OpenInput(const char* path, const char* mode = "rb");

// Standard output for a '-' path, otherwise the named file opened with `mode`
// ("wb" or "w"), created or truncated. Returns nullptr if it cannot be opened.
FILE* OpenOutput(const char* path, const char* mode = "wb");

// For tools that move their data in large blocks of their own; call before
// the stream's first read or write. Makes `stream` unbuffered, so that each
// block goes to or from the file in one call of exactly its size, without
// passing through the stream's buffer or being split at its edges; and
// widens a pipe to 1 MiB, so that the process at its other end moves whole
// blocks too instead of waiting on every 64 KiB.
void UseLargeBlocks(FILE* stream);

// Closes a named input; leaves standard input open.
void CloseInput(FILE* in);

// Flushes `out`, then closes it unless it is standard output. Returns false if
// any write to it failed, now or earlier: the caller reports a write error.
[[nodiscard]] bool CloseOutput(FILE* out);

// Stores in *bytes how many bytes are left to read from `in` and returns
// true, when `in` is a regular file (standard input redirected from one
// counts); returns false for pipes, terminals and other streams whose length
// is not known in advance. Lets a reader size its memory to a header's claim
// only once the data is known to be there.
bool BytesLeft(FILE* in, unsigned long long* bytes);

// True if the output path names a file that already exists and is the same
// file (device and inode) as the input path. A '-' path stands for the file
// behind standard input or output when that is a regular file, so that
// "tool - out < out" is caught too.
bool IsSameFile(const char* input_path, const char* output_path);
