// libFuzzer target for the TIFF reader: every input is read as a file with
// all outputs requested. The reader's fatal handler throws instead of ending
// the process, so one run goes through many files; whatever a failed call
// held is released by the next one.
#include <cstdio>
#include <cstdlib>

#include "tiff/tiff.h"

namespace {

struct Stop {};

[[noreturn]] void Throw() { throw Stop{}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool handler_set = (SetTiffFatalHandler(Throw), true);
    (void)handler_set;
    // fmemopen wants a buffer of at least one byte.
    FILE* stream = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb")
                            : std::fopen("/dev/null", "rb");
    if (!stream) return 0;
    int32_t width = 0, height = 0, bits = 0;
    uint16_t** cell = nullptr;
    char* description = nullptr;
    try {
        ReadTiffStream(stream, "fuzz.tif", &width, &height, &bits, &cell, &description);
    } catch (const Stop&) {
    }
    if (cell) ReleaseCell(cell, height);
    std::free(description);
    return 0;
}
