// Format names, file name extensions and what each format can hold.
#include "output_format.h"

#include <cctype>
#include <string>

namespace {

// The cast matters because tolower is undefined for negative char values other than EOF.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

} // namespace

OutputFormat FormatFromName(std::string_view name) {
    std::string lower = Lower(name);
    if (lower == "png") return kFormatPng;
    if (lower == "tiff" || lower == "tif") return kFormatTiff;
    if (lower == "jpeg" || lower == "jpg") return kFormatJpeg;
    if (lower == "pdf") return kFormatPdf;
    if (lower == "pnm") return kFormatPnm;
    return kFormatNone;
}

// The directory part goes first, so the dot in "a.b/scan" is not taken for an extension. A name
// whose only dot leads, such as ".png", has none, and "scan." yields an empty one that matches no
// format.
OutputFormat FormatFromFileName(std::string_view fileName) {
    size_t slash = fileName.rfind('/');
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return kFormatNone;
    std::string extension = Lower(fileName.substr(dot + 1));
    // These three count as file extensions only; FormatFromName does not accept them as format
    // names.
    if (extension == "pbm" || extension == "pgm" || extension == "ppm") return kFormatPnm;
    return FormatFromName(extension);
}

const char* FormatExtension(OutputFormat format) {
    switch (format) {
    case kFormatPng:
        return "png";
    case kFormatTiff:
        return "tiff";
    case kFormatJpeg:
        return "jpg";
    case kFormatPdf:
        return "pdf";
    // Covers kFormatNone as well as kFormatPnm.
    default:
        return "pnm";
    }
}

bool FormatTakesManyPages(OutputFormat format) {
    return format == kFormatPdf || format == kFormatTiff;
}

// JPEG lacks the 1-bit depth that the others take; 16 bits, for one, is refused for every format.
bool FormatTakesDepth(OutputFormat format, int32_t bitsPerPixel) {
    if (format == kFormatJpeg) return bitsPerPixel == 8 || bitsPerPixel == 24;
    return bitsPerPixel == 1 || bitsPerPixel == 8 || bitsPerPixel == 24;
}
