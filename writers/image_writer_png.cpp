// PNG through libpng, with the resolution in pHYs (pixels per metre).
// 1-bit PNG gray has 0 = black, the scan 1 = black, so those rows are
// inverted on the way out.
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "image_writer.h"

namespace {

// Where libpng's errors land: a message and the point to jump back to.
struct PngErrorTarget {
    std::jmp_buf jump;
    char message[200];
};

void PngError(png_structp png, png_const_charp message) {
    auto* target = static_cast<PngErrorTarget*>(png_get_error_ptr(png));
    std::snprintf(target->message, sizeof target->message, "%s", message);
    std::longjmp(target->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// libpng writes through the sink; a failed write keeps the sink's message.
struct PngOutput {
    ImageSink sink;
    std::string error;
};

void PngWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (!SinkWrite(out->sink, data, size, &out->error)) png_error(png, "write failed");
}

void PngFlush(png_structp) {}

png_uint_32 PixelsPerMetre(int32_t dpi) {
    return static_cast<png_uint_32>(std::lround(dpi / 0.0254));
}

// The header of an image: size, depth and resolution.
void SetHeader(png_structp png, png_infop info, const ImageDescription& image, int32_t height) {
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(height),
                 image.bitsPerPixel == 1 ? 1 : 8,
                 image.bitsPerPixel == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, PixelsPerMetre(image.xDpi), PixelsPerMetre(image.yDpi),
                 PNG_RESOLUTION_METER);
}

void Tune(png_structp png, int level) {
    // Scans are large: trying every filter on every row costs half as much
    // again as the encoding of a noisy 600 dpi page and saves a few per cent;
    // the Up filter alone does nearly as well on every level.
    png_set_compression_level(png, level);
    // Level 1 codes runs only: on noisy scans faster and smaller than
    // deflate's fastest string matching, and on clean pages within a few
    // times level 6.
    if (level == 1) png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, level == 0 ? PNG_FILTER_NONE : PNG_FILTER_UP);
}

struct Rewrite {
    PngErrorTarget target;
    png_structp reader;
    png_infop readerInfo;
    png_structp writer;
    png_infop writerInfo;
    FILE* in;
    FILE* out;
    png_bytep row;
};

// The copy itself; false when libpng failed.
bool CopyRows(Rewrite* r, const ImageDescription& image, int32_t rows) {
    if (setjmp(r->target.jump)) return false;
    png_init_io(r->reader, r->in);
    png_read_info(r->reader, r->readerInfo);
    png_init_io(r->writer, r->out);
    SetHeader(r->writer, r->writerInfo, image, rows);
    png_write_info(r->writer, r->writerInfo);
    for (int32_t i = 0; i < rows; ++i) {
        png_read_row(r->reader, r->row, nullptr);
        png_write_row(r->writer, r->row);
    }
    png_write_end(r->writer, nullptr);
    return true;
}

class PngWriter : public ImageWriter {
  public:
    PngWriter(const ImageSink& sink, const WriterSettings& settings)
        : ImageWriter(sink, settings) {}
    ~PngWriter() override { Destroy(); }

  private:
    void Destroy() {
        if (png_) png_destroy_write_struct(&png_, &info_);
        png_ = nullptr;
        info_ = nullptr;
    }

    bool Fail(std::string* error) {
        // A failed write says why (a full disk), not libpng's "Write Error".
        *error = !output_.error.empty()
                     ? output_.error
                     : std::string("cannot write the PNG image: ") + target_.message;
        Destroy();
        return false;
    }

    bool StartImage(std::string* error) override {
        output_ = PngOutput{sink_, std::string()};
        start_ = SinkReadable(sink_) ? SinkOffset(sink_) : -1;
        row_.assign(static_cast<size_t>(rowBytes_), 0);
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target_, PngError, PngWarning);
        if (png_) info_ = png_create_info_struct(png_);
        if (!png_ || !info_) {
            Destroy();
            *error = "out of memory";
            return false;
        }
        if (setjmp(target_.jump)) return Fail(error);
        png_set_write_fn(png_, &output_, PngWrite, PngFlush);
        Tune(png_, settings_.compressionLevel);
        SetHeader(png_, info_, image_, image_.height);
        png_write_info(png_, info_);
        return true;
    }

    bool WriteRow(const uint8_t* row, std::string* error) override {
        if (!png_) {
            *error = "cannot write the PNG image";
            return false;
        }
        if (image_.bitsPerPixel == 1) {
            for (int32_t i = 0; i < rowBytes_; ++i)
                row_[i] = static_cast<uint8_t>(~row[i]);
        } else {
            std::memcpy(row_.data(), row, static_cast<size_t>(rowBytes_));
        }
        if (setjmp(target_.jump)) return Fail(error);
        png_write_row(png_, row_.data());
        return true;
    }

    bool EndImage(std::string* error) override {
        int32_t rows = rowsWritten_;
        // libpng cannot end an image early: it is completed in white, and in
        // a file then copied anew with its real height.
        if (!PadWhite(error)) return false;
        if (setjmp(target_.jump)) return Fail(error);
        png_write_end(png_, nullptr);
        Destroy();
        rowsWritten_ = rows;
        if (rows < image_.height && rows > 0 && start_ >= 0) return RewriteWithHeight(rows, error);
        return true;
    }

    bool DropImage(std::string*) override {
        Destroy();
        return true;
    }

    // Copies the first rows rows of the PNG just written into a temporary
    // file with that height and puts it in place. One row is held at a time.
    bool RewriteWithHeight(int32_t rows, std::string* error) {
        Rewrite r{};
        r.in = SinkReadBack(sink_, start_);
        r.out = std::tmpfile();
        r.row = static_cast<png_bytep>(std::malloc(static_cast<size_t>(rowBytes_)));
        bool ok = false;
        r.reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.target, PngError, PngWarning);
        r.writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &r.target, PngError, PngWarning);
        if (r.reader) r.readerInfo = png_create_info_struct(r.reader);
        if (r.writer) r.writerInfo = png_create_info_struct(r.writer);
        if (r.in && r.out && r.row && r.readerInfo && r.writerInfo) ok = CopyRows(&r, image_, rows);
        if (r.reader) png_destroy_read_struct(&r.reader, &r.readerInfo, nullptr);
        if (r.writer) png_destroy_write_struct(&r.writer, &r.writerInfo);
        std::free(r.row);
        if (r.in) std::fclose(r.in);
        if (ok)
            ok = SinkReplaceFrom(sink_, start_, r.out, error);
        else
            *error = "cannot write the PNG image with its real height";
        if (r.out) std::fclose(r.out);
        return ok;
    }

    PngErrorTarget target_{};
    PngOutput output_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::vector<uint8_t> row_;
    int64_t start_ = -1;
};

} // namespace

std::unique_ptr<ImageWriter> MakePngWriter(const ImageSink& sink, const WriterSettings& settings) {
    return std::unique_ptr<ImageWriter>(new (std::nothrow) PngWriter(sink, settings));
}
