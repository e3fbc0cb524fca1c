// tiffexport: writes an array, one projection of an XP stack, or every
// projection of a stack as the pages of one multi-page TIFF file of 32-bit
// IEEE floating-point grey samples, for software that opens TIFF directly.
//
//   tiffexport IN {projection} OUT.tif
//
// Each sample is rounded to the nearest float; NaN and infinities stay what
// they are, and a finite value beyond the float range stops the tool naming
// its projection. Pages are uncompressed, little-endian, in strips of about
// 1 MiB, written by libtiff; a file that would pass 4 GiB is a BigTIFF file.
//
// A page is read and checked whole before any of it is written, and linked
// into the file only once written whole, so the file always holds complete
// pages only: after a failure the pages before it stay (a failed write
// leaves the bytes that did go out after them, unlinked), and a failure in
// reading or checking the first page leaves no file at all. Memory holds one
// page of floats and one strip of the input's doubles.
#include <fcntl.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/arrayfile.h"
#include "common/checked.h"
#include "common/error.h"
#include "common/help.h"
#include "common/stream.h"

namespace {

constexpr const char* kUsage = "usage : tiffexport IN {projection} OUT.tif";
constexpr const char* kReadError = "projection data read error.";
constexpr const char* kSizeError = "bad projection data size.";
constexpr const char* kNoMemory = "memory allocation error.";

// Strips hold about this many bytes of floats (at least one row).
constexpr uint64_t kStripBytes = uint64_t{1} << 20;

// Bytes a page may take in a classic file beyond its samples and its strip
// tables: the directory's entries and values, with room to spare.
constexpr uint64_t kPageOverhead = 512;

// The smallest magnitude that rounds to an infinite float: FLT_MAX plus half
// its unit in the last place, 2^128 - 2^103. It is a tie between FLT_MAX,
// whose last bit is odd, and 2^128, so it rounds to the even one: infinity.
constexpr double kFloatOverflow = 0x1.ffffffp+127;

struct Layout {
    uint32_t width, height;
    uint32_t rows_per_strip;
};

Layout PageLayout(int width, int height) {
    const uint64_t row_bytes = uint64_t(width) * sizeof(float);
    uint64_t rows = kStripBytes / row_bytes;
    if (rows < 1) rows = 1;
    if (rows > uint64_t(height)) rows = height;
    return {uint32_t(width), uint32_t(height), uint32_t(rows)};
}

// True when `pages` pages of this layout could pass what 32-bit offsets
// reach: samples, strip offset and byte count tables, directories.
bool NeedsBigTiff(const Layout& layout, uint64_t pages) {
    const uint64_t strips = (layout.height + layout.rows_per_strip - 1) / layout.rows_per_strip;
    uint64_t samples, page_bytes, total;
    if (!CheckedMul<uint64_t>(layout.width, layout.height, &samples) ||
        !CheckedMul<uint64_t>(samples, sizeof(float), &page_bytes) ||
        !CheckedAdd<uint64_t>(page_bytes, strips * 8 + kPageOverhead, &page_bytes) ||
        !CheckedMul<uint64_t>(page_bytes, pages, &total))
        return true;
    return total + 8 > UINT32_MAX;
}

// True if every value of the row becomes a float without overflowing: NaN
// and infinities have floats of their own.
bool RowFitsFloat(const double* row, size_t count) {
    bool fits = true;
    for (size_t i = 0; i < count; ++i)
        fits &= !(std::fabs(row[i]) >= kFloatOverflow) || std::isinf(row[i]);
    return fits;
}

// Reads the samples of one projection, strip by strip, into `page` as
// floats rounded to nearest. The buffers grow as the data arrives, never
// ahead of it.
void ReadPage(FILE* in, const Layout& layout, int projection, std::vector<double>& strip,
              std::vector<float>& page) {
    page.clear();
    for (uint32_t top = 0; top < layout.height; top += layout.rows_per_strip) {
        const uint32_t rows = std::min(layout.rows_per_strip, layout.height - top);
        const size_t count = size_t(rows) * layout.width;
        if (ReadDoublesGrowing(in, strip, count) != count) Error(kReadError);
        for (uint32_t r = 0; r < rows; ++r) {
            if (!RowFitsFloat(strip.data() + size_t(r) * layout.width, layout.width))
                Abort(("projection " + std::to_string(projection)).c_str(),
                      "value outside the float range.");
        }
        const size_t done = page.size();
        page.resize(done + count);
        for (size_t i = 0; i < count; ++i) page[done + i] = static_cast<float>(strip[i]);
    }
}

// The output while it is open. A failure ends the process without closing
// it: libtiff writes every strip and directory as it goes, so the pages
// written so far are complete and linked, and closing would write the
// directory of the page that failed.
TIFF* output = nullptr;

// Creates the output for libtiff: "file not open." when the file cannot be
// made, "data write error." when its first bytes cannot be written.
TIFF* CreateTiff(const char* path, bool big) {
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) Error("file not open.");
    TIFF* tiff = TIFFFdOpen(fd, path, big ? "w8l" : "wl");
    if (!tiff) Error(kWriteErrorMessage);
    return tiff;
}

