// ReadTiff: header, directory, checks, strip or tile tables and the loop
// that turns decoded strip and tile bytes into rows of 16-bit samples.
#include "tiff/tiff.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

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
// The tables are those of the strips, or of the tiles in a tiled image.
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

// Reads the header: the byte order, the magic number 42 and the offset of
// the first directory, which it returns.
uint32_t FirstDirectory() {
    unsigned byte_order = FileByte();
    if (byte_order != 0x49 && byte_order != 0x4D) TiffError("bad magic number.");
    big_endian_file = byte_order == 0x4D;
    if (FileByte() != byte_order || NextWord() != 42) TiffError("bad magic number.");
    return NextLong();
}

// The pieces an image is stored in: strips of whole rows, or tiles. Strips
// are pieces as wide as the image, one across.
struct Pieces {
    bool tiled;
    const char* kind; // "strip" or "tile", for the messages
    unsigned offsets_tag, byte_counts_tag;
    uint32_t width, length; // samples across a piece, rows down it
    uint64_t across, down;  // pieces across and down the image
};

[[noreturn]] void PieceTableError(const char* format, const Pieces& pieces, const char* name) {
    char message[256];
    std::snprintf(message, sizeof message, format, pieces.kind, name);
    TiffError(message);
}

// Reads the `count` values of the offsets or byte counts of the pieces into
// *table. A table is only allocated once its values are known to lie inside
// the file: a count the file cannot hold would stop at its end anyway.
void ReadPieceTable(uint32_t ifd, const Pieces& pieces, unsigned tag, uint64_t count,
                    const char* name, uint32_t** table) {
    size_t table_bytes;
    if (!CheckedMul<size_t>(count, sizeof(uint32_t), &table_bytes))
        PieceTableError("no allocatable memory for %s %s.", pieces, name);
    unsigned type = FindTag(ifd, tag);
    if (type != kShort && type != kLong) PieceTableError("missing %s %s.", pieces, name);
    if (NextLong() != count) PieceTableError("bad number of %s %s.", pieces, name);
    // Values that fit in the 4-byte value field are stored there.
    unsigned value_size = type == kShort ? 2 : 4;
    if (count > 4 / value_size) Seek(NextLong());
    if (!BytesAvailable(count * value_size)) TiffError("unexpected end of file.");
    *table = static_cast<uint32_t*>(std::malloc(table_bytes));
    if (!*table) PieceTableError("no allocatable memory for %s %s.", pieces, name);
    for (uint64_t k = 0; k < count; ++k) (*table)[k] = type == kShort ? NextWord() : NextLong();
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

// How the rows of one piece are stored.
struct Layout {
    size_t width; // samples in a row of the piece
    unsigned bits;
    unsigned mask;    // 2^bits - 1
    size_t row_bytes; // every row starts on a byte boundary
    const StripDecoder* decoder;
};

uint8_t chunk[1 << 14];

// Decodes `count` bytes of the current piece and drops them.
void DropBytes(const StripDecoder& decoder, uint64_t count) {
    while (count > 0) {
        size_t take = count < sizeof chunk ? static_cast<size_t>(count) : sizeof chunk;
        decoder.read(chunk, take);
        count -= take;
    }
}

// Fills `row` with the first `keep` samples of the next row of the current
// piece (the rest of a tile that sticks out of the image is dropped). With a
// null row the bytes are decoded and dropped.
void FillRow(const Layout& layout, uint16_t* row, size_t keep) {
    const StripDecoder& decoder = *layout.decoder;
    if (!row) {
        DropBytes(decoder, layout.row_bytes);
        return;
    }
    if (layout.bits == 16) {
        // Samples are words in the file's byte order.
        decoder.read(reinterpret_cast<uint8_t*>(row), 2 * keep);
        DropBytes(decoder, layout.row_bytes - 2 * keep);
        if (big_endian_file != (std::endian::native == std::endian::big))
            for (size_t x = 0; x < keep; ++x)
                row[x] = static_cast<uint16_t>(row[x] << 8 | row[x] >> 8);
        return;
    }
    if (layout.bits == 8) {
        for (size_t x = 0; x < keep;) {
            size_t take = keep - x < sizeof chunk ? keep - x : sizeof chunk;
            decoder.read(chunk, take);
            for (size_t i = 0; i < take; ++i) row[x + i] = chunk[i];
            x += take;
        }
        DropBytes(decoder, layout.row_bytes - keep);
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
            while (waiting >= layout.bits && x < keep) {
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

// How many rows of the band of pieces starting at piece `first` every piece
// of the band can decode: only those rows of the image are backed by the file.
uint64_t BackedRows(const Layout& layout, const Pieces& pieces, uint64_t first) {
    uint64_t backed = pieces.length;
    for (uint64_t k = first; k < first + pieces.across; ++k) {
        uint64_t rows = StripCapacity(*layout.decoder, strip_offsets[k], strip_byte_counts[k]) /
                        layout.row_bytes;
        if (rows < backed) backed = rows;
    }
    return backed;
}

// Decodes piece k, whose top left sample is at row `top`, column `left` of
// the image, into the rows of the cell. Row r is allocated by the first piece
// of its band, when r - top < backed; later pieces fill what is there.
void ReadPiece(const Layout& layout, const Pieces& pieces, uint64_t k, uint32_t top, uint64_t left,
               uint32_t height, uint32_t width, uint64_t backed, unsigned predictor) {
    layout.decoder->start(strip_offsets[k], strip_byte_counts[k]);
    size_t keep = static_cast<size_t>(std::min<uint64_t>(pieces.width, width - left));
    // A strip ends with the image; a tile is decoded whole, rows below the
    // image included, so that its end can be checked.
    uint64_t piece_rows =
        pieces.tiled ? pieces.length : std::min<uint64_t>(pieces.length, height - top);
    for (uint64_t i = 0; i < piece_rows; ++i) {
        uint64_t r = top + i;
        uint16_t* row = nullptr;
        if (r < height && i < backed)
            row = left == 0            ? AllocateRow(r, height, width)
                  : r < rows_allocated ? rows[r]
                                       : nullptr;
        FillRow(layout, row ? row + left : nullptr, keep);
        if (row && predictor == 2) UndoDifferencing(row + left, keep, layout.mask);
    }
    layout.decoder->end();
}

// Reads the rows of the image into a new cell, band of pieces after band.
uint16_t** ReadRows(const Layout& layout, const Pieces& pieces, uint32_t width, uint32_t height,
                    unsigned predictor) {
    for (uint64_t band = 0; band < pieces.down; ++band) {
        uint64_t first = band * pieces.across;
        uint32_t top = static_cast<uint32_t>(band * pieces.length);
        // A row is allocated only when every piece of its band can decode
        // that far. If one cannot, its decoder stops inside this band with
        // its own message, and a huge claimed size in a small file costs no
        // memory.
        uint64_t backed = BackedRows(layout, pieces, first);
        for (uint64_t x = 0; x < pieces.across; ++x)
            ReadPiece(layout, pieces, first + x, top, x * pieces.width, height, width, backed,
                      predictor);
        uint64_t bottom = std::min<uint64_t>(uint64_t{top} + pieces.length, height);
        if (rows_allocated < bottom) TiffError("no allocatable memory for cell."); // not reached
    }
    uint16_t** cell = rows;
    rows = nullptr;
    rows_allocated = row_capacity = 0;
    return cell;
}

// The strips of the image, from RowsPerStrip.
Pieces StripPieces(uint32_t ifd, uint32_t width, uint32_t height) {
    uint32_t rows_per_strip = TagLong(ifd, 278, height);
    if (rows_per_strip == 0) TiffError("bad rows per strip.");
    uint32_t strips = height / rows_per_strip + (height % rows_per_strip != 0);
    return {false, "strip", 273, 279, width, rows_per_strip, 1, strips};
}

// The tag of a tile table: `tile_tag`, or when the directory has no such
// entry `strip_tag`, where older writers keep the tile tables (and libtiff
// reads them).
unsigned TileTableTag(uint32_t ifd, unsigned tile_tag, unsigned strip_tag) {
    return FindTag(ifd, tile_tag) != 0 ? tile_tag : strip_tag;
}

// The tiles of the image, from TileWidth and TileLength: multiples of 16.
Pieces TilePieces(uint32_t ifd, uint32_t width, uint32_t height) {
    uint32_t tile_width = TagLong(ifd, 322, 0);
    if (tile_width == 0 || tile_width % 16 != 0) TiffError("bad tile width.");
    uint32_t tile_length = TagLong(ifd, 323, 0);
    if (tile_length == 0 || tile_length % 16 != 0) TiffError("bad tile length.");
    uint64_t across = (uint64_t{width} + tile_width - 1) / tile_width;
    uint64_t down = (uint64_t{height} + tile_length - 1) / tile_length;
    unsigned offsets_tag = TileTableTag(ifd, 324, 273);
    unsigned byte_counts_tag = TileTableTag(ifd, 325, 279);
    return {true, "tile", offsets_tag, byte_counts_tag, tile_width, tile_length, across, down};
}

// Reads the image's samples into *cell; with a null cell only checks what
// reading them depends on: the directory's fields and the piece tables.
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
    case 8:
    case 32946:
        layout.decoder = &kDeflate;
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
    // An image with a TileWidth entry is stored in tiles, else in strips.
    Pieces pieces =
        FindTag(ifd, 322) != 0 ? TilePieces(ifd, width, height) : StripPieces(ifd, width, height);
    if (TagShort(ifd, 284, 1) != 1) TiffError("bad planar configuration.");
    unsigned predictor = TagShort(ifd, 317, 1);
    if (predictor != 1 && predictor != 2) TiffError("unknown differencing predictor.");

    // The row table and the rows are allocated as the rows are read (see
    // ReadRows); here only their sizes are checked.
    size_t table_bytes, row_bytes;
    if (!CheckedMul<size_t>(height, sizeof(uint16_t*), &table_bytes) ||
        !CheckedMul<size_t>(width, sizeof(uint16_t), &row_bytes))
        TiffError("no allocatable memory for cell.");

    // At most 2^27 pieces across and down: tiles are at least 16 samples.
    uint64_t count;
    if (!CheckedMul<uint64_t>(pieces.across, pieces.down, &count))
        PieceTableError("no allocatable memory for %s %s.", pieces, "offset");
    ReadPieceTable(ifd, pieces, pieces.offsets_tag, count, "offset", &strip_offsets);
    ReadPieceTable(ifd, pieces, pieces.byte_counts_tag, count, "bytes count", &strip_byte_counts);

    layout.width = pieces.width;
    layout.bits = bits;
    layout.mask = (1u << bits) - 1;
    layout.row_bytes = (uint64_t{pieces.width} * bits + 7) / 8;
    if (cell) *cell = ReadRows(layout, pieces, width, height, predictor);

    std::free(strip_byte_counts);
    std::free(strip_offsets);
    strip_byte_counts = strip_offsets = nullptr;
}

} // namespace

namespace {

// The offset of the directory after the one at `ifd` (0 after the last).
uint32_t NextDirectory(uint32_t ifd) {
    Seek(ifd);
    unsigned entries = NextWord();
    Seek(uint64_t{ifd} + 2 + 12 * uint64_t{entries});
    return NextLong();
}

// The directory of image `index` of the chain that starts at `ifd`, or 0
// when the chain ends before it. A chain that comes back to a directory
// it has passed is refused.
uint32_t FindDirectory(uint32_t ifd, uint64_t index) {
    std::unordered_set<uint32_t> passed;
    for (uint64_t k = 0; k < index && ifd != 0; ++k) {
        passed.insert(ifd);
        ifd = NextDirectory(ifd);
        if (passed.count(ifd) != 0) TiffError("looping directory chain.");
    }
    return ifd;
}

// Reads image `index` of the stream (see ReadTiffImage); `whole_directory`
// checks the directory whole when no cell is asked for.
int ReadStreamImage(FILE* stream, const char* path, uint64_t index, bool whole_directory,
                    int32_t* width_out, int32_t* height_out, int32_t* bits_out, uint16_t*** cell,
                    char** description) {
    ReleaseCallState();
    current_path = path;
    if (!stream) TiffError("file not found.");
    AttachStream(stream);

    uint32_t ifd = FindDirectory(FirstDirectory(), index);
    if (ifd == 0) TiffError("image not found.");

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
    if (cell || whole_directory) ReadCell(ifd, width, height, bits, cell);
    return DetachStream();
}

} // namespace

int ReadTiffStream(FILE* stream, const char* path, int32_t* width, int32_t* height,
                   int32_t* bits_per_sample, uint16_t*** cell, char** description) {
    return ReadStreamImage(stream, path, 0, false, width, height, bits_per_sample, cell,
                           description);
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

// Opens a named file for the reader: a directory is refused, and a file
// that cannot seek is copied into memory first.
FILE* OpenTiffFile(const char* path) {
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
    return stream;
}

// Ends a call on a file opened by OpenTiffFile.
void ReleaseUnseekableCopy() {
    std::free(unseekable_copy);
    unseekable_copy = nullptr;
}

} // namespace

int ReadTiff(const char* path, int32_t* width, int32_t* height, int32_t* bits_per_sample,
             uint16_t*** cell, char** description) {
    FILE* stream = OpenTiffFile(path);
    const int status =
        ReadTiffStream(stream, path, width, height, bits_per_sample, cell, description);
    ReleaseUnseekableCopy();
    return status;
}

// ---- The images of a file ------------------------------------------------

namespace {

// Directories already walked by ListTiffImages, so that a chain leading
// back to one of them is caught.
std::set<uint32_t> walked_directories;

// Bytes of the file not yet taken by the directories walked and their strip
// or tile tables. In a sound file these never share bytes, so a walk that
// needs more than the file holds after its header goes over the same bytes
// again: stopping it keeps the work in proportion to the file's size.
uint64_t unwalked_bytes = 0;

void TakeWalkedBytes(uint64_t bytes) {
    if (bytes > unwalked_bytes) TiffError("overlapping directories.");
    unwalked_bytes -= bytes;
}

// Bytes of one value of a field type; 0 for a type of unknown size.
uint64_t TypeBytes(unsigned type) {
    constexpr unsigned kBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < std::size(kBytes) ? kBytes[type] : 0;
}

// The first value of a SHORT or LONG entry, or `fallback`.
uint32_t TagFirst(uint32_t ifd, unsigned tag, uint32_t fallback) {
    const unsigned type = FindTag(ifd, tag);
    if (type != kShort && type != kLong) return fallback;
    const uint32_t count = NextLong();
    if (count == 0) return fallback;
    if (count * TypeBytes(type) > 4) Seek(NextLong());
    return type == kShort ? NextWord() : NextLong();
}

// The end of the directory at `ifd` and of the values its entries keep
// outside it, whichever lies further; the position is left on the offset of
// the next directory.
uint64_t DirectoryEnd(uint32_t ifd) {
    Seek(ifd);
    const uint64_t entries = NextWord();
    if (!BytesAvailable(12 * entries + 4)) TiffError("unexpected end of file.");
    TakeWalkedBytes(2 + 12 * entries + 4);
    uint64_t end = uint64_t{ifd} + 2 + 12 * entries + 4;
    for (uint64_t i = 0; i < entries; ++i) {
        Seek(uint64_t{ifd} + 2 + 12 * i + 2);
        const uint64_t bytes = TypeBytes(NextWord()) * NextLong();
        if (bytes > 4) end = std::max(end, NextLong() + bytes);
    }
    Seek(uint64_t{ifd} + 2 + 12 * entries);
    return end;
}

// The values of a SHORT or LONG entry into *table (malloc'ed; released by
// the caller or by the next call); how many there are, 0 when absent.
uint64_t TagTable(uint32_t ifd, unsigned tag, uint32_t** table) {
    const unsigned type = FindTag(ifd, tag);
    if (type != kShort && type != kLong) return 0;
    const uint64_t count = NextLong();
    const uint64_t bytes = count * TypeBytes(type);
    if (bytes > 4) Seek(NextLong());
    // A table beyond the end of the file cannot be read: no need to allocate.
    if (!BytesAvailable(bytes)) TiffError("unexpected end of file.");
    if (bytes > 4) TakeWalkedBytes(bytes);
    *table = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t) + 1));
    if (!*table) TiffError("no allocatable memory for strip offset.");
    for (uint64_t k = 0; k < count; ++k) (*table)[k] = type == kShort ? NextWord() : NextLong();
    return count;
}

