// The image formats qv70d serves, and the one place that knows the writers
// behind them: a page's rows go in as the scan delivers them, the encoded
// bytes come out to a sink as they are produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PageImage {
    int32_t width;
    int32_t height;       // rows announced
    int32_t bitsPerPixel; // 1, 8 or 24
    int32_t xDpi;
    int32_t yDpi;
    bool mayEndEarly; // a feeder page may end before height rows
};

// Receives encoded bytes; false stops the image.
using EncodedSink = bool (*)(void* context, const uint8_t* data, size_t size);

struct ImageEncoder;

// The MIME types the server produces, best first, ending with null.
const char* const* EncoderFormats();
bool EncoderOffers(const std::string& mime);
// Whether format mime holds images of bitsPerPixel (JPEG: gray and colour only).
bool EncoderTakesDepth(const std::string& mime, int32_t bitsPerPixel);

// Starts an image in format mime (one of EncoderFormats). null with a
// message on failure.
ImageEncoder* OpenImageEncoder(const std::string& mime, const PageImage& image, EncodedSink sink,
                               void* context, std::string* error);
// Encodes count rows lying stride bytes apart, in the scan module's layout.
bool EncodeRows(ImageEncoder* encoder, const uint8_t* rows, int32_t count, int32_t stride,
                std::string* error);
// Completes the image (rows missing from the announced height are written
// white), hands the last bytes to the sink and frees the encoder.
bool FinishImageEncoder(ImageEncoder* encoder, std::string* error);
// Gives up the image and frees the encoder.
void DiscardImageEncoder(ImageEncoder* encoder);
