// The image file formats qv70scan writes.
#pragma once

#include <cstdint>
#include <string_view>

enum OutputFormat {
    kFormatNone = 0, // not chosen
    kFormatPnm,
    kFormatPng,
    kFormatTiff,
    kFormatJpeg,
    kFormatPdf,
};

// "png", "tiff" (or "tif"), "jpeg" (or "jpg"), "pdf", "pnm", any letter case;
// kFormatNone otherwise.
OutputFormat FormatFromName(std::string_view name);
// The format a file name's extension stands for (.png, .tif, .tiff, .jpg,
// .jpeg, .pdf, .pnm, .pbm, .pgm, .ppm); kFormatNone for any other name.
OutputFormat FormatFromFileName(std::string_view fileName);
// "png", "tiff", "jpg", "pdf", "pnm".
const char* FormatExtension(OutputFormat format);
// Whether format holds several pages in one file (PDF, TIFF).
bool FormatTakesManyPages(OutputFormat format);
// Whether format can hold images of bitsPerPixel (JPEG: 8 and 24 only).
bool FormatTakesDepth(OutputFormat format, int32_t bitsPerPixel);
