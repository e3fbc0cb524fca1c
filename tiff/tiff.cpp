// ReadTiff: header, directory, checks, strip tables and the row loop that
// turns decoded strip bytes into 16-bit samples.
#include "tiff/tiff.h"

#include <sys/stat.h>

#include <bit>
#include <cstring>
#include <cstdlib>
#include <string>

#include "common/checked.h"
#include "common/error.h"
#include "common/progress.h"
#include "tiff/decoders.h"
#include "tiff/input.h"

using namespace tiff;

namespace {

constexpr unsigned kAscii = 2, kShort = 3, kLong = 4;

std::string current_path;
TiffFatalHandler fatal_handler = nullptr;
bool big_endian_file = false;

// What the call in progress owns. A call abandoned by a fatal handler that
// does not end the process leaves them here for the next call to release.
uint32_t* strip_offsets = nullptr;
uint32_t* strip_byte_counts = nullptr;
uint16_t** rows = nullptr; // the cell being filled
size_t rows_allocated = 0; // rows [0, rows_allocated) are allocated
size_t row_capacity = 0;   // entries of the row table
char* description_text = nullptr;

void ReleaseCallState() {
    std::free(strip_offsets);
    std::free(strip_byte_counts);
    strip_offsets = strip_byte_counts = nullptr;
    for (size_t r = 0; r < rows_allocated; ++r) std::free(rows[r]);
    std::free(rows);
    rows = nullptr;
    rows_allocated = row_capacity = 0;
    std::free(description_text);
    description_text = nullptr;
    if (StreamAttached()) DetachStream();
}

// ---- Words and tags -----------------------------------------------------

unsigned NextWord() {
    unsigned first = FileByte();
    unsigned second = FileByte();
    return big_endian_file ? first << 8 | second : first | second << 8;
}

uint32_t NextLong() {
    uint32_t first = NextWord();
    uint32_t second = NextWord();
    return big_endian_file ? first << 16 | second : first | second << 16;
}

// Walks the directory at `ifd` for `tag`. On a match returns the field type
// with the stream at the entry's count; 0 when no entry has the tag.
unsigned FindTag(uint32_t ifd, unsigned tag) {
    Seek(ifd);
    unsigned entries = NextWord();
    for (unsigned i = 0; i < entries; ++i) {
        if (NextWord() == tag) return NextWord();
        Seek(Position() + 10);
    }
    return 0;
}

// A SHORT of count 1, or `fallback`.
unsigned TagShort(uint32_t ifd, unsigned tag, unsigned fallback) {
    if (FindTag(ifd, tag) == kShort && NextLong() == 1) return NextWord();
    return fallback;
}

// A SHORT or LONG of count 1, or `fallback`.
uint32_t TagLong(uint32_t ifd, unsigned tag, uint32_t fallback) {
    unsigned type = FindTag(ifd, tag);
    if (type == kShort && NextLong() == 1) return NextWord();
    if (type == kLong && NextLong() == 1) return NextLong();
    return fallback;
}

[[noreturn]] void StripTableError(const char* format, const char* name) {
    char message[256];
    std::snprintf(message, sizeof message, format, name);
    TiffError(message);
}

// Reads the `strips` values of StripOffsets or StripByteCounts into *table.
// A table is only allocated once its values are known to lie inside the
// file: a count the file cannot hold would stop at its end anyway.
void ReadStripTable(uint32_t ifd, unsigned tag, uint32_t strips, const char* name,
                    uint32_t** table) {
    size_t table_bytes;
    if (!CheckedMul<size_t>(strips, sizeof(uint32_t), &table_bytes))
        StripTableError("no allocatable memory for strip %s.", name);
    unsigned type = FindTag(ifd, tag);
    if (type != kShort && type != kLong) StripTableError("missing strip %s.", name);
    if (NextLong() != strips) StripTableError("bad number of strip %s.", name);
    // Values that fit in the 4-byte value field are stored there.
    unsigned value_size = type == kShort ? 2 : 4;
    if (strips > 4 / value_size) Seek(NextLong());
    if (!BytesAvailable(uint64_t{strips} * value_size)) TiffError("unexpected end of file.");
    *table = static_cast<uint32_t*>(std::malloc(table_bytes));
    if (!*table) StripTableError("no allocatable memory for strip %s.", name);
    for (uint32_t k = 0; k < strips; ++k) (*table)[k] = type == kShort ? NextWord() : NextLong();
}

void ReadDescription(uint32_t ifd, char** description) {
    if (FindTag(ifd, 270) != kAscii) {
        *description = nullptr;
        return;
    }
    uint32_t count = NextLong();
    if (count > 4) Seek(NextLong()); // else the text is in the value field
    size_t size;
    if (!CheckedAdd<size_t>(count, 1, &size))
        TiffError("no allocatable memory for image description.");
    // A count beyond the end of the file cannot be read: no need to allocate.
    if (!BytesAvailable(count)) TiffError("missing image description.");
    description_text = static_cast<char*>(std::malloc(size));
    if (!description_text) TiffError("no allocatable memory for image description.");
    if (ReadRaw(reinterpret_cast<uint8_t*>(description_text), count) < count)
        TiffError("missing image description.");
    description_text[count] = '\0';
    *description = description_text;
    description_text = nullptr;
}

// ---- Samples ------------------------------------------------------------

struct Layout {
    size_t width;
    unsigned bits;
    unsigned mask;    // 2^bits - 1
    size_t row_bytes; // every row starts on a byte boundary
    const StripDecoder* decoder;
};

uint8_t chunk[1 << 14];

// Fills `row` with the next row of samples from the current strip. With a
// null row the bytes are decoded and dropped.
void FillRow(const Layout& layout, uint16_t* row) {
    const StripDecoder& decoder = *layout.decoder;
    if (!row) {
        for (size_t left = layout.row_bytes; left > 0;) {
            size_t take = left < sizeof chunk ? left : sizeof chunk;
            decoder.read(chunk, take);
            left -= take;
        }
        return;
    }
    if (layout.bits == 16) {
        // Samples are words in the file's byte order.
        decoder.read(reinterpret_cast<uint8_t*>(row), layout.row_bytes);
        if (big_endian_file != (std::endian::native == std::endian::big))
            for (size_t x = 0; x < layout.width; ++x)
                row[x] = static_cast<uint16_t>(row[x] << 8 | row[x] >> 8);
        return;
    }
    if (layout.bits == 8) {
        for (size_t x = 0; x < layout.width;) {
            size_t take = layout.width - x < sizeof chunk ? layout.width - x : sizeof chunk;
            decoder.read(chunk, take);
            for (size_t i = 0; i < take; ++i) row[x + i] = chunk[i];
            x += take;
        }
        return;
    }
    // Other depths are packed most significant bit first without gaps; the
    // bits after the last sample of a row are dropped.
    uint32_t accumulator = 0; // waiting bits sit at the bottom
    unsigned waiting = 0;
    size_t x = 0;
    for (size_t left = layout.row_bytes; left > 0;) {
        size_t take = left < sizeof chunk ? left : sizeof chunk;
        decoder.read(chunk, take);
        left -= take;
        for (size_t i = 0; i < take; ++i) {
            accumulator = accumulator << 8 | chunk[i];
            waiting += 8;
            while (waiting >= layout.bits && x < layout.width) {
                waiting -= layout.bits;
                row[x++] = static_cast<uint16_t>((accumulator >> waiting) & layout.mask);
            }
        }
    }
}

// Allocates row r of the cell, growing the row table as rows arrive.
uint16_t* AllocateRow(size_t r, size_t height, size_t width) {
    if (r >= row_capacity) {
        size_t capacity = row_capacity == 0 ? 1024 : 2 * row_capacity;
        if (capacity > height) capacity = height;
        size_t table_bytes;
        if (!CheckedMul(capacity, sizeof(uint16_t*), &table_bytes))
            TiffError("no allocatable memory for cell.");
        void* grown = std::realloc(rows, table_bytes);
        if (!grown) TiffError("no allocatable memory for cell.");
        rows = static_cast<uint16_t**>(grown);
        row_capacity = capacity;
    }
    size_t row_size;
    if (!CheckedMul(width, sizeof(uint16_t), &row_size))
        TiffError("no allocatable memory for cell.");
    rows[r] = static_cast<uint16_t*>(std::malloc(row_size));
    if (!rows[r]) TiffError("no allocatable memory for cell.");
    rows_allocated = r + 1;
    return rows[r];
}

// Most bytes that strip input at `offset` with `byte_count` can decode to:
// the input is the part of the strip that lies inside the file.
uint64_t StripCapacity(const StripDecoder& decoder, uint32_t offset, uint32_t byte_count) {
    uint64_t size = FileSize();
    uint64_t input = byte_count;
    if (size != UINT64_MAX) {
        uint64_t inside = offset < size ? size - offset : 0;
        if (inside < input) input = inside;
    }
    return decoder.max_output(input);
}

// Reads the rows of the image into a new cell.
uint16_t** ReadRows(const Layout& layout, uint32_t height, uint32_t rows_per_strip,
                    unsigned predictor) {
    for (uint32_t r = 0; r < height; ++r) {
        uint32_t strip = r / rows_per_strip, row_in_strip = r % rows_per_strip;
        if (row_in_strip == 0)
            layout.decoder->start(strip_offsets[strip], strip_byte_counts[strip]);
        // A row is allocated only when its strip can decode that far. If it
        // cannot, the decoder stops inside this row with its own message, and
        // a huge claimed size in a small file costs no memory.
        uint64_t needed = (uint64_t{row_in_strip} + 1) * layout.row_bytes;
        bool possible = needed <= StripCapacity(*layout.decoder, strip_offsets[strip],
                                                strip_byte_counts[strip]);
        uint16_t* row = possible ? AllocateRow(r, height, layout.width) : nullptr;
        FillRow(layout, row);
        if (!row) TiffError("no allocatable memory for cell."); // not reached: the decoder stopped
        if (r + 1 == height || row_in_strip + 1 == rows_per_strip) layout.decoder->end();
        if (predictor == 2) UndoDifferencing(row, layout.width, layout.mask);
    }
    uint16_t** cell = rows;
    rows = nullptr;
    rows_allocated = row_capacity = 0;
    return cell;
}

void ReadCell(uint32_t ifd, uint32_t width, uint32_t height, unsigned bits, uint16_t*** cell) {
    Layout layout;
    switch (TagShort(ifd, 259, 1)) {
    case 1:
        layout.decoder = &kUncompressed;
        break;
    case 5:
        layout.decoder = &kLzw;
        break;
    case 32773:
        layout.decoder = &kPackBits;
        break;
    default:
        TiffError("unknown image compression method.");
    }
    unsigned photometric = TagShort(ifd, 262, 65535);
    if (photometric != 0 && photometric != 1 && photometric != 3 && photometric != 4)
        TiffError("bad photometric interpretation.");
    unsigned fill_order = TagShort(ifd, 266, 1);
    if (fill_order != 1 && fill_order != 2) TiffError("unknown fill order.");
    SetFillOrder(fill_order == 2);
    if (TagShort(ifd, 277, 1) != 1) TiffError("bad samples per pixel.");
    uint32_t rows_per_strip = TagLong(ifd, 278, height);
    if (rows_per_strip == 0) TiffError("bad rows per strip.");
    if (TagShort(ifd, 284, 1) != 1) TiffError("bad planar configuration.");
    unsigned predictor = TagShort(ifd, 317, 1);
    if (predictor != 1 && predictor != 2) TiffError("unknown differencing predictor.");

    // The row table and the rows are allocated as the rows are read (see
    // ReadRows); here only their sizes are checked.
    size_t table_bytes, row_bytes;
    if (!CheckedMul<size_t>(height, sizeof(uint16_t*), &table_bytes) ||
        !CheckedMul<size_t>(width, sizeof(uint16_t), &row_bytes))
        TiffError("no allocatable memory for cell.");

    uint32_t strips = height / rows_per_strip + (height % rows_per_strip != 0);
    ReadStripTable(ifd, 273, strips, "offset", &strip_offsets);
    ReadStripTable(ifd, 279, strips, "bytes count", &strip_byte_counts);

    layout.width = width;
    layout.bits = bits;
    layout.mask = (1u << bits) - 1;
    layout.row_bytes = (uint64_t{width} * bits + 7) / 8;
    *cell = ReadRows(layout, height, rows_per_strip, predictor);

    std::free(strip_byte_counts);
    std::free(strip_offsets);
    strip_byte_counts = strip_offsets = nullptr;
}

} // namespace

