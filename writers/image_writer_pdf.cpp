// PDF, one page per scanned page, written as the rows arrive: gray and
// colour pages are JPEG (DCT) images, lineart and halftone pages 1-bit
// images compressed with Flate. The container is written here (a few
// objects per page, then the cross-reference table), so that nothing but
// the codecs' row state and one offset per object is held: each image goes
// to the sink as it is compressed, its length following it as an object of
// its own. The page size comes from the image size and resolution.
//
// With a text layer (WriterSettings::textLayer) each page also gets the
// words found on it, drawn invisibly (text render mode 3) in Courier under
// the image, each scaled onto its box. A page's words are asked for when
// the next page's image is written or the file ends, so recognition runs
// while the next page is scanned; its content and page objects follow then.
// The image data is the same with and without the layer.
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "image_writer.h"
#include "jpeg_stream.h"
#include "page_text_layer.h"

namespace {

constexpr size_t kFlatePiece = 65536;

// Courier's metrics in thousandths of the size: every glyph's advance, and
// the ascent and descent the text box spans.
constexpr double kCourierAdvance = 0.6;
constexpr double kCourierAscent = 0.629;
constexpr double kCourierDescent = 0.157;

// text (UTF-8) as a PDF string in WinAnsiEncoding: Latin-1 letters as they
// are, anything beyond as '?'. *glyphs receives the number of characters.
std::string PdfString(const std::string& text, int* glyphs) {
    std::string out = "(";
    *glyphs = 0;
    for (size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        uint32_t code = byte;
        size_t length = 1;
        if (byte >= 0xF0) {
            length = 4;
            code = 0x110000;
        } else if (byte >= 0xE0) {
            length = 3;
            code = 0x110000;
        } else if (byte >= 0xC0 && i + 1 < text.size()) {
            length = 2;
            code = ((byte & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
        } else if (byte >= 0x80) {
            code = 0x110000;
        }
        i += length;
        if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code > 0xFF) code = '?';
        char escaped[8];
        if (code == '(' || code == ')' || code == '\\')
            std::snprintf(escaped, sizeof escaped, "\\%c", static_cast<char>(code));
        else if (code >= 0x80)
            std::snprintf(escaped, sizeof escaped, "\\%03o", code);
        else
            std::snprintf(escaped, sizeof escaped, "%c", static_cast<char>(code));
        out += escaped;
        ++*glyphs;
    }
    return out + ")";
}

class PdfWriter : public ImageWriter {
  public:
    PdfWriter(const ImageSink& sink, const WriterSettings& settings)
        : ImageWriter(sink, settings) {}
    ~PdfWriter() override {
        if (flateOpen_) deflateEnd(&flate_);
    }

  private:
    bool TakesManyPages() const override { return true; }

    bool Put(const void* data, size_t size, std::string* error) {
        if (!SinkWrite(sink_, data, size, error)) return false;
        offset_ += size;
        return true;
    }

    bool Print(std::string* error, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        char text[512];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
            *error = "cannot write the PDF file: an object is too long";
            return false;
        }
        return Put(text, static_cast<size_t>(n), error);
    }

    // Starts object number, noting where it lies.
    bool BeginObject(uint32_t number, std::string* error) {
        if (objects_.size() < number) objects_.resize(number, 0);
        objects_[number - 1] = offset_;
        return Print(error, "%" PRIu32 " 0 obj\n", number);
    }

    static double Points(int32_t pixels, int32_t dpi) { return pixels * 72.0 / dpi; }

    bool StartImage(std::string* error) override {
        if (!started_) {
            base_ = SinkOffset(sink_);
            // The binary comment tells transfer programs the file is binary.
            if (!Print(error, "%%PDF-1.4\n%%\xE2\xE3\xCF\xD3\n")) return false;
            objects_.assign(2, 0); // 1 the catalog, 2 the page tree: written last
            started_ = true;
        }
        pageOffset_ = offset_;
        pageObjects_ = objects_.size();
        imageObject_ = static_cast<uint32_t>(objects_.size() + 1);
        bool gray1 = image_.bitsPerPixel == 1;
        if (!BeginObject(imageObject_, error) ||
            !Print(error,
                   "<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /%s "
                   "/BitsPerComponent %d /Filter /%s%s /Length %" PRIu32 " 0 R >>\nstream\n",
                   image_.width, image_.height,
                   image_.bitsPerPixel == 24 ? "DeviceRGB" : "DeviceGray", gray1 ? 1 : 8,
                   gray1 ? "FlateDecode" : "DCTDecode", gray1 ? " /Decode [1 0]" : "",
                   imageObject_ + 1))
            return false;
        streamStart_ = offset_;
        if (gray1) {
            flate_ = z_stream{};
            if (deflateInit(&flate_, Z_DEFAULT_COMPRESSION) != Z_OK) {
                *error = "out of memory";
                return false;
            }
            flateOpen_ = true;
            piece_.resize(kFlatePiece);
        } else {
            counted_ = ImageSink{-1, this, CountedWrite};
            if (!jpeg_.Start(counted_, image_.width, image_.height,
                             image_.bitsPerPixel == 24 ? 3 : 1, settings_.jpegQuality,
                             settings_.jpegOptimize, false, image_.xDpi, image_.yDpi, error))
                return false;
        }
        if (settings_.textLayer) settings_.textLayer->PageStarted(image_);
        return true;
    }

    // The JPEG codec writes through here so that the offset keeps count.
    static bool CountedWrite(void* context, const uint8_t* data, size_t size) {
        auto* self = static_cast<PdfWriter*>(context);
        return self->Put(data, size, &self->sinkError_);
    }

    bool Deflate(const uint8_t* data, size_t size, int flush, std::string* error) {
        flate_.next_in = const_cast<Bytef*>(data);
        flate_.avail_in = static_cast<uInt>(size);
        do {
            flate_.next_out = piece_.data();
            flate_.avail_out = static_cast<uInt>(piece_.size());
            int result = deflate(&flate_, flush);
            if (result == Z_STREAM_ERROR) {
                *error = "cannot write the PDF file: compression failed";
                return false;
            }
            if (!Put(piece_.data(), piece_.size() - flate_.avail_out, error)) return false;
        } while (flate_.avail_out == 0 || (flush == Z_FINISH && flate_.avail_in > 0));
        return true;
    }

    bool WriteRow(const uint8_t* row, std::string* error) override {
        if (settings_.textLayer) settings_.textLayer->PageRow(row);
        if (flateOpen_) return Deflate(row, static_cast<size_t>(rowBytes_), Z_NO_FLUSH, error);
        sinkError_.clear();
        if (jpeg_.WriteRow(row, error)) return true;
        if (!sinkError_.empty()) *error = sinkError_;
        return false;
    }

    bool EndImage(std::string* error) override {
        int32_t rows = rowsWritten_;
        // The image keeps its announced height (a DCT stream carries it in
        // front); a page that ended early is cut to its real height by the
        // page box, the white rows lying below it.
        if (!PadWhite(error)) return false;
        rowsWritten_ = rows;
        if (flateOpen_) {
            if (!Deflate(nullptr, 0, Z_FINISH, error)) return false;
            deflateEnd(&flate_);
            flateOpen_ = false;
        } else {
            sinkError_.clear();
            if (!jpeg_.Finish(error)) {
                if (!sinkError_.empty()) *error = sinkError_;
                return false;
            }
        }
        uint64_t length = offset_ - streamStart_;
        double width = Points(image_.width, image_.xDpi);
        double height = Points(rows, image_.yDpi);
        double drawn = Points(image_.height, image_.yDpi);
        if (settings_.textLayer) return EndImageWithText(length, width, height, drawn, error);
        char content[200];
        int contentLength =
            std::snprintf(content, sizeof content, "q %.4f 0 0 %.4f 0 %.4f cm /Im0 Do Q\n", width,
                          drawn, height - drawn);
        uint32_t contents = imageObject_ + 2;
        uint32_t page = imageObject_ + 3;
        if (!Print(error, "\nendstream\nendobj\n") || !BeginObject(imageObject_ + 1, error) ||
            !Print(error, "%" PRIu64 "\nendobj\n", length) || !BeginObject(contents, error) ||
            !Print(error, "<< /Length %d >>\nstream\n%sendstream\nendobj\n", contentLength,
                   content) ||
            !BeginObject(page, error) ||
            !Print(error,
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.4f %.4f] /Contents %" PRIu32
                   " 0 R /Resources << /XObject << /Im0 %" PRIu32 " 0 R >> >> >>\nendobj\n",
                   width, height, contents, imageObject_))
            return false;
        pages_.push_back(page);
        return true;
    }

