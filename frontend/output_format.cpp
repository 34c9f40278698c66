#include "output_format.h"

#include <cctype>
#include <string>

namespace {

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
    if (lower == "pnm") return kFormatPnm;
    return kFormatNone;
}

OutputFormat FormatFromFileName(std::string_view fileName) {
    size_t slash = fileName.rfind('/');
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return kFormatNone;
    std::string extension = Lower(fileName.substr(dot + 1));
    if (extension == "pbm" || extension == "pgm" || extension == "ppm") return kFormatPnm;
    return FormatFromName(extension);
}

const char* FormatExtension(OutputFormat format) {
    switch (format) {
    case kFormatPng:
        return "png";
    case kFormatTiff:
        return "tiff";
    default:
        return "pnm";
    }
}
