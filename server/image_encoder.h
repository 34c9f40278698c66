// The image formats qv70d streams, and the one place that knows the writers
// behind them: a page's rows go in as the scan delivers them, the encoded
// bytes come out to a sink as they are produced. The formats are the rows
// of the format table that the page's API names and that need no file to
// seek in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "output_format.h"

// Receives encoded bytes; false stops the image.
using EncodedSink = bool (*)(void* context, const uint8_t* data, size_t size);

struct ImageEncoder;

// The MIME types the server streams, best first (PNG, what a job without a
// DocumentFormat gets), ending with null.
const char* const* EncoderFormats();
// The format of a MIME type the server streams; kFormatNone for another.
OutputFormat EncoderFormatOf(const std::string& mime);
bool EncoderOffers(const std::string& mime);
// Whether format mime holds images of bitsPerPixel (JPEG: gray and colour only).
bool EncoderTakesDepth(const std::string& mime, int32_t bitsPerPixel);

// From here on, PDF images get a text layer in languages ("eng+deu"), whose
// data lie in dataDir (FindOcrLanguages); "" for none. Called at start,
// before any image is encoded.
void SetEncoderOcr(const std::string& languages, const std::string& dataDir);

// Starts an image in format (one of EncoderFormats); JPEG (and a PDF's
// JPEG pages) at jpegQuality, 1 to 100. null with a message on failure.
ImageEncoder* OpenImageEncoder(OutputFormat format, const ImageDescription& image, int jpegQuality,
                               EncodedSink sink, void* context, std::string* error);
// Encodes count rows lying stride bytes apart, in the scan module's layout.
bool EncodeRows(ImageEncoder* encoder, const uint8_t* rows, int32_t count, int32_t stride,
                std::string* error);
// Completes the image (rows missing from the announced height are written
// white), hands the last bytes to the sink and frees the encoder.
bool FinishImageEncoder(ImageEncoder* encoder, std::string* error);
// Gives up the image and frees the encoder.
void DiscardImageEncoder(ImageEncoder* encoder);
