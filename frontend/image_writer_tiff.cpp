// TIFF through libtiff, with XResolution/YResolution in dots per inch.
// 1-bit images are MinIsWhite, so the scan's 1 = black goes out unchanged.
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "image_writer.h"

struct TiffWriterState {
    TIFF* tiff;
};

namespace {

// libtiff reports through process-wide handlers; the last message is kept
// for the one-line error instead of being printed.
char gTiffMessage[256];
int gTiffErrno; // errno when libtiff gave up, 0 when it was no system error

void TiffError(const char* module, const char* format, va_list args) {
    gTiffErrno = errno;
    char text[200];
    std::vsnprintf(text, sizeof text, format, args);
    std::snprintf(gTiffMessage, sizeof gTiffMessage, "%s%s%s", module ? module : "",
                  module ? ": " : "", text);
}

void TiffWarning(const char*, const char*, va_list) {}

bool Fail(std::string* error) {
    // A failed write says why (a full disk), not only where libtiff was.
    *error = std::string("cannot write the TIFF image: ") + (gTiffErrno ? std::strerror(gTiffErrno)
                                                             : gTiffMessage[0] ? gTiffMessage
                                                                               : "write error");
    return false;
}

void CloseState(ImageWriter* w) {
    if (!w->tiff) return;
    TIFFClose(w->tiff->tiff);
    delete w->tiff;
    w->tiff = nullptr;
}

} // namespace

bool OpenTiff(ImageWriter* w, std::string* error) {
    TIFFSetErrorHandler(TiffError);
    TIFFSetWarningHandler(TiffWarning);
    gTiffMessage[0] = '\0';
    gTiffErrno = 0;
    errno = 0;
    const ImageDescription& image = w->image;
    if (std::fflush(w->stream) != 0) return Fail(error);
    // libtiff closes the descriptor it is given; the stream keeps its own.
    int fd = dup(fileno(w->stream));
    if (fd < 0) return Fail(error);
    TIFF* tiff = TIFFFdOpen(fd, w->path.empty() ? "output" : w->path.c_str(), "w");
    if (!tiff) {
        close(fd);
        return Fail(error);
    }
    w->tiff = new (std::nothrow) TiffWriterState{tiff};
    if (!w->tiff) {
        TIFFClose(tiff);
        *error = "out of memory";
        return false;
    }
    uint16_t samples = image.bitsPerPixel == 24 ? 3 : 1;
    uint16_t photometric = image.bitsPerPixel == 1   ? PHOTOMETRIC_MINISWHITE
                           : image.bitsPerPixel == 8 ? PHOTOMETRIC_MINISBLACK
                                                     : PHOTOMETRIC_RGB;
    uint32_t rowsPerStrip = static_cast<uint32_t>(65536 / w->rowBytes);
    if (rowsPerStrip == 0) rowsPerStrip = 1;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    // The length is left open: libtiff counts the rows as they come, so a
    // feeder page that ends early gets its real height.
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE,
                 static_cast<uint16_t>(image.bitsPerPixel == 1 ? 1 : 8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION,
                 image.bitsPerPixel == 1 ? COMPRESSION_PACKBITS : COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(image.xDpi));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(image.yDpi));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, "qv70scan");
    return true;
}

bool WriteTiffRow(ImageWriter* w, const uint8_t* row, std::string* error) {
    // The codec may scribble on the row it is given.
    std::memcpy(w->scratch, row, static_cast<size_t>(w->rowBytes));
    errno = 0;
    if (TIFFWriteScanline(w->tiff->tiff, w->scratch, static_cast<uint32_t>(w->rowsWritten), 0) != 1)
        return Fail(error);
    return true;
}

bool FinishTiff(ImageWriter* w, std::string* error) {
    errno = 0;
    bool ok = TIFFFlush(w->tiff->tiff) == 1;
    CloseState(w);
    return ok ? true : Fail(error);
}

void DiscardTiff(ImageWriter* w) {
    CloseState(w);
}
