// What every image writer shares: the page sequence, row counting and the
// choice of writer by format.
#include "image_writer.h"

#include <strings.h>
#include <unistd.h>

// Builds the writer for a format and drives it through the page sequence: BeginPage checks and
// stores the description, WriteRows hands rows on singly, and EndPage or AbandonPage closes the
// page before Finish completes the file. The format's own work happens in the virtual calls, while
// inPage_, rowsWritten_ and pagesDone_ here decide which call is allowed next.
TiffCompression TiffCompressionFromName(const std::string& name) {
    const char* text = name.c_str();
    if (strcasecmp(text, "deflate") == 0) return kTiffDeflate;
    if (strcasecmp(text, "lzw") == 0) return kTiffLzw;
    if (strcasecmp(text, "packbits") == 0) return kTiffPackBits;
    if (strcasecmp(text, "none") == 0) return kTiffUncompressed;
    return kTiffDefault;
}

std::unique_ptr<ImageWriter> CreateImageWriter(OutputFormat format, const ImageSink& sink,
                                               const WriterSettings& settings, std::string* error) {
    // Seeking by 0 from the current position moves nothing; it fails on a pipe, which is all that
    // is asked. A callback sink has fd -1 and stops at the first test.
    if (FormatNeedsSeekableFile(format) && (sink.fd < 0 || lseek(sink.fd, 0, SEEK_CUR) < 0)) {
        *error = "TIFF needs a file it can seek in, not a pipe";
        return nullptr;
    }
    std::unique_ptr<ImageWriter> writer;
    switch (format) {
    case kFormatPng:
        writer = MakePngWriter(sink, settings);
        break;
    case kFormatTiff:
        writer = MakeTiffWriter(sink, settings);
        break;
    case kFormatJpeg:
        writer = MakeJpegWriter(sink, settings);
        break;
    case kFormatPdf:
        writer = MakePdfWriter(sink, settings);
        break;
    default:
        writer = MakePnmWriter(sink, settings);
        break;
    }
    if (!writer) *error = "out of memory";
    return writer;
}

bool ImageWriter::BeginPage(const ImageDescription& image, std::string* error) {
    if (inPage_ || (pagesDone_ > 0 && !TakesManyPages())) {
        *error = "this format holds one image per file";
        return false;
    }
    if (image.width <= 0 || image.height <= 0 || image.xDpi <= 0 || image.yDpi <= 0 ||
        (image.bitsPerPixel != 1 && image.bitsPerPixel != 8 && image.bitsPerPixel != 24)) {
        *error = "the image has no pixels";
        return false;
    }
    image_ = image;
    rowBytes_ = ImageRowBytes(image);
    rowsWritten_ = 0;
    if (!StartImage(error)) return false;
    // Set only once StartImage succeeds, so after a failed start WriteRows and EndPage refuse.
    inPage_ = true;
    return true;
}

// The height is checked per row: with 98 of 100 rows written, a call with 5 writes two and fails
// on the third.
bool ImageWriter::WriteRows(const uint8_t* rows, int32_t count, int32_t stride,
                            std::string* error) {
    if (!inPage_) {
        *error = "no page is open";
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (rowsWritten_ >= image_.height) {
            *error = "the scan delivered more rows than it announced";
            return false;
        }
        // Widened before multiplying: 30000 rows of 100000 bytes would overflow 32 bits.
        if (!WriteRow(rows + static_cast<size_t>(i) * static_cast<size_t>(stride), error))
            return false;
        ++rowsWritten_;
    }
    return true;
}

bool ImageWriter::EndPage(std::string* error) {
    if (!inPage_) {
        *error = "no page is open";
        return false;
    }
    // Cleared before EndImage, so a page whose end failed is neither counted nor dropped later.
    inPage_ = false;
    if (!EndImage(error)) return false;
    ++pagesDone_;
    return true;
}

bool ImageWriter::AbandonPage(std::string* error) {
    if (!inPage_) return true;
    inPage_ = false;
    return DropImage(error);
}

bool ImageWriter::DropImage(std::string* error) {
    *error = "a partial image cannot be taken back";
    return false;
}

bool ImageWriter::Finish(std::string* error) {
    if (inPage_ && !AbandonPage(error)) return false;
    return EndFile(error);
}

// Calls WriteRow directly, as inPage_ is already false in EndImage. It leaves rowsWritten_ at the
// full height, so callers needing the real count save it first.
bool ImageWriter::PadWhite(std::string* error) {
    std::vector<uint8_t> blank(static_cast<size_t>(rowBytes_),
                               image_.bitsPerPixel == 1 ? 0x00 : 0xFF);
    for (; rowsWritten_ < image_.height; ++rowsWritten_)
        if (!WriteRow(blank.data(), error)) return false;
    return true;
}
