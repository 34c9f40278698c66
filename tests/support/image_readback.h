// Reads an image file back for the front end's tests: PNG through libpng,
// TIFF through libtiff (any of its directories), JPEG through libjpeg, PNM
// by hand. Pixels come back in the scan's own
// layout (1-bit rows MSB first with 1 = black, gray, R G B), rows packed.
#pragma once

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// One layout for all formats, so that tests compare images without regard to the file type. While
// ok is false, error gives the reason and the other fields may be partly filled; once it is true,
// pixels holds RowBytes() times height bytes.
struct ReadBack {
    bool ok = false;
    std::string error;
    int width = 0;
    int height = 0;
    int bits = 0; // 1, 8 or 24
    double xDpi = 0;
    double yDpi = 0;
    bool blackIsZero = false; // the file's own coding of black (1-bit)
    std::vector<uint8_t> pixels;

    // Rounds up to whole bytes and adds no other padding: 603 pixels of 1 bit take 76 bytes, 10
    // pixels of 24 bits take 30.
    int RowBytes() const { return (width * bits + 7) / 8; }
    const uint8_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * RowBytes(); }
    // 1 when the pixel at (x, y) of a 1-bit image is black.
    int Bit(int x, int y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
};

namespace readback {

struct PngJump {
    std::jmp_buf jump;
};

// libpng requires that its error handler does not return, so control jumps back to the setjmp in
// ReadPngInto.
inline void PngError(png_structp png, png_const_charp) {
    std::longjmp(static_cast<PngJump*>(png_get_error_ptr(png))->jump, 1);
}
inline void PngWarning(png_structp, png_const_charp) {}

// Holds the setjmp and the reading calls in one frame, so the jump target is still active when a
// read fails. Success and failure both return to ReadPngFile, the one place that frees the libpng
// structs and closes the file.
inline bool ReadPngInto(FILE* file, ReadBack* image, png_structp png, png_infop info,
                        PngJump* jump) {
    if (setjmp(jump->jump)) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    image->width = static_cast<int>(png_get_image_width(png, info));
    image->height = static_cast<int>(png_get_image_height(png, info));
    int depth = png_get_bit_depth(png, info);
    int type = png_get_color_type(png, info);
    image->bits = type == PNG_COLOR_TYPE_RGB ? 24 : depth;
    png_uint_32 xppm = 0, yppm = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER) {
        // pHYs stores whole pixels per metre: 300 dpi becomes 11811 and comes back as 299.9994, so
        // comparisons need a tolerance. Without the chunk the resolution stays 0.
        image->xDpi = xppm * 0.0254;
        image->yDpi = yppm * 0.0254;
    }
    image->blackIsZero = true;
    image->pixels.resize(static_cast<size_t>(image->RowBytes()) * image->height);
    for (int y = 0; y < image->height; ++y)
        png_read_row(png, image->pixels.data() + static_cast<size_t>(y) * image->RowBytes(),
                     nullptr);
    // Reads on to the end chunk, so a file cut off after its last row fails too.
    png_read_end(png, nullptr);
    return true;
}

} // namespace readback

inline ReadBack ReadPngFile(const std::string& path) {
    ReadBack image;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        image.error = "cannot open " + path;
        return image;
    }
    readback::PngJump jump;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &jump, readback::PngError,
                                             readback::PngWarning);
    png_infop info = png_create_info_struct(png);
    image.ok = readback::ReadPngInto(file, &image, png, info, &jump);
    if (!image.ok) image.error = "libpng could not read " + path;
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    // A 1-bit gray PNG stores black as 0 where ReadBack wants 1: 0xF0 becomes 0x0F. Padding bits
    // at the end of a row flip as well.
    if (image.ok && image.bits == 1)
        for (uint8_t& b : image.pixels)
            b = static_cast<uint8_t>(~b);
    return image;
}

// The directories (pages) of a TIFF file; -1 when it cannot be read.
inline int TiffDirectoryCount(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return -1;
    int count = TIFFNumberOfDirectories(tiff);
    TIFFClose(tiff);
    return count;
}

inline ReadBack ReadTiffFile(const std::string& path, int directory = 0) {
    ReadBack image;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) {
        image.error = "libtiff could not open " + path;
        return image;
    }
    if (TIFFSetDirectory(tiff, static_cast<tdir_t>(directory)) != 1) {
        TIFFClose(tiff);
        image.error = "no such directory in " + path;
        return image;
    }
    uint32_t width = 0, height = 0;
    // A tag that TIFFGetField does not find leaves its variable as set here: one sample per pixel,
    // resolution in inches.
    uint16_t bps = 0, spp = 1, photometric = 0, unit = RESUNIT_INCH;
    float xres = 0, yres = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yres);
    TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.bits = bps * spp;
    // Converts dots per centimetre to dots per inch: 118.11 gives 300.
    double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    image.xDpi = xres * scale;
    image.yDpi = yres * scale;
    image.blackIsZero = photometric != PHOTOMETRIC_MINISWHITE;
    image.pixels.resize(static_cast<size_t>(image.RowBytes()) * image.height);
    image.ok = true;
    for (int y = 0; y < image.height; ++y) {
        if (TIFFReadScanline(tiff, image.pixels.data() + static_cast<size_t>(y) * image.RowBytes(),
                             static_cast<uint32_t>(y), 0) != 1) {
            image.ok = false;
            image.error = "libtiff could not read a row of " + path;
            break;
        }
    }
    TIFFClose(tiff);
    // Min-is-white files already have 1 for black and stay as read.
    if (image.ok && image.bits == 1 && image.blackIsZero)
        for (uint8_t& b : image.pixels)
            b = static_cast<uint8_t>(~b);
    return image;
}

