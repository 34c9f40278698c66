// The table of formats, and the look-ups every program makes in it.
#include "output_format.h"

#include <cctype>

namespace {

// Answers questions about output formats by searching one small constant table from front to back.
// Names, MIME types and file names lead to an OutputFormat, and FindFormat leads from that to the
// row whose depths and flags the remaining queries read. Input that matches nothing becomes
// kFormatNone, which has no row, so each function that calls FindFormat settles its own answer for
// null. Nothing here changes at run time, so calls may come in any order.
constexpr uint8_t kAnyDepth = kDepth1 | kDepth8 | kDepth24;

// The slots a row leaves unfilled in names and extensions become null, which is what stops Among;
// a row can therefore list at most two names and four extensions.
constexpr FormatInfo kFormats[] = {
    {kFormatPng, {"png"}, {"png"}, "image/png", "png", kAnyDepth, false, false},
    {kFormatTiff, {"tiff", "tif"}, {"tiff", "tif"}, "image/tiff", "tiff", kAnyDepth, true, true},
    {kFormatJpeg,
     {"jpeg", "jpg"},
     {"jpg", "jpeg"},
     "image/jpeg",
     "jpeg",
     kDepth8 | kDepth24,
     false,
     false},
    {kFormatPdf, {"pdf"}, {"pdf"}, "application/pdf", "pdf", kAnyDepth, true, false},
    {kFormatPnm,
     {"pnm"},
     {"pnm", "pbm", "pgm", "ppm"},
     "image/x-portable-anymap",
     nullptr,
     kAnyDepth,
     false,
     false},
};

// The Netpbm names that promise one kind of image.
constexpr struct {
    const char* extension;
    uint8_t depth;
} kNetpbmKinds[] = {{"pbm", kDepth1}, {"pgm", kDepth8}, {"ppm", kDepth24}};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts keep bytes above 127 from reaching tolower as negative values, for which its
    // behaviour is undefined.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool Among(const char* const* list, std::string_view text) {
    for (; *list; ++list)
        if (SameIgnoringCase(*list, text)) return true;
    return false;
}

// Any other depth gives 0, which shares no bit with a mask, so FormatTakesDepth then refuses it
// for every format.
uint8_t DepthBit(int32_t bitsPerPixel) {
    return bitsPerPixel == 1    ? kDepth1
           : bitsPerPixel == 8  ? kDepth8
           : bitsPerPixel == 24 ? kDepth24
                                : 0;
}

} // namespace

const FormatInfo* FormatTable(int* count) {
    *count = static_cast<int>(sizeof kFormats / sizeof kFormats[0]);
    return kFormats;
}

const FormatInfo* FindFormat(OutputFormat format) {
    for (const FormatInfo& info : kFormats)
        if (info.format == format) return &info;
    return nullptr;
}

OutputFormat FormatFromName(std::string_view name) {
    for (const FormatInfo& info : kFormats)
        if (Among(info.names, name)) return info.format;
    return kFormatNone;
}

OutputFormat FormatFromMimeType(std::string_view mimeType) {
    for (const FormatInfo& info : kFormats)
        if (mimeType == info.mimeType) return info.format;
    return kFormatNone;
}

// The result points into the caller's characters and lives only as long as they do. The folder
// goes first so that a dot in it does not count: "a.b/scan" has no extension.
std::string_view FileNameExtension(std::string_view fileName) {
    size_t slash = fileName.rfind('/');
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return fileName.substr(dot + 1);
}

OutputFormat FormatFromFileName(std::string_view fileName) {
    std::string_view extension = FileNameExtension(fileName);
    if (extension.empty()) return kFormatNone;
    for (const FormatInfo& info : kFormats)
        if (Among(info.extensions, extension)) return info.format;
    return kFormatNone;
}

uint8_t FileNameDepths(std::string_view fileName) {
    std::string_view extension = FileNameExtension(fileName);
    // These come before the table because its pnm row would allow all three depths: "x.pgm" gives
    // kDepth8 alone, "x.pnm" gives kAnyDepth.
    for (const auto& kind : kNetpbmKinds)
        if (SameIgnoringCase(kind.extension, extension)) return kind.depth;
    const FormatInfo* info = FindFormat(FormatFromFileName(fileName));
    return info ? info->depths : 0;
}

const char* FormatExtension(OutputFormat format) {
    const FormatInfo* info = FindFormat(format);
    // The fallback is dereferenced unchecked, so the table must keep its kFormatPnm row.
    return (info ? info : FindFormat(kFormatPnm))->extensions[0];
}

bool FormatTakesManyPages(OutputFormat format) {
    const FormatInfo* info = FindFormat(format);
    return info && info->manyPages;
}

bool FormatTakesDepth(OutputFormat format, int32_t bitsPerPixel) {
    const FormatInfo* info = FindFormat(format);
    // A format not chosen holds what any writer holds.
    uint8_t depths = info ? info->depths : kAnyDepth;
    // For JPEG the mask is 2 | 4 = 6: 8 bits gives 6 & 2, true, and 1 bit gives 6 & 1 = 0, false.
    return (depths & DepthBit(bitsPerPixel)) != 0;
}

bool FormatNeedsSeekableFile(OutputFormat format) {
    const FormatInfo* info = FindFormat(format);
    return info && info->needsSeekableFile;
}

int32_t ImageRowBytes(const ImageDescription& image) {
    // Adding 7 rounds up to whole bytes: 10 pixels of 1 bit give 17 / 8 = 2. The product is taken
    // in 64 bits because width times 24 can pass the int32_t range before the division.
    return static_cast<int32_t>((static_cast<int64_t>(image.width) * image.bitsPerPixel + 7) / 8);
}