int ReadTiffStream(FILE* stream, const char* path, int32_t* width_out, int32_t* height_out,
                   int32_t* bits_out, uint16_t*** cell, char** description) {
    ReleaseCallState();
    current_path = path;
    if (!stream) TiffError("file not found.");
    AttachStream(stream);

    unsigned byte_order = FileByte();
    if (byte_order != 0x49 && byte_order != 0x4D) TiffError("bad magic number.");
    big_endian_file = byte_order == 0x4D;
    if (FileByte() != byte_order || NextWord() != 42) TiffError("bad magic number.");
    uint32_t ifd = NextLong();

    uint32_t width = TagLong(ifd, 256, 0);
    if (width == 0) TiffError("missing image size.");
    uint32_t height = TagLong(ifd, 257, 0);
    if (height == 0) TiffError("missing image size.");
    if (width >> 31 || height >> 31) TiffError("too large image size.");
    unsigned bits = TagShort(ifd, 258, 1);
    if (bits == 0 || bits > 16) TiffError("bad bits per sample.");
    if (width_out) *width_out = static_cast<int32_t>(width);
    if (height_out) *height_out = static_cast<int32_t>(height);
    if (bits_out) *bits_out = static_cast<int32_t>(bits);

    if (description) ReadDescription(ifd, description);
    if (cell) ReadCell(ifd, width, height, bits, cell);
    return DetachStream();
}

