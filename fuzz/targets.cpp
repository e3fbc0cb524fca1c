#include "fuzz/targets.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/arrayfile.h"
#include "common/his.h"
#include "common/numtext.h"
#include "tiff/tiff.h"
#include "tools/attenbuild/frametable.h"

// A reader that stops by throwing leaves the files it had open. Every
// fopen and fclose of the targets goes through these (the link wraps them;
// with 64-bit file offsets the C library's headers name fopen fopen64), so
// that what a stopped call left open is closed before the next input.
extern "C" {
FILE* __real_fopen(const char* path, const char* mode);
FILE* __real_fopen64(const char* path, const char* mode);
int __real_fclose(FILE* file);
}

namespace {

std::unordered_set<FILE*>& OpenFiles() {
    static std::unordered_set<FILE*> files;
    return files;
}

} // namespace

extern "C" FILE* __wrap_fopen(const char* path, const char* mode) {
    FILE* file = __real_fopen(path, mode);
    if (file) OpenFiles().insert(file);
    return file;
}

extern "C" FILE* __wrap_fopen64(const char* path, const char* mode) {
    FILE* file = __real_fopen64(path, mode);
    if (file) OpenFiles().insert(file);
    return file;
}

extern "C" int __wrap_fclose(FILE* file) {
    OpenFiles().erase(file);
    return __real_fclose(file);
}

namespace {

void CloseLeftovers() {
    for (FILE* file : OpenFiles()) __real_fclose(file);
    OpenFiles().clear();
}

// Runs one read, which may stop by throwing, then closes what it left open.
template <typename Read> int Guarded(Read read) {
    try {
        read();
    } catch (const FuzzStop&) {
    }
    CloseLeftovers();
    return 0;
}

[[noreturn]] void Stop() {
    throw FuzzStop{};
}

// The TIFF reader stops through its fatal handler, in every target: frame
// tables may list TIFF frames too.
const bool kTiffReaderStops = (SetTiffFatalHandler(Stop), true);

// A stream over the input; fmemopen wants at least one byte. Like the
// fmemopen streams, the empty one is left out of the bookkeeping: the TIFF
// reader keeps a stream it was handed after a stop and closes it itself at
// its next call.
FILE* StreamOf(const uint8_t* data, size_t size) {
    return size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb")
                    : __real_fopen("/dev/null", "rb");
}

// A folder of this process for files that must have a path.
const std::string& WorkFolder() {
    static const std::string folder = [] {
        char name[] = "/tmp/suite-fuzz-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        return std::string(name);
    }();
    return folder;
}

std::string WriteWorkFile(const char* name, const void* data, size_t size) {
    const std::string path = WorkFolder() + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    fclose(file);
    return path;
}

} // namespace

int FuzzTiff(const uint8_t* data, size_t size) {
    FILE* stream = StreamOf(data, size);
    if (!stream) return 0;
    int32_t width = 0, height = 0, bits = 0;
    uint16_t** cell = nullptr;
    char* description = nullptr;
    Guarded(
        [&] { ReadTiffStream(stream, "fuzz.tif", &width, &height, &bits, &cell, &description); });
    if (cell) ReleaseCell(cell, height);
    std::free(description);
    // The walks over the chain of directories (frameinfo's listing, the
    // count behind selectors) and a later image, which want a file.
    const std::string tif = WriteWorkFile("multi.tif", data, size);
    Guarded([&] { ListTiffImages(tif.c_str(), [](void*, const TiffImage&) {}, nullptr); });
    Guarded([&] { CountTiffImages(tif.c_str(), 64); });
    cell = nullptr;
    Guarded([&] { ReadTiffImage(tif.c_str(), 1, &width, &height, &bits, &cell); });
    if (cell) ReleaseCell(cell, height);
    return 0;
}

int FuzzStack(const uint8_t* data, size_t size) {
    // Header lines as the tools read them, with their buffer sizes.
    for (size_t buffer : {512, 2048}) {
        FILE* in = StreamOf(data, size);
        if (!in) return 0;
        std::vector<char> line(buffer);
        int values[3];
        if (ReadHeaderLine(in, line.data(), buffer)) ParseHeaderInts(line.data(), values, 3);
        std::fclose(in);
    }
    FILE* in = StreamOf(data, size);
    if (!in) return 0;
    int stack[3] = {0, 0, 1};
    if (ReadStackHeader(in, stack, 2)) {
        const uint64_t samples = uint64_t(stack[0]) * uint64_t(stack[1]);
        double* block = nullptr;
        if (ReadSampleBlock(in, samples, &block) == BlockRead::kOk)
            SkipDoubles(in, samples * uint64_t(stack[2] - 1));
        std::free(block);
    }
    std::fclose(in);
    return 0;
}

int FuzzHis(const uint8_t* data, size_t size) {
    for (bool can_seek : {true, false}) {
        FILE* in = StreamOf(data, size);
        if (!in) return 0;
        uint64_t total;
        WalkHisFrames(in, can_seek, nullptr, nullptr, &total);
        std::fclose(in);
    }
    const std::string his = WriteWorkFile("frame.his", data, size);
    // The first frame, then every frame the walk finds.
    const std::string table_text = his + " 0\n" + his + ":* 0\n";
    const std::string table = WriteWorkFile("frames.tbl", table_text.data(), table_text.size());
    return Guarded([&] {
        FrameSetting setting;
        const std::vector<FrameEntry> entries = Check(table.c_str(), &setting);
        if (setting.Nh == 0 || setting.Nv == 0) return; // attenbuild's region check stops here
        FrameSamples samples;
        for (const FrameEntry& entry : entries)
            ReadFrame(entry, setting,
                      Region{0, 0, static_cast<uint64_t>(setting.Nh) - 1,
                             static_cast<uint64_t>(setting.Nv) - 1},
                      &samples);
    });
}

int FuzzTable(const uint8_t* data, size_t size) {
    const std::string table = WriteWorkFile("fuzz.tbl", data, size);
    return Guarded([&] {
        FrameSetting setting;
        std::vector<FrameEntry> entries = Check(table.c_str(), &setting);
        std::stable_sort(entries.begin(), entries.end(), Compare);
    });
}

int FuzzText(const uint8_t* data, size_t size) {
    const int fd = memfd_create("fuzz-text", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    lseek(fd, 0, SEEK_SET);
    {
        TextScanner text(fd);
        int columns, rows;
        double value;
        if (text.ScanInt(&columns) && text.ScanInt(&rows))
            while (text.ScanDouble(&value)) {
            }
    }
    close(fd);
    return 0;
}

int FuzzFormat(const uint8_t* data, size_t size) {
    const std::string format(reinterpret_cast<const char*>(data), size);
    if (format.find('\0') != std::string::npos || !IsDoubleFormat(format.c_str())) return 0;
    // Accepted formats are used as textdump uses them; widths and
    // precisions of more than four digits would only make long text.
    size_t digits = 0;
    for (char c : format) {
        digits = std::isdigit(static_cast<unsigned char>(c)) ? digits + 1 : 0;
        if (digits > 4) return 0;
    }
    char text[1 << 15];
    for (double value : {0.0, -1.5, 1e300, 5e-324})
        std::snprintf(text, sizeof text, format.c_str(), value);
    return 0;
}

int FuzzH5(const uint8_t* data, size_t size) {
    return FuzzH5In(WorkFolder(), data, size);
}
