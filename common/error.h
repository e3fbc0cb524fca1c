// Fatal reporting shared by every tool: one line on standard error, status 1.
#pragma once

// Writes `message` and a newline to standard error and exits with status 1
// through the normal exit path, so buffered output already written is flushed.
[[noreturn]] void Error(const char* message);

// Writes "name : message" and a newline to standard error, then exits as Error.
[[noreturn]] void Abort(const char* name, const char* message);

// Writes the line of Abort and returns: for a tool that still has finished
// work to write out before it ends with status 1.
void Report(const char* name, const char* message);

// Writes "name : message (warning)." and a newline to standard error and
// returns: the one kind of message after which a tool goes on.
void Warn(const char* name, const char* message);

// Message every tool gives when its output could not be written completely.
inline constexpr const char* kWriteErrorMessage = "data write error.";
// Message every tool gives when its output path names one of its inputs.
inline constexpr const char* kSameFileMessage = "input and output are the same file.";