// One page: its directory's fields, its strips, then the directory itself.
bool WritePage(TIFF* tiff, const Layout& layout, const std::vector<float>& page) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rows_per_strip);
    const size_t strip_samples = size_t(layout.rows_per_strip) * layout.width;
    uint32_t strip = 0;
    for (size_t at = 0; at < page.size(); at += strip_samples, ++strip) {
        const size_t count = std::min(strip_samples, page.size() - at);
        // libtiff takes a non-const buffer, but an uncompressed strip of the
        // host's byte order is written as it stands.
        void* samples = const_cast<float*>(page.data() + at);
        const tmsize_t bytes = tmsize_t(count * sizeof(float));
        if (TIFFWriteEncodedStrip(tiff, strip, samples, bytes) != bytes) return false;
    }
    return TIFFWriteDirectory(tiff) != 0;
}

} // namespace

constexpr const char* kAbout =
    "Writes an array file, one projection (from 0) of an XP stack, or without a\n"
    "projection number every projection of the stack as the pages of one TIFF file:\n"
    "32-bit floating-point grey samples, uncompressed, little-endian (BigTIFF past\n"
    "4 GiB), as image programs and TIFF libraries open them.\n"
    "example: tiffexport scan.xp scan.tif\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "tiffexport", kUsage, kAbout);
    if (argc < 3 || argc > 4) Error(kUsage);
    std::set_new_handler([] { Error(kNoMemory); });
    const char* input_path = argv[1];
    const char* output_path = argv[argc - 1];
    const bool projection_given = argc == 4;
    if (IsStandardStream(output_path)) Error("output must be a named file.");
    // libtiff's own reports are replaced by the tool's one-line messages.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);

    FILE* in = OpenInput(input_path);
    if (!in) Error("file not found.");
    UseLargeBlocks(in);
    int size[3] = {0, 0, 1}; // an array file is a stack of one projection
    if (!ReadStackHeader(in, size, 2)) Error(kSizeError);
    const int projection = projection_given ? ArgInt(argv[2]) : 0;
    if (projection < 0 || projection >= size[2]) Error("bad projection number.");
    const int first = projection, last = projection_given ? projection : size[2] - 1;
    uint64_t samples_per_projection, skipped;
    if (!CheckedMul<uint64_t>(size[0], size[1], &samples_per_projection) ||
        !CheckedMul<uint64_t>(samples_per_projection, first, &skipped))
        Error(kSizeError);
    if (IsSameFile(input_path, output_path)) Error(kSameFileMessage);
    if (!SkipDoubles(in, skipped)) Error(kReadError);

    const Layout layout = PageLayout(size[0], size[1]);
    const bool big = NeedsBigTiff(layout, uint64_t(last - first) + 1);
    std::vector<double> strip;
    std::vector<float> page;
    for (int p = first; p <= last; ++p) {
        ReadPage(in, layout, p, strip, page);
        if (!output) output = CreateTiff(output_path, big);
        if (!WritePage(output, layout, page)) Error(kWriteErrorMessage);
    }
    CloseInput(in);
    const bool flushed = TIFFFlush(output) != 0;
    TIFFClose(output);
    output = nullptr;
    if (!flushed) Error(kWriteErrorMessage);
    return 0;
}