namespace {

// The bytes of a file that cannot seek (a pipe, a FIFO, a device), held in
// memory for the reader's random access; released by the next ReadTiff.
uint8_t* unseekable_copy = nullptr;

// Largest file kept whole: every offset of a TIFF file fits in 32 bits.
constexpr uint64_t kLargestCopy = uint64_t{1} << 32;

// Reads the whole of an unseekable file into memory, growing the copy as
// the bytes arrive, and returns a stream over the copy. Bytes that do not
// start like a TIFF file are not read further: the reader then says why.
FILE* CopyUnseekable(FILE* in) {
    size_t capacity = 1 << 16, length = 0;
    unseekable_copy = static_cast<uint8_t*>(std::malloc(capacity));
    if (!unseekable_copy) TiffError("no allocatable memory for file.");
    for (;;) {
        length += std::fread(unseekable_copy + length, 1, capacity - length, in);
        if (length < capacity) break;
        const bool signature = std::memcmp(unseekable_copy, "II*\0", 4) == 0 ||
                               std::memcmp(unseekable_copy, "MM\0*", 4) == 0;
        if (!signature) break;
        if (capacity >= kLargestCopy || capacity > SIZE_MAX / 2) TiffError("too large file.");
        capacity *= 2;
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(unseekable_copy, capacity));
        if (!grown) TiffError("no allocatable memory for file.");
        unseekable_copy = grown;
    }
    const bool failed = std::ferror(in);
    std::fclose(in);
    if (failed) TiffError("file read error.");
    // fmemopen wants at least one byte; an empty file reads as one.
    return length > 0 ? fmemopen(unseekable_copy, length, "rb") : std::fopen("/dev/null", "rb");
}

} // namespace

