// Encoding through the front end's image writers, which hand their bytes
// to the sink as they produce them. Every page is a file of its own: a
// feeder job's NextDocument is a one-page PDF, as eSCL clients take one
// document per page.
#include "image_encoder.h"

#include <memory>
#include <new>

#include "image_writer.h"

struct ImageEncoder {
    std::unique_ptr<ImageWriter> writer;
};

namespace {

struct Format {
    const char* mime;
    OutputFormat writer;
};

// PNG first: what a job without a DocumentFormat gets.
constexpr Format kFormatTable[] = {
    {"image/png", kFormatPng},
    {"image/jpeg", kFormatJpeg},
    {"application/pdf", kFormatPdf},
};

constexpr const char* kFormats[] = {"image/png", "image/jpeg", "application/pdf", nullptr};

static_assert(sizeof kFormats / sizeof kFormats[0] ==
              sizeof kFormatTable / sizeof kFormatTable[0] + 1);

OutputFormat WriterOf(const std::string& mime) {
    for (const Format& format : kFormatTable)
        if (mime == format.mime) return format.writer;
    return kFormatNone;
}

} // namespace

const char* const* EncoderFormats() {
    return kFormats;
}

bool EncoderOffers(const std::string& mime) {
    return WriterOf(mime) != kFormatNone;
}

bool EncoderTakesDepth(const std::string& mime, int32_t bitsPerPixel) {
    OutputFormat format = WriterOf(mime);
    return format != kFormatNone && FormatTakesDepth(format, bitsPerPixel);
}

ImageEncoder* OpenImageEncoder(const std::string& mime, const PageImage& image, EncodedSink sink,
                               void* context, std::string* error) {
    OutputFormat format = WriterOf(mime);
    if (format == kFormatNone) {
        *error = "the server does not produce " + mime;
        return nullptr;
    }
    auto* encoder = new (std::nothrow) ImageEncoder{};
    if (!encoder) {
        *error = "out of memory";
        return nullptr;
    }
    encoder->writer = CreateImageWriter(format, ImageSink{-1, context, sink}, {}, error);
    ImageDescription description{image.width, image.height, image.bitsPerPixel,
                                 image.xDpi,  image.yDpi,   image.mayEndEarly};
    if (!encoder->writer || !encoder->writer->BeginPage(description, error)) {
        delete encoder;
        return nullptr;
    }
    return encoder;
}

bool EncodeRows(ImageEncoder* encoder, const uint8_t* rows, int32_t count, int32_t stride,
                std::string* error) {
    return encoder->writer->WriteRows(rows, count, stride, error);
}

bool FinishImageEncoder(ImageEncoder* encoder, std::string* error) {
    bool ok = encoder->writer->EndPage(error) && encoder->writer->Finish(error);
    delete encoder;
    return ok;
}

void DiscardImageEncoder(ImageEncoder* encoder) {
    delete encoder;
}
