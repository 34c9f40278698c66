// A PNG document: decoded with libpng to 8-bit RGB (alpha composited on white
// paper), laid at the bed's top-left corner at the resolution of its pHYs
// chunk (600 dpi without one) and averaged onto the 600-dpi grid. Only the
// part that lies on the bed is kept.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "virtual_internal.h"

namespace {

constexpr uint64_t kMaxPixels = 200u * 1000u * 1000u;

struct PngReader {
    FILE* file = nullptr;
    uint64_t fileBytes = 0; // the file's size, 0 when unknown
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> row;  // one whole decoded row, RGBA
    std::vector<uint8_t> kept; // an interlaced image's part on the bed, RGBA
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

// Pixels of an axis of size pixels at dpi that the bed's cells600 cells of
// the 600-dpi grid can reach: the rest lies off the bed and is never seen.
uint32_t PixelsOnBed(png_uint_32 pixels, int32_t cells600, uint32_t dpi) {
    const uint64_t reach = uint64_t(std::max(cells600, 0)) * dpi / kOpticalDpi + 1;
    return static_cast<uint32_t>(std::min<uint64_t>(pixels, reach));
}

// Alpha composited on white paper.
void KeepRow(const uint8_t* rgba, uint32_t pixels, uint8_t* rgb) {
    for (uint32_t i = 0; i < pixels; ++i, rgba += 4, rgb += 3) {
        const uint32_t a = rgba[3];
        for (int k = 0; k < 3; ++k)
            rgb[k] = static_cast<uint8_t>((rgba[k] * a + 255 * (255 - a) + 127) / 255);
    }
}

// Decodes row by row, keeping only the part on the bed: the memory held is
// bounded by the bed at the document's resolution (plus one decoded row),
// whatever size the file declares.
bool DecodePng(PngReader* reader, VirtualDocument* doc, int32_t columns600, int32_t lines600,
               const char** error) {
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
    const int passes = png_set_interlace_handling(reader->png);
    // A progressive image without transparency decodes straight to RGB (an
    // opaque pixel composites to itself); the others go through RGBA.
    const bool opaque = passes == 1 &&
                        !(png_get_color_type(reader->png, reader->info) & PNG_COLOR_MASK_ALPHA) &&
                        !png_get_valid(reader->png, reader->info, PNG_INFO_tRNS);
    if (!opaque) png_set_filler(reader->png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(reader->png, reader->info);
    const size_t channels = opaque ? 3 : 4;
    if (png_get_rowbytes(reader->png, reader->info) != size_t(width) * channels) {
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

    const uint32_t keptWidth = PixelsOnBed(width, columns600, dpiX);
    const uint32_t keptHeight = PixelsOnBed(height, lines600, dpiY);
    reader->row.resize(size_t(width) * channels);
    uint8_t* const row = reader->row.data();
    const size_t keptRowBytes = size_t(keptWidth) * 3;
    if (passes == 1) {
        // The document grows as its rows arrive, so a file that declares a
        // large picture but holds none costs nothing; rows below the bed are
        // not decoded at all.
        doc->rgb.clear();
        // A file about as large as the picture's part on the bed (stored or
        // lightly compressed) holds it all: the document is sized at once.
        const uint64_t keptBytes = uint64_t(keptRowBytes) * keptHeight;
        if (keptBytes <= 4 * reader->fileBytes) doc->rgb.reserve(keptBytes);
        for (uint32_t y = 0; y < keptHeight; ++y) {
            doc->rgb.resize(doc->rgb.size() + keptRowBytes);
            uint8_t* kept = doc->rgb.data() + size_t(y) * keptRowBytes;
            if (opaque && keptWidth == width) {
                png_read_row(reader->png, kept, nullptr);
                continue;
            }
            png_read_row(reader->png, row, nullptr);
            if (opaque)
                std::copy(row, row + keptRowBytes, kept);
            else
                KeepRow(row, keptWidth, kept);
        }
    } else {
        // An interlaced row is built over the passes: the kept part of each
        // row is held as RGBA until the last pass, then composited.
        // Held by the reader: an error jumps out of this frame.
        std::vector<uint8_t>& kept = reader->kept;
        kept.assign(size_t(keptWidth) * keptHeight * 4, 0);
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < height; ++y) {
                uint8_t* keep = y < keptHeight ? kept.data() + size_t(y) * keptWidth * 4 : nullptr;
                if (keep) std::copy(keep, keep + size_t(keptWidth) * 4, row);
                png_read_row(reader->png, row, nullptr);
                if (keep) std::copy(row, row + size_t(keptWidth) * 4, keep);
            }
        }
        doc->rgb.assign(keptRowBytes * keptHeight, 0);
        for (uint32_t y = 0; y < keptHeight; ++y)
            KeepRow(kept.data() + size_t(y) * keptWidth * 4, keptWidth,
                    doc->rgb.data() + size_t(y) * keptRowBytes);
        png_read_end(reader->png, nullptr);
    }

    doc->isPng = true;
    doc->width = static_cast<int32_t>(keptWidth);
    doc->height = static_cast<int32_t>(keptHeight);
    doc->dpiX = dpiX;
    doc->dpiY = dpiY;
    return true;
}

} // namespace

bool LoadPngDocument(VirtualDocument* doc, const char* path, int32_t columns600, int32_t lines600,
                     const char** error) {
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
    // The size of a file that can seek (a pipe cannot, and is read as it comes).
    if (fseek(r->file, 0, SEEK_END) == 0) {
        const long bytes = ftell(r->file);
        if (bytes > 0) r->fileBytes = uint64_t(bytes);
        if (fseek(r->file, 0, SEEK_SET) != 0) {
            *error = kCannotOpen;
            return false;
        }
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
    return DecodePng(reader, doc, columns600, lines600, error);
}

void MapPngDocument(VirtualDocument* doc, int32_t columns600, int32_t lines600) {
    MapAxis(&doc->colStart, columns600, doc->width, doc->dpiX);
    MapAxis(&doc->lineStart, lines600, doc->height, doc->dpiY);
    // Cells of one picture column each (a picture of 600 dpi or less), and
    // among them the picture that lies on the grid column for column.
    doc->singleColumns = true;
    doc->sameColumns = true;
    for (int32_t c = 0; c < columns600 && doc->colStart[c] < doc->width; ++c) {
        if (doc->colStart[c + 1] > doc->colStart[c] + 1) doc->singleColumns = false;
        if (doc->colStart[c] != c) doc->sameColumns = false;
    }
    doc->sameColumns = doc->sameColumns && doc->singleColumns;
}

void RenderPngLine(const VirtualDocument* doc, int32_t line600, int32_t column0, int32_t count,
                   uint8_t* rgb) {
    if (line600 + 1 >= static_cast<int32_t>(doc->lineStart.size())) return;
    int32_t y0 = doc->lineStart[line600];
    int32_t y1 = std::max(doc->lineStart[line600 + 1], y0 + 1);
    if (y0 >= doc->height) return; // below the picture: white paper
    y1 = std::min(y1, doc->height);
    const int32_t cells = static_cast<int32_t>(doc->colStart.size()) - 1;
    if (y1 - y0 == 1 && doc->singleColumns) {
        // One picture pixel per cell: copied (or gathered), nothing averaged.
        const uint8_t* src = doc->rgb.data() + size_t(y0) * doc->width * 3;
        const int32_t last = std::min(column0 + count, cells);
        if (doc->sameColumns) {
            const int32_t end = std::min(last, doc->width);
            if (end > column0) memcpy(rgb, src + size_t(column0) * 3, size_t(end - column0) * 3);
            return;
        }
        const int32_t* start = doc->colStart.data();
        for (int32_t c = column0; c < last; ++c, rgb += 3) {
            const int32_t x = start[c];
            if (x >= doc->width) break;
            rgb[0] = src[size_t(x) * 3];
            rgb[1] = src[size_t(x) * 3 + 1];
            rgb[2] = src[size_t(x) * 3 + 2];
        }
        return;
    }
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
