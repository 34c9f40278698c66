// Encoding through the front end's image writers: they write to a FILE, so
// the FILE here is a cookie stream whose writes go to the sink.
#include "image_encoder.h"

#include <stdio.h>

#include <new>

#include "image_writer.h"

struct ImageEncoder {
    ImageWriter writer;
    FILE* stream;
    EncodedSink sink;
    void* context;
};

namespace {

constexpr const char* kFormats[] = {"image/png", nullptr};

ssize_t WriteToSink(void* cookie, const char* data, size_t size) {
    auto* encoder = static_cast<ImageEncoder*>(cookie);
    if (!encoder->sink(encoder->context, reinterpret_cast<const uint8_t*>(data), size)) return -1;
    return static_cast<ssize_t>(size);
}

void CloseEncoder(ImageEncoder* encoder) {
    if (encoder->stream) std::fclose(encoder->stream);
    delete encoder;
}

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
    encoder->sink = sink;
    encoder->context = context;
    cookie_io_functions_t io{};
    io.write = WriteToSink;
    encoder->stream = fopencookie(encoder, "wb", io);
    if (!encoder->stream) {
        *error = "out of memory";
        CloseEncoder(encoder);
        return nullptr;
    }
    ImageDescription description{image.width, image.height, image.bitsPerPixel,
                                 image.xDpi,  image.yDpi,   image.mayEndEarly};
    if (!OpenImageWriter(&encoder->writer, kFormatPng, encoder->stream, "", description, error)) {
        CloseEncoder(encoder);
        return nullptr;
    }
    return encoder;
}

bool EncodeRows(ImageEncoder* encoder, const uint8_t* rows, int32_t count, int32_t stride,
                std::string* error) {
    return WriteImageRows(&encoder->writer, rows, count, stride, error);
}

bool FinishImageEncoder(ImageEncoder* encoder, std::string* error) {
    bool ok = FinishImageWriter(&encoder->writer, error);
    FILE* stream = encoder->stream;
    encoder->stream = nullptr;
    if (std::fclose(stream) != 0 && ok) {
        *error = "the image could not be sent";
        ok = false;
    }
    delete encoder;
    return ok;
}

static bool DropBytes(void*, const uint8_t*, size_t) {
    return true;
}

void DiscardImageEncoder(ImageEncoder* encoder) {
    // What the stream still buffers belongs to the image given up.
    encoder->sink = DropBytes;
    DiscardImageWriter(&encoder->writer);
    CloseEncoder(encoder);
}
