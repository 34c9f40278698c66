// Encoding through the front end's image writers, which hand their bytes
// to the sink as they produce them.
#include "image_encoder.h"

#include <memory>
#include <new>

#include "image_writer.h"

struct ImageEncoder {
    std::unique_ptr<ImageWriter> writer;
};

namespace {

constexpr const char* kFormats[] = {"image/png", nullptr};

} // namespace

const char* const* EncoderFormats() {
    return kFormats;
}

bool EncoderOffers(const std::string& mime) {
    for (const char* const* format = kFormats; *format; ++format)
        if (mime == *format) return true;
    return false;
}

ImageEncoder* OpenImageEncoder(const std::string& mime, const PageImage& image, EncodedSink sink,
                               void* context, std::string* error) {
    if (!EncoderOffers(mime)) {
        *error = "the server does not produce " + mime;
        return nullptr;
    }
    auto* encoder = new (std::nothrow) ImageEncoder{};
    if (!encoder) {
        *error = "out of memory";
        return nullptr;
    }
    encoder->writer = CreateImageWriter(kFormatPng, ImageSink{-1, context, sink}, {}, error);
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