// The furthest end of the image's strips, or tiles, by their offsets and
// byte counts (pairs the two tables both hold).
uint64_t PiecesEnd(uint32_t ifd) {
    const bool tiled = FindTag(ifd, 322) != 0;
    const uint64_t offsets = TagTable(ifd, tiled ? 324 : 273, &strip_offsets);
    const uint64_t counts = TagTable(ifd, tiled ? 325 : 279, &strip_byte_counts);
    uint64_t end = 0;
    for (uint64_t k = 0; k < std::min(offsets, counts); ++k)
        end = std::max(end, uint64_t{strip_offsets[k]} + strip_byte_counts[k]);
    std::free(strip_offsets);
    std::free(strip_byte_counts);
    strip_offsets = strip_byte_counts = nullptr;
    return end;
}

} // namespace

uint64_t ListTiffImages(const char* path, void (*visit)(void*, const TiffImage&), void* context) {
    AttachStream(OpenTiffFile(path));
    walked_directories.clear();
    unwalked_bytes = FileSize() - 8;
    uint64_t end = 8;
    for (uint32_t ifd = FirstDirectory(); ifd != 0;) {
        if (!walked_directories.insert(ifd).second) TiffError("directory loop.");
        end = std::max(end, DirectoryEnd(ifd));
        const uint32_t next = NextLong();
        visit(context, {TagFirst(ifd, 256, 0), TagFirst(ifd, 257, 0), TagFirst(ifd, 258, 1)});
        end = std::max(end, PiecesEnd(ifd));
        ifd = next;
    }
    walked_directories.clear();
    DetachStream();
    ReleaseUnseekableCopy();
    return end;
}