    // With a text layer: the image's length now, the page's content and
    // page objects once its words are in (when the next image is written or
    // the file ends). The words of the page before come in here.
    bool EndImageWithText(uint64_t length, double width, double height, double drawn,
                          std::string* error) {
        if (!Print(error, "\nendstream\nendobj\n") || !BeginObject(imageObject_ + 1, error) ||
            !Print(error, "%" PRIu64 "\nendobj\n", length))
            return false;
        settings_.textLayer->PageEnded();
        if (!WritePendingPage(error)) return false;
        pending_ = PendingPage{imageObject_,
                               0,
                               0,
                               width,
                               height,
                               drawn,
                               static_cast<double>(image_.xDpi),
                               static_cast<double>(image_.yDpi)};
        pending_.contents = NewObject();
        pending_.page = NewObject();
        pages_.push_back(pending_.page);
        hasPending_ = true;
        return true;
    }

    uint32_t NewObject() {
        objects_.push_back(0);
        return static_cast<uint32_t>(objects_.size());
    }

    // The content and page objects of the page whose words were awaited.
    // When recognition failed the page is written without words, so that
    // the file stays whole, and the failure is returned.
    bool WritePendingPage(std::string* error) {
        if (!hasPending_) return true;
        hasPending_ = false;
        std::vector<PageWord> words;
        std::string failure;
        bool recognized = settings_.textLayer->TakeWords(&words, &failure);
        if (!recognized) words.clear();
        if (!WritePageObjects(words, error)) return false;
        if (recognized) return true;
        *error = failure;
        return false;
    }