// manager must stay the first member: the callbacks receive a pointer to it and cast that back to
// the whole JpegJump.
struct JpegJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int warnings = 0;
};

inline void JpegErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegJump*>(info->err)->jump, 1);
}

inline void JpegMessage(j_common_ptr info, int level) {
    // libjpeg passes -1 for a warning about corrupt data and 0 or more for trace messages, which
    // are dropped.
    if (level < 0) ++reinterpret_cast<JpegJump*>(info->err)->warnings;
}

// Gray or RGB, with the JFIF density as the resolution. A warning of the
// decoder (corrupt data) fails the read too.
inline ReadBack ReadJpegFile(const std::string& path) {
    ReadBack image;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        image.error = "cannot open " + path;
        return image;
    }
    jpeg_decompress_struct info{};
    JpegJump error{};
    // Fills manager with libjpeg's defaults, so the two handlers of this file have to be set after
    // it.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.emit_message = JpegMessage;
    // Set before jpeg_create_decompress, since that call can fail as well; info starts zeroed, so
    // destroying it is valid even then.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        image = ReadBack{};
        image.error = "libjpeg could not read " + path;
        return image;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    image.width = static_cast<int>(info.output_width);
    image.height = static_cast<int>(info.output_height);
    image.bits = 8 * info.output_components;
    image.xDpi = info.density_unit == 1 ? info.X_density : 0;
    image.yDpi = info.density_unit == 1 ? info.Y_density : 0;
    image.pixels.resize(static_cast<size_t>(image.RowBytes()) * image.height);
    // jpeg_read_scanlines advances output_scanline, which is both the loop's counter and the index
    // of the next row.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row =
            image.pixels.data() + static_cast<size_t>(info.output_scanline) * image.RowBytes();
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    image.ok = error.warnings == 0;
    if (!image.ok) image.error = "libjpeg warned about " + path;
    return image;
}

inline ReadBack ReadPnmData(const std::vector<uint8_t>& data) {
    ReadBack image;
    size_t at = 0;
    // Skips blanks, collects a word and leaves at on the blank that ends it. The raster thus
    // starts exactly one byte after the last header word; skipping more blanks there would swallow
    // pixels of value 0x20 or 0x0A.
    auto token = [&]() {
        while (at < data.size() && std::strchr(" \t\r\n", data[at]))
            ++at;
        std::string text;
        while (at < data.size() && !std::strchr(" \t\r\n", data[at]))
            text += char(data[at++]);
        return text;
    };
    std::string magic = token();
    if (magic != "P4" && magic != "P5" && magic != "P6") {
        image.error = "not a binary PNM";
        return image;
    }
    image.width = std::stoi(token());
    image.height = std::stoi(token());
    image.bits = magic == "P4" ? 1 : magic == "P5" ? 8 : 24;
    // P4 has no maxval, and the && keeps token() from running for it, which would consume raster
    // bytes.
    if (magic != "P4" && token() != "255") {
        image.error = "PNM maxval is not 255";
        return image;
    }
    ++at; // the single blank before the raster
    size_t bytes = static_cast<size_t>(image.RowBytes()) * image.height;
    // The raster must fit exactly, neither short nor with bytes left over: a P4 of 603 x 450 needs
    // 76 * 450 = 34200 bytes.
    if (data.size() - at != bytes) {
        image.error = "PNM raster is " + std::to_string(data.size() - at) + " bytes, expected " +
                      std::to_string(bytes);
        return image;
    }
    // P4 already codes black as 1, MSB first, so nothing is inverted here.
    image.pixels.assign(data.begin() + static_cast<long>(at), data.end());
    image.ok = true;
    return image;
}

// A file that cannot be opened gives an empty vector, which ReadPnmData then reports as not a
// binary PNM.
inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return data;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    std::fclose(file);
    return data;
}

inline ReadBack ReadPnmFile(const std::string& path) {
    return ReadPnmData(ReadWholeFile(path));
}

// The first bytes choose the reader, not the file's extension. A TIFF gives its first directory;
// whatever matches no signature, including a missing file, goes to the PNM parser, which uses the
// bytes already read.
inline ReadBack ReadImageFile(const std::string& path) {
    std::vector<uint8_t> head = ReadWholeFile(path);
    if (head.size() >= 4 && head[0] == 0x89 && head[1] == 'P') return ReadPngFile(path);
    if (head.size() >= 4 && (head[0] == 'I' || head[0] == 'M')) return ReadTiffFile(path);
    if (head.size() >= 4 && head[0] == 0xFF && head[1] == 0xD8) return ReadJpegFile(path);
    return ReadPnmData(head);
}
