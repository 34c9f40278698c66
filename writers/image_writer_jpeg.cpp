// JPEG through libjpeg-turbo: gray and colour, the scan resolution in the
// JFIF density, rows compressed as they arrive. 1-bit images are refused
// before the scan starts (FormatTakesDepth).
#include <cstdio>
#include <new>

#include "image_writer.h"
#include "jpeg_stream.h"

namespace {

class JpegWriter : public ImageWriter {
  public:
    JpegWriter(const ImageSink& sink, const WriterSettings& settings)
        : ImageWriter(sink, settings) {}

  private:
    bool StartImage(std::string* error) override {
        if (image_.bitsPerPixel == 1) {
            *error = "JPEG holds gray and colour images only";
            return false;
        }
        start_ = SinkReadable(sink_) ? SinkOffset(sink_) : -1;
        return jpeg_.Start(sink_, image_.width, image_.height, image_.bitsPerPixel == 24 ? 3 : 1,
                           settings_.jpegQuality, settings_.jpegOptimize, true, image_.xDpi,
                           image_.yDpi, error);
    }

    bool WriteRow(const uint8_t* row, std::string* error) override {
        return jpeg_.WriteRow(row, error);
    }

    bool EndImage(std::string* error) override {
        int32_t rows = rowsWritten_;
        // The height is in the frame header before the first row: an image
        // that ends early is completed in white, and in a file then copied
        // with its real height, losslessly.
        if (!PadWhite(error) || !jpeg_.Finish(error)) return false;
        rowsWritten_ = rows;
        if (rows == image_.height || rows == 0 || start_ < 0) return true;
        FILE* in = SinkReadBack(sink_, start_);
        FILE* out = std::tmpfile();
        bool ok = in && out;
        if (!ok) *error = "cannot write the JPEG image with its real height";
        if (ok) ok = CopyJpegRows(in, out, rows, settings_.jpegOptimize, error);
        if (in) std::fclose(in);
        if (ok) ok = SinkReplaceFrom(sink_, start_, out, error);
        if (out) std::fclose(out);
        return ok;
    }

    bool DropImage(std::string*) override {
        jpeg_.Abort();
        return true;
    }

    JpegStream jpeg_;
    int64_t start_ = -1;
};

} // namespace

std::unique_ptr<ImageWriter> MakeJpegWriter(const ImageSink& sink, const WriterSettings& settings) {
    return std::unique_ptr<ImageWriter>(new (std::nothrow) JpegWriter(sink, settings));
}
