// PNG pictures decoded by libpng's own reader, for the tests of what the
// suite writes as pictures.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace png_reader {

struct Picture {
    bool ok = false;
    int width = 0, height = 0;
    bool grey8 = false; // stored as 8-bit greyscale
    std::vector<uint8_t> pixels;
};

// The picture in `bytes` as 8-bit grey levels, row 0 first.
inline Picture Decode(const std::string& bytes) {
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return p;
    p.grey8 = image.format == PNG_FORMAT_GRAY;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    image.format = PNG_FORMAT_GRAY;
    p.pixels.resize(PNG_IMAGE_SIZE(image));
    p.ok = png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr) != 0;
    return p;
}

} // namespace png_reader
