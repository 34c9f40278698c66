// PNG files back to pixels through libpng's simplified reader.
#include "page/png_pixels.h"

#include <png.h>

#include <cstring>

// Reads a PNG file into tightly packed 8-bit pixels in two steps: the header gives the size, then
// the rest is decoded into the format asked for.
bool ReadPngPixels(const std::string& path, bool colour, PngPixels* pixels, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        *error = "cannot read " + path + ": " + image.message;
        return false;
    }
    // Must be set before PNG_IMAGE_SIZE, which counts from this format: a 10 by 4 image takes 120
    // bytes as RGB and 40 as gray.
    image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    pixels->width = static_cast<int32_t>(image.width);
    pixels->height = static_cast<int32_t>(image.height);
    pixels->channels = colour ? 3 : 1;
    pixels->data.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels->data.data(), 0, nullptr)) {
        *error = "cannot read " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}
