// PNM by hand: P4 (1 bit, 1 = black, as the scan delivers it), P5 (gray),
// P6 (RGB).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image_writer.h"

namespace {

int Digits(int32_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

class PnmWriter : public ImageWriter {
  public:
    PnmWriter(const ImageSink& sink, const WriterSettings& settings)
        : ImageWriter(sink, settings) {}

  private:
    // The height is right-aligned in the width of the announced height, so a
    // shorter real height can be written over it later without moving the
    // raster (PNM allows any run of blanks between the numbers).
    std::string Header(int32_t height) const {
        const char* magic = image_.bitsPerPixel == 1   ? "P4"
                            : image_.bitsPerPixel == 8 ? "P5"
                                                       : "P6";
        char text[96];
        int width = Digits(image_.height) & 15; // heights have at most 10 digits
        std::snprintf(text, sizeof text, "%s\n%d %*d\n%s", magic, image_.width, width, height,
                      image_.bitsPerPixel == 1 ? "" : "255\n");
        return text;
    }

    bool StartImage(std::string* error) override {
        headerStart_ = SinkOffset(sink_);
        std::string header = Header(image_.height);
        return SinkWrite(sink_, header.data(), header.size(), error);
    }

    bool WriteRow(const uint8_t* row, std::string* error) override {
        return SinkWrite(sink_, row, static_cast<size_t>(rowBytes_), error);
    }

    bool EndImage(std::string* error) override {
        if (rowsWritten_ >= image_.height) return true;
        if (headerStart_ < 0) return PadWhite(error); // a pipe cannot be rewound
        std::string header = Header(rowsWritten_);
        if (pwrite(sink_.fd, header.data(), header.size(), headerStart_) !=
            static_cast<ssize_t>(header.size())) {
            *error = std::string("cannot write the image: ") + std::strerror(errno ? errno : EIO);
            return false;
        }
        return true;
    }

    int64_t headerStart_ = -1;
};

} // namespace

std::unique_ptr<ImageWriter> MakePnmWriter(const ImageSink& sink, const WriterSettings& settings) {
    return std::unique_ptr<ImageWriter>(new (std::nothrow) PnmWriter(sink, settings));
}