    bool WritePageObjects(const std::vector<PageWord>& words, std::string* error) {
        if (font_ == 0) {
            font_ = NewObject();
            if (!BeginObject(font_, error) ||
                !Print(error, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding "
                              "/WinAnsiEncoding >>\nendobj\n"))
                return false;
        }
        const PendingPage& p = pending_;
        std::string content = "BT 3 Tr\n";
        char op[160];
        for (const PageWord& word : words) {
            int glyphs = 0;
            std::string text = PdfString(word.text, &glyphs);
            double x = word.left * 72.0 / p.xDpi;
            double w = (word.right - word.left) * 72.0 / p.xDpi;
            double h = (word.bottom - word.top) * 72.0 / p.yDpi;
            if (glyphs == 0 || w <= 0 || h <= 0) continue;
            double size = h / (kCourierAscent + kCourierDescent);
            double baseline = p.height - word.bottom * 72.0 / p.yDpi + kCourierDescent * size;
            double scale = 100.0 * w / (glyphs * kCourierAdvance * size);
            std::snprintf(op, sizeof op, "/F0 %.2f Tf %.2f Tz 1 0 0 1 %.2f %.2f Tm ", size, scale,
                          x, baseline);
            content += op;
            content += text;
            content += " Tj\n";
        }
        std::snprintf(op, sizeof op, "ET\nq %.4f 0 0 %.4f 0 %.4f cm /Im0 Do Q\n", p.width, p.drawn,
                      p.height - p.drawn);
        content += op;
        return BeginObject(p.contents, error) &&
               Print(error, "<< /Length %zu >>\nstream\n", content.size()) &&
               Put(content.data(), content.size(), error) && Print(error, "endstream\nendobj\n") &&
               BeginObject(p.page, error) &&
               Print(error,
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.4f %.4f] /Contents %" PRIu32
                     " 0 R /Resources << /XObject << /Im0 %" PRIu32 " 0 R >> /Font << /F0 %" PRIu32
                     " 0 R >> >> >>\nendobj\n",
                     p.width, p.height, p.contents, p.image, font_);
    }

    // The page's objects are the last bytes written: cutting the file where
    // the page began leaves the pages before it whole (and then the objects
    // of the page before it that awaited their words).
    bool DropImage(std::string* error) override {
        if (settings_.textLayer) settings_.textLayer->PageDropped();
        jpeg_.Abort();
        if (flateOpen_) deflateEnd(&flate_);
        flateOpen_ = false;
        if (base_ < 0) return ImageWriter::DropImage(error);
        if (ftruncate(sink_.fd, static_cast<off_t>(base_ + pageOffset_)) != 0 ||
            lseek(sink_.fd, static_cast<off_t>(base_ + pageOffset_), SEEK_SET) < 0) {
            *error = std::string("cannot write the PDF file: ") + std::strerror(errno);
            return false;
        }
        offset_ = pageOffset_;
        objects_.resize(pageObjects_);
        return WritePendingPage(error);
    }

    bool EndFile(std::string* error) override {
        if (!started_) {
            *error = "the PDF file has no page";
            return false;
        }
        if (!WritePendingPage(error)) return false;
        if (!BeginObject(2, error) || !Print(error, "<< /Type /Pages /Kids [")) return false;
        for (uint32_t page : pages_)
            if (!Print(error, " %" PRIu32 " 0 R", page)) return false;
        if (!Print(error, " ] /Count %zu >>\nendobj\n", pages_.size()) || !BeginObject(1, error) ||
            !Print(error, "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"))
            return false;
        uint64_t xref = offset_;
        if (!Print(error, "xref\n0 %zu\n0000000000 65535 f \n", objects_.size() + 1)) return false;
        for (uint64_t at : objects_)
            if (!Print(error, "%010" PRIu64 " 00000 n \n", at)) return false;
        return Print(error,
                     "trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%" PRIu64 "\n%%%%EOF\n",
                     objects_.size() + 1, xref);
    }

    JpegStream jpeg_;
    ImageSink counted_{};
    std::string sinkError_;
    z_stream flate_{};
    bool flateOpen_ = false;
    std::vector<uint8_t> piece_;
    bool started_ = false;
    int64_t base_ = -1;        // the sink's offset where the file starts; -1 on a pipe
    uint64_t offset_ = 0;      // bytes written since the file's start
    uint64_t pageOffset_ = 0;  // where the page in progress starts
    size_t pageObjects_ = 0;   // objects before it
    uint64_t streamStart_ = 0; // where its image data starts
    uint32_t imageObject_ = 0;
    std::vector<uint64_t> objects_; // offset of object n at n - 1
    std::vector<uint32_t> pages_;

    // A page whose content and page objects await its words.
    struct PendingPage {
        uint32_t image, contents, page;
        double width, height, drawn; // points
        double xDpi, yDpi;
    };
    PendingPage pending_{};
    bool hasPending_ = false;
    uint32_t font_ = 0; // the Courier font object, once written
};

} // namespace

std::unique_ptr<ImageWriter> MakePdfWriter(const ImageSink& sink, const WriterSettings& settings) {
    return std::unique_ptr<ImageWriter>(new (std::nothrow) PdfWriter(sink, settings));
}