int ReadTiff(const char* path, int32_t* width, int32_t* height, int32_t* bits_per_sample,
             uint16_t*** cell, char** description) {
    ReleaseCallState();
    std::free(unseekable_copy);
    unseekable_copy = nullptr;
    current_path = path;
    FILE* stream = std::fopen(path, "rb");
    if (!stream) TiffError("file not found.");
    struct stat st;
    if (fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(stream);
        TiffError("is a directory.");
    }
    if (fstat(fileno(stream), &st) == 0 && !S_ISREG(st.st_mode)) stream = CopyUnseekable(stream);
    const int status =
        ReadTiffStream(stream, path, width, height, bits_per_sample, cell, description);
    std::free(unseekable_copy);
    unseekable_copy = nullptr;
    return status;
}

void ReleaseCell(uint16_t** cell, int32_t height) {
    if (!cell) return;
    for (int32_t r = 0; r < height; ++r) std::free(cell[r]);
    std::free(cell);
}

void TiffError(const char* message) {
    ClearProgressLine();
    std::fprintf(stderr, "%s : %s\n", current_path.c_str(), message);
    if (fatal_handler) fatal_handler();
    std::exit(1);
}

void TiffWarning(const char* message) {
    Warn(current_path.c_str(), message);
}

void SetTiffFatalHandler(TiffFatalHandler handler) {
    fatal_handler = handler;
}
