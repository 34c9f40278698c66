// Encoding through the image writers, which hand their bytes to the sink as
// they produce them. Every page is a file of its own: a feeder job's
// NextDocument is a one-page PDF, as eSCL clients take one document per
// page.
#include "image_encoder.h"

#include <memory>
#include <new>
#include <vector>

#include "image_writer.h"
#include "text_layer.h"

// Turns the rows of one page into one image file whose bytes go to the caller's sink.
// OpenImageEncoder picks the writer and begins the page, EncodeRows passes rows on, and exactly
// one of FinishImageEncoder and DiscardImageEncoder must follow, since both free the encoder. The
// list of formats, the lookups and the opening share one test, Streamed, so a format that is
// offered is also one that can be opened. The text recognition settings are global and read when a
// PDF is opened.
struct ImageEncoder {
    // Declared before the writer, which uses it, so that it goes after it.
    std::unique_ptr<PageTextLayer> textLayer;
    std::unique_ptr<ImageWriter> writer;
};

namespace {

struct EncoderOcr {
    std::string languages;
    std::string dataDir;
};

// Empty languages, the initial state, mean PDFs without a text layer.
EncoderOcr gOcr;

bool Streamed(const FormatInfo& info) {
    return info.apiName != nullptr && !info.needsSeekableFile;
}

// The streamed formats' MIME types, PNG first, then in the table's order.
std::vector<const char*> MakeFormatList() {
    int count = 0;
    const FormatInfo* table = FormatTable(&count);
    std::vector<const char*> list;
    const FormatInfo* png = FindFormat(kFormatPng);
    // PNG goes in here, and the loop below skips it so that it is not listed twice.
    if (png && Streamed(*png)) list.push_back(png->mimeType);
    for (int i = 0; i < count; ++i)
        if (Streamed(table[i]) && table[i].format != kFormatPng) list.push_back(table[i].mimeType);
    list.push_back(nullptr);
    return list;
}

} // namespace

const char* const* EncoderFormats() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // pointer.
    static const std::vector<const char*> kList = MakeFormatList();
    return kList.data();
}

OutputFormat EncoderFormatOf(const std::string& mime) {
    OutputFormat format = FormatFromMimeType(mime);
    const FormatInfo* info = FindFormat(format);
    // A format that the table knows but that cannot be streamed is answered like an unknown one,
    // which EncoderOffers and EncoderTakesDepth rely on.
    return info && Streamed(*info) ? format : kFormatNone;
}

bool EncoderOffers(const std::string& mime) {
    return EncoderFormatOf(mime) != kFormatNone;
}

bool EncoderTakesDepth(const std::string& mime, int32_t bitsPerPixel) {
    OutputFormat format = EncoderFormatOf(mime);
    return format != kFormatNone && FormatTakesDepth(format, bitsPerPixel);
}

void SetEncoderOcr(const std::string& languages, const std::string& dataDir) {
    gOcr = EncoderOcr{languages, dataDir};
}

ImageEncoder* OpenImageEncoder(OutputFormat format, const ImageDescription& image, int jpegQuality,
                               EncodedSink sink, void* context, std::string* error) {
    const FormatInfo* info = FindFormat(format);
    if (!info || !Streamed(*info)) {
        *error = std::string("the server does not stream ") + (info ? info->mimeType : "that");
        return nullptr;
    }
    auto* encoder = new (std::nothrow) ImageEncoder{};
    if (!encoder) {
        *error = "out of memory";
        return nullptr;
    }
    WriterSettings settings;
    // Out-of-range values are moved to the nearest limit: 0 becomes 1, and 150 becomes 100.
    settings.jpegQuality = jpegQuality < 1 ? 1 : jpegQuality > 100 ? 100 : jpegQuality;
    if (format == kFormatPdf && !gOcr.languages.empty()) {
        encoder->textLayer = MakeOcrTextLayer(gOcr.dataDir, gOcr.languages);
        if (!encoder->textLayer) {
            *error = "out of memory";
            delete encoder;
            return nullptr;
        }
        // Only lent to the writer; the encoder stays the owner.
        settings.textLayer = encoder->textLayer.get();
    }
    encoder->writer = CreateImageWriter(format, ImageSink{-1, context, sink}, settings, error);
    if (!encoder->writer || !encoder->writer->BeginPage(image, error)) {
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
    // Finish is skipped when EndPage fails, so its message is the one reported. The encoder is
    // gone after either outcome.
    bool ok = encoder->writer->EndPage(error) && encoder->writer->Finish(error);
    delete encoder;
    return ok;
}

void DiscardImageEncoder(ImageEncoder* encoder) {
    delete encoder;
}
