// Error and Abort for the fuzz targets: the message is dropped and FuzzStop
// thrown, so that one process reads many inputs. Linked in place of
// common/error.cpp.
#include "common/error.h"
#include "fuzz/targets.h"

void Error(const char*) {
    throw FuzzStop{};
}

void Abort(const char*, const char*) {
    throw FuzzStop{};
}

void Report(const char*, const char*) {}

void Warn(const char*, const char*) {}
