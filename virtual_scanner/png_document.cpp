// A PNG document: decoded with libpng to 8-bit RGB (alpha composited on white
// paper), laid at the bed's top-left corner at the resolution of its pHYs
// chunk (600 dpi without one) and averaged onto the 600-dpi grid.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>

#include "virtual_internal.h"

namespace {

constexpr uint64_t kMaxPixels = 200u * 1000u * 1000u;

struct PngReader {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> rgba;
    std::vector<png_bytep> rows;
    ~PngReader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (file) fclose(file);
    }
};

void QuietWarning(png_structp, png_const_charp) {}
// Errors end the decode through the reader's jump buffer, without a word on
// standard error.
void QuietError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

uint32_t DpiFromMetres(png_uint_32 perMetre) {
    return static_cast<uint32_t>((uint64_t(perMetre) * 254 + 5000) / 10000);
}

// For each target cell the first source index; cell i covers [start[i],
// start[i+1]), never empty, clipped to the source.
void MapAxis(std::vector<int32_t>* start, int32_t cells, int32_t sourceSize, uint32_t dpi) {
    start->assign(size_t(cells) + 1, sourceSize);
    for (int32_t i = 0; i <= cells; ++i) {
        int64_t s = int64_t(i) * dpi / kOpticalDpi;
        (*start)[i] = static_cast<int32_t>(std::min<int64_t>(s, sourceSize));
    }
}

bool DecodePng(PngReader* reader, VirtualDocument* doc, const char** error) {
    static const char* const kTooLarge = "the PNG image is too large";
    static const char* const kBroken = "the PNG file is damaged or cannot be decoded";
    png_init_io(reader->png, reader->file);
    png_set_sig_bytes(reader->png, 8);
    png_read_info(reader->png, reader->info);
    const png_uint_32 width = png_get_image_width(reader->png, reader->info);
    const png_uint_32 height = png_get_image_height(reader->png, reader->info);
    if (uint64_t(width) * height > kMaxPixels) {
        *error = kTooLarge;
        return false;
    }
    png_set_expand(reader->png);
    png_set_strip_16(reader->png);
    png_set_gray_to_rgb(reader->png);
    png_set_filler(reader->png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(reader->png);
    png_read_update_info(reader->png, reader->info);
    if (png_get_rowbytes(reader->png, reader->info) != size_t(width) * 4) {
        *error = kBroken;
        return false;
    }

    uint32_t dpiX = kOpticalDpi, dpiY = kOpticalDpi;
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(reader->png, reader->info, &resX, &resY, &unit) &&
        unit == PNG_RESOLUTION_METER && resX > 0 && resY > 0) {
        dpiX = std::clamp<uint32_t>(DpiFromMetres(resX), 1, 100000);
        dpiY = std::clamp<uint32_t>(DpiFromMetres(resY), 1, 100000);
    }

    reader->rgba.resize(size_t(width) * height * 4);
    reader->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        reader->rows[y] = reader->rgba.data() + size_t(y) * width * 4;
    png_read_image(reader->png, reader->rows.data());
    png_read_end(reader->png, nullptr);

    doc->isPng = true;
    doc->width = static_cast<int32_t>(width);
    doc->height = static_cast<int32_t>(height);
    doc->dpiX = dpiX;
    doc->dpiY = dpiY;
    doc->rgb.resize(size_t(width) * height * 3);
    const uint8_t* src = reader->rgba.data();
    uint8_t* dst = doc->rgb.data();
    for (size_t i = 0, n = size_t(width) * height; i < n; ++i, src += 4, dst += 3) {
        const uint32_t a = src[3];
        for (int k = 0; k < 3; ++k)
            dst[k] = static_cast<uint8_t>((src[k] * a + 255 * (255 - a) + 127) / 255);
    }
    return true;
}

} // namespace

bool LoadPngDocument(VirtualDocument* doc, const char* path, const char** error) {
    static const char* const kCannotOpen = "cannot open the PNG file";
    static const char* const kNotPng = "not a PNG file";
    static const char* const kBroken = "the PNG file is damaged or cannot be decoded";
    static const char* const kNoMemory = "out of memory while loading the PNG file";
    if (!path) {
        *error = kCannotOpen;
        return false;
    }
    std::unique_ptr<PngReader> r(new (std::nothrow) PngReader);
    if (!r) {
        *error = kNoMemory;
        return false;
    }
    r->file = fopen(path, "rb");
    if (!r->file) {
        *error = kCannotOpen;
        return false;
    }
    png_byte signature[8];
    if (fread(signature, 1, 8, r->file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        *error = kNotPng;
        return false;
    }
    r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    if (r->png) r->info = png_create_info_struct(r->png);
    if (!r->png || !r->info) {
        *error = kNoMemory;
        return false;
    }
    // Only the reader (on the heap) lives across the jump; the decode runs in
    // a frame of its own whose locals are all trivial.
    PngReader* volatile reader = r.get();
    if (setjmp(png_jmpbuf(reader->png))) {
        *error = kBroken;
        return false;
    }
    return DecodePng(reader, doc, error);
}

void MapPngDocument(VirtualDocument* doc, int32_t columns600, int32_t lines600) {
    MapAxis(&doc->colStart, columns600, doc->width, doc->dpiX);
    MapAxis(&doc->lineStart, lines600, doc->height, doc->dpiY);
}

void RenderPngLine(const VirtualDocument* doc, int32_t line600, int32_t column0, int32_t count,
                   uint8_t* rgb) {
    if (line600 + 1 >= static_cast<int32_t>(doc->lineStart.size())) return;
    int32_t y0 = doc->lineStart[line600];
    int32_t y1 = std::max(doc->lineStart[line600 + 1], y0 + 1);
    if (y0 >= doc->height) return; // below the picture: white paper
    y1 = std::min(y1, doc->height);
    const int32_t cells = static_cast<int32_t>(doc->colStart.size()) - 1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t c = column0 + i;
        if (c >= cells) break;
        int32_t x0 = doc->colStart[c];
        if (x0 >= doc->width) break; // right of the picture: white paper
        int32_t x1 = std::min(std::max(doc->colStart[c + 1], x0 + 1), doc->width);
        uint32_t sum[3] = {0, 0, 0};
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* p = doc->rgb.data() + (size_t(y) * doc->width + x0) * 3;
            for (int32_t x = x0; x < x1; ++x, p += 3) {
                sum[0] += p[0];
                sum[1] += p[1];
                sum[2] += p[2];
            }
        }
        const uint32_t n = uint32_t(y1 - y0) * uint32_t(x1 - x0);
        for (int k = 0; k < 3; ++k)
            rgb[size_t(i) * 3 + k] = static_cast<uint8_t>((sum[k] + n / 2) / n);
    }
}
