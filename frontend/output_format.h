// The image file formats qv70scan writes.
#pragma once

#include <string_view>

enum OutputFormat {
    kFormatNone = 0, // not chosen
    kFormatPnm,
    kFormatPng,
    kFormatTiff,
};

// "png", "tiff" (or "tif"), "pnm", any letter case; kFormatNone otherwise.
OutputFormat FormatFromName(std::string_view name);
// The format a file name's extension stands for (.png, .tif, .tiff, .pnm,
// .pbm, .pgm, .ppm); kFormatNone for any other name.
OutputFormat FormatFromFileName(std::string_view fileName);
// "png", "tiff", "pnm".
const char* FormatExtension(OutputFormat format);