int ReadTiffImage(const char* path, uint64_t index, int32_t* width, int32_t* height,
                  int32_t* bits_per_sample, uint16_t*** cell) {
    FILE* stream = OpenTiffFile(path);
    const int status =
        ReadStreamImage(stream, path, index, true, width, height, bits_per_sample, cell, nullptr);
    ReleaseUnseekableCopy();
    return status;
}

uint64_t CountTiffImages(const char* path, uint64_t limit) {
    AttachStream(OpenTiffFile(path));
    std::unordered_set<uint32_t> passed;
    uint64_t count = 0;
    for (uint32_t ifd = FirstDirectory(); ifd != 0 && count < limit; ifd = NextDirectory(ifd)) {
        if (!passed.insert(ifd).second) TiffError("looping directory chain.");
        ++count;
    }
    DetachStream();
    ReleaseUnseekableCopy();
    return count;
}

void ReleaseCell(uint16_t** cell, int32_t height) {
    if (!cell) return;
    for (int32_t r = 0; r < height; ++r) std::free(cell[r]);
    std::free(cell);
}

void TiffError(const char* message) {
    ClearProgressLine();
    std::fprintf(stderr, "%s : %s\n", current_path.c_str(), message);
    if (StreamAttached()) DetachStream();
    if (fatal_handler) fatal_handler();
    std::exit(1);
}

void TiffWarning(const char* message) {
    Warn(current_path.c_str(), message);
}

TiffFatalHandler SetTiffFatalHandler(TiffFatalHandler handler) {
    return std::exchange(fatal_handler, handler);
}
