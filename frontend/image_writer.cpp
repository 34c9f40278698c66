/*
 * Checks an image's shape and passes its rows, one at a time, to the PNG, TIFF or PNM functions
 * picked by the writer's format. Opening comes first, then the row calls, then either finishing or
 * discarding. The steps share the ImageWriter: rowBytes sizes each row, rowsWritten counts those
 * accepted, and scratch lives from opening to the end.
 */
#include "image_writer.h"

#include <cstdlib>

int32_t ImageRowBytes(const ImageDescription& image) {
    // Rounded up to whole bytes: 2550 one-bit pixels give 2557 / 8 = 319. The product is taken in
    // 64 bits because width times 24 can exceed 32.
    return static_cast<int32_t>((static_cast<int64_t>(image.width) * image.bitsPerPixel + 7) / 8);
}

bool OpenImageWriter(ImageWriter* w, OutputFormat format, FILE* stream, const std::string& path,
                     const ImageDescription& image, std::string* error) {
    *w = ImageWriter{};
    w->format = format;
    w->image = image;
    w->stream = stream;
    w->path = path;
    w->rowBytes = ImageRowBytes(image);
    if (image.width <= 0 || image.height <= 0 ||
        (image.bitsPerPixel != 1 && image.bitsPerPixel != 8 && image.bitsPerPixel != 24)) {
        *error = "the image has no pixels";
        return false;
    }
    // PNM needs this too: FinishPnm fills it with white for missing rows.
    w->scratch = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w->rowBytes)));
    if (!w->scratch) {
        *error = "out of memory";
        return false;
    }
    bool ok = format == kFormatPng    ? OpenPng(w, error)
              : format == kFormatTiff ? OpenTiff(w, error)
                                      : OpenPnm(w, error);
    if (!ok) {
        std::free(w->scratch);
        w->scratch = nullptr;
    }
    return ok;
}

bool WriteImageRows(ImageWriter* w, const uint8_t* rows, int32_t count, int32_t stride,
                    std::string* error) {
    for (int32_t i = 0; i < count; ++i) {
        if (w->rowsWritten >= w->image.height) {
            *error = "the scan delivered more rows than it announced";
            return false;
        }
        const uint8_t* row = rows + static_cast<size_t>(i) * static_cast<size_t>(stride);
        bool ok = w->format == kFormatPng    ? WritePngRow(w, row, error)
                  : w->format == kFormatTiff ? WriteTiffRow(w, row, error)
                                             : WritePnmRow(w, row, error);
        if (!ok) return false;
        // Counted only after success: WriteTiffRow takes the count as the row's index, and the PNG
        // and PNM finishers compare it with the height.
        ++w->rowsWritten;
    }
    return true;
}

bool FinishImageWriter(ImageWriter* w, std::string* error) {
    bool ok = w->format == kFormatPng    ? FinishPng(w, error)
              : w->format == kFormatTiff ? FinishTiff(w, error)
                                         : FinishPnm(w, error);
    // Freed only now, since padding a short image still writes through it.
    std::free(w->scratch);
    w->scratch = nullptr;
    return ok;
}

void DiscardImageWriter(ImageWriter* w) {
    if (w->format == kFormatPng) DiscardPng(w);
    if (w->format == kFormatTiff) DiscardTiff(w);
    std::free(w->scratch);
    w->scratch = nullptr;
}
