// PNM by hand: P4 (1 bit, 1 = black, as the scan delivers it), P5 (gray),
// P6 (RGB).
#include <cerrno>
#include <cstring>

#include "image_writer.h"

namespace {

int Digits(int32_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// The height is right-aligned in the width of the announced height, so a
// shorter real height can be written over it later without moving the
// raster (PNM allows any run of blanks between the numbers).
bool WriteHeader(ImageWriter* w, int32_t height) {
    const ImageDescription& image = w->image;
    const char* magic = image.bitsPerPixel == 1 ? "P4" : image.bitsPerPixel == 8 ? "P5" : "P6";
    int written = image.bitsPerPixel == 1 ? std::fprintf(w->stream, "%s\n%d %*d\n", magic,
                                                         image.width, Digits(image.height), height)
                                          : std::fprintf(w->stream, "%s\n%d %*d\n255\n", magic,
                                                         image.width, Digits(image.height), height);
    return written > 0;
}

bool Failed(std::string* error) {
    *error = std::string("cannot write the image: ") + std::strerror(errno ? errno : EIO);
    return false;
}

} // namespace

bool OpenPnm(ImageWriter* w, std::string* error) {
    w->headerStart = std::ftell(w->stream);
    errno = 0;
    if (!WriteHeader(w, w->image.height)) return Failed(error);
    return true;
}

bool WritePnmRow(ImageWriter* w, const uint8_t* row, std::string* error) {
    if (std::fwrite(row, 1, static_cast<size_t>(w->rowBytes), w->stream) !=
        static_cast<size_t>(w->rowBytes))
        return Failed(error);
    return true;
}

bool FinishPnm(ImageWriter* w, std::string* error) {
    if (w->rowsWritten < w->image.height) {
        bool patched = w->headerStart >= 0 && std::fflush(w->stream) == 0 &&
                       std::fseek(w->stream, w->headerStart, SEEK_SET) == 0;
        if (patched) {
            if (!WriteHeader(w, w->rowsWritten) || std::fseek(w->stream, 0, SEEK_END) != 0)
                return Failed(error);
        } else {
            // A pipe cannot be rewound: complete the announced image in white.
            std::memset(w->scratch, w->image.bitsPerPixel == 1 ? 0x00 : 0xFF,
                        static_cast<size_t>(w->rowBytes));
            while (w->rowsWritten < w->image.height) {
                if (!WritePnmRow(w, w->scratch, error)) return false;
                ++w->rowsWritten;
            }
        }
    }
    if (std::fflush(w->stream) != 0 || std::ferror(w->stream)) return Failed(error);
    return true;
}
