// Loads TIFF files with ReadTiff and with libtiff (TIFFReadEncodedStrip for
// every strip into one image buffer, or TIFFReadEncodedTile for every tile
// and its rows copied into the image), alternating, and prints the median
// times and their ratio per file.
//
//   tiff_bench RUNS FILE...
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tiff/tiff.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Only ReadTiff is timed. The checksum is taken afterwards from the same diagonal samples that
// LoadLibtiff reads, so the two readers can be compared.
double LoadOurs(const char* path, uint64_t* checksum) {
    auto start = std::chrono::steady_clock::now();
    int32_t width, height;
    uint16_t** cell;
    ReadTiff(path, &width, &height, nullptr, &cell, nullptr);
    double t = Seconds(start);
    // Takes every 97th row at column y % width: rows 0, 97 and 194 give columns 0, 97 and 194 when
    // the image is wider than 194.
    for (int32_t y = 0; y < height; y += 97) *checksum += cell[y][y % width];
    ReleaseCell(cell, height);
    return t;
}

// With `zlib_only`, libtiff is asked to inflate Deflate data with zlib, as
// ReadTiff does; otherwise it may use libdeflate where it was built with it.
double LoadLibtiff(const char* path, uint64_t* checksum, bool zlib_only) {
    // The time covers opening, decoding every strip or tile, and closing the file, because the
    // clock stops only after TIFFClose.
    auto start = std::chrono::steady_clock::now();
    TIFF* tiff = TIFFOpen(path, "r");
    if (!tiff) std::exit(1);
    // 1 stays the value when the file has no compression tag.
    uint16_t compression = 1;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    // 8 and 32946 are the two TIFF Deflate compression codes; only these get the zlib subcodec.
    if (zlib_only && (compression == 8 || compression == 32946))
        TIFFSetField(tiff, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // Sized for one 16-bit sample per pixel, which the checksum below also assumes.
    size_t image_bytes = static_cast<size_t>(width) * height * 2;
    auto* image = static_cast<uint8_t*>(std::malloc(image_bytes));
    if (TIFFIsTiled(tiff)) {
        uint32_t tile_width = 0, tile_length = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_length);
        auto* tile = static_cast<uint8_t*>(std::malloc(TIFFTileSize(tiff)));
        for (uint32_t y = 0; y < height; y += tile_length)
            for (uint32_t x = 0; x < width; x += tile_width) {
                if (TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0), tile, -1) < 0)
                    std::exit(1);
                // Tiles at the right edge overhang the image. With width 1000, tile width 256 and
                // x = 768, this keeps 232 samples, 464 bytes, of each tile row.
                size_t keep = 2 * std::min(tile_width, width - x);
                // Tile rows below the last image row are likewise dropped.
                for (uint32_t i = 0; i < tile_length && y + i < height; ++i)
                    std::memcpy(image + (static_cast<size_t>(y + i) * width + x) * 2,
                                tile + size_t{i} * tile_width * 2, keep);
            }
        std::free(tile);
    } else {
        tmsize_t strip_size = TIFFStripSize(tiff);
        uint32_t strips = TIFFNumberOfStrips(tiff);
        size_t at = 0;
        for (uint32_t s = 0; s < strips; ++s) {
            // The last strip can be shorter than a full strip, so the read is capped at the bytes
            // still free in the image buffer.
            tmsize_t want = std::min<tmsize_t>(strip_size, image_bytes - at);
            if (TIFFReadEncodedStrip(tiff, s, image + at, want) < 0) std::exit(1);
            at += want;
        }
    }
    TIFFClose(tiff);
    double t = Seconds(start);
    auto* samples = reinterpret_cast<uint16_t*>(image);
    for (uint32_t y = 0; y < height; y += 97)
        *checksum += samples[static_cast<size_t>(y) * width + y % width];
    std::free(image);
    return t;
}

// For an even count this takes the upper of the two middle times.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage : tiff_bench RUNS FILE...\n");
        return 1;
    }
    int runs = std::atoi(argv[1]);
    std::printf("%-20s %10s %10s %7s %12s %7s\n", "file", "ReadTiff", "libtiff", "ratio",
                "libtiff-zlib", "ratio");
    for (int f = 2; f < argc; ++f) {
        std::vector<double> ours, theirs, zlib;
        uint64_t sum_ours = 0, sum_theirs = 0, sum_zlib = 0;
        LoadOurs(argv[f], &sum_ours); // warm the page cache and the allocator
        LoadLibtiff(argv[f], &sum_theirs, false);
        LoadLibtiff(argv[f], &sum_zlib, true);
        for (int r = 0; r < runs; ++r) {
            ours.push_back(LoadOurs(argv[f], &sum_ours));
            theirs.push_back(LoadLibtiff(argv[f], &sum_theirs, false));
            zlib.push_back(LoadLibtiff(argv[f], &sum_zlib, true));
        }
        // Each reader adds the checksum once per load, warm-up included, and loads the same number
        // of times, so equal sums mean the sampled pixels agree.
        if (sum_ours != sum_theirs || sum_ours != sum_zlib) {
            std::fprintf(stderr, "%s: the two readers disagree\n", argv[f]);
            return 1;
        }
        const char* name = argv[f];
        // Only the part after the last '/' is printed.
        for (const char* p = name; *p; ++p)
            if (*p == '/') name = p + 1;
        // A ratio above 1 means ReadTiff took longer than libtiff.
        double a = Median(ours), b = Median(theirs), c = Median(zlib);
        std::printf("%-20s %8.1fms %8.1fms %7.2f %10.1fms %7.2f\n", name, a * 1e3, b * 1e3, a / b,
                    c * 1e3, a / c);
    }
    return 0;
}
