// The image file formats the writers produce, in one table: the names and
// file extensions each goes by, its MIME type and the name the scan page's
// API gives it, and what it can hold. Every program that names or offers a
// format reads this table; a new format is a row here and a writer.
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

// The bit depths a format holds, as a mask of these.
constexpr uint8_t kDepth1 = 1;  // lineart and halftone
constexpr uint8_t kDepth8 = 2;  // gray
constexpr uint8_t kDepth24 = 4; // colour

struct FormatInfo {
    OutputFormat format;
    // The names a user may give it (any letter case), its own name first;
    // null-terminated.
    const char* names[3];
    // File name extensions (any letter case), the one new files get first;
    // null-terminated.
    const char* extensions[5];
    const char* mimeType;
    // Its name in the scan page's API; null when the page does not offer it.
    const char* apiName;
    uint8_t depths;         // kDepth1 | kDepth8 | kDepth24
    bool manyPages;         // one file holds several pages
    bool needsSeekableFile; // written only to a file it can seek in (not a pipe or a stream)
};

// The formats, in the order they are listed to users (png, tiff, jpeg, pdf,
// pnm); count entries.
const FormatInfo* FormatTable(int* count);
// The entry of format; null for kFormatNone.
const FormatInfo* FindFormat(OutputFormat format);

// "png", "tiff" (or "tif"), "jpeg" (or "jpg"), "pdf", "pnm", any letter case;
// kFormatNone otherwise.
OutputFormat FormatFromName(std::string_view name);
// The format of a MIME type ("image/png"), exactly as the table has it;
// kFormatNone for any other.
OutputFormat FormatFromMimeType(std::string_view mimeType);
// The format a file name's extension stands for (.png, .tif, .tiff, .jpg,
// .jpeg, .pdf, .pnm, .pbm, .pgm, .ppm); kFormatNone for any other name.
OutputFormat FormatFromFileName(std::string_view fileName);
// The extension of a file name's last part, without its dot; "" when it
// has none (or only a leading dot, as in ".scan").
std::string_view FileNameExtension(std::string_view fileName);
// The depths (kDepth mask) a file of this name may hold: its format's, but
// one kind of Netpbm image only for .pbm (1 bit), .pgm (8) and .ppm (24);
// 0 for a name whose extension names no format.
uint8_t FileNameDepths(std::string_view fileName);
// "png", "tiff", "jpg", "pdf", "pnm" (kFormatNone: "pnm").
const char* FormatExtension(OutputFormat format);
// Whether format holds several pages in one file (PDF, TIFF).
bool FormatTakesManyPages(OutputFormat format);
// Whether format can hold images of bitsPerPixel (JPEG: 8 and 24 only).
bool FormatTakesDepth(OutputFormat format, int32_t bitsPerPixel);
// Whether format is written only to a file it can seek in (TIFF).
bool FormatNeedsSeekableFile(OutputFormat format);

// One page's image as the writers take it.
struct ImageDescription {
    int32_t width;
    int32_t height;       // rows announced; a feeder page may end sooner
    int32_t bitsPerPixel; // 1, 8 or 24
    int32_t xDpi;
    int32_t yDpi;
    bool mayEndEarly; // the device may end the image before height rows
};

// Bytes of one row of the image in the file: (width * bits + 7) / 8.
int32_t ImageRowBytes(const ImageDescription& image);
