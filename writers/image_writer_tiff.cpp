// TIFF through libtiff, with XResolution/YResolution in dots per inch, one
// directory per page. 1-bit images are MinIsWhite, so the scan's 1 = black
// goes out unchanged. Deflate strips are coded here, on several threads
// (block_pipeline.h), with the predictor and libdeflate at the level libtiff
// would use, and handed to libtiff as they are, so the file's bytes are the
// ones libtiff writes itself; level 0 and the other schemes are libtiff's
// own, strip by strip.
#include <libdeflate.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "block_pipeline.h"
#include "image_writer.h"

namespace {

// libtiff reports through process-wide handlers; the last message is kept
// for the one-line error instead of being printed.
char gTiffMessage[256];
int gTiffErrno; // errno when libtiff gave up, 0 when it was no system error

void TiffError(const char* module, const char* format, va_list args) {
    gTiffErrno = errno;
    char text[200];
    std::vsnprintf(text, sizeof text, format, args);
    std::snprintf(gTiffMessage, sizeof gTiffMessage, "%s%s%s", module ? module : "",
                  module ? ": " : "", text);
}

void TiffWarning(const char*, const char*, va_list) {}

bool Fail(std::string* error) {
    // A failed write says why (a full disk), not only where libtiff was.
    *error = std::string("cannot write the TIFF image: ") + (gTiffErrno ? std::strerror(gTiffErrno)
                                                             : gTiffMessage[0] ? gTiffMessage
                                                                               : "write error");
    return false;
}

void ResetMessages() {
    gTiffMessage[0] = '\0';
    gTiffErrno = 0;
    errno = 0;
}

// How the strips of a page are coded on the compressing threads.
struct StripCoding {
    int level;           // libdeflate's level
    int predictorStride; // bytes between a sample and its left neighbour; 0 = no predictor
    size_t rowBytes;
};

void FreeCompressor(void* state) {
    libdeflate_free_compressor(static_cast<libdeflate_compressor*>(state));
}

// One strip: the horizontal predictor row by row (each sample less its left
// neighbour's, from the row's end), then a zlib stream of the whole strip.
bool PrepareCompressor(const void* context, BlockScratch* scratch) {
    scratch->state = libdeflate_alloc_compressor(static_cast<const StripCoding*>(context)->level);
    scratch->release = FreeCompressor;
    return scratch->state != nullptr;
}

bool DeflateStrip(const void* context, WorkBlock* block, BlockScratch* scratch) {
    const auto* coding = static_cast<const StripCoding*>(context);
    BlockBytes& input = block->input;
    if (const size_t stride = static_cast<size_t>(coding->predictorStride)) {
        for (size_t row = 0; row + coding->rowBytes <= input.size(); row += coding->rowBytes) {
            uint8_t* p = input.data() + row;
            for (size_t i = coding->rowBytes - 1; i >= stride; --i)
                p[i] = static_cast<uint8_t>(p[i] - p[i - stride]);
        }
    }
    auto* compressor = static_cast<libdeflate_compressor*>(scratch->state);
    try {
        // Within the room the writer made (no allocation on this thread).
        block->output.resize(libdeflate_zlib_compress_bound(nullptr, input.size()));
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t size = libdeflate_zlib_compress(compressor, input.data(), input.size(),
                                           block->output.data(), block->output.size());
    block->output.resize(size);
    return size > 0;
}

class TiffWriter : public ImageWriter {
  public:
    TiffWriter(const ImageSink& sink, const WriterSettings& settings)
        : ImageWriter(sink, settings) {}
    ~TiffWriter() override {
        if (tiff_) Cleanup();
    }

  private:
    bool TakesManyPages() const override { return true; }

    // Frees libtiff's state without writing what it holds.
    void Cleanup() {
        int fd = TIFFFileno(tiff_);
        TIFFCleanup(tiff_);
        close(fd);
        tiff_ = nullptr;
    }

    bool StartImage(std::string* error) override {
        TIFFSetErrorHandler(TiffError);
        TIFFSetWarningHandler(TiffWarning);
        ResetMessages();
        if (!tiff_) {
            // libtiff closes the descriptor it is given; the sink keeps its own.
            int fd = dup(sink_.fd);
            if (fd < 0) return Fail(error);
            tiff_ = TIFFFdOpen(fd, "output", "w");
            if (!tiff_) {
                close(fd);
                return Fail(error);
            }
        }
        pageStart_ = lseek(sink_.fd, 0, SEEK_END);
        strip_.clear();
        stripRows_ = 0;
        stripIndex_ = 0;
        block_ = nullptr;
        uint16_t samples = image_.bitsPerPixel == 24 ? 3 : 1;
        uint16_t photometric = image_.bitsPerPixel == 1   ? PHOTOMETRIC_MINISWHITE
                               : image_.bitsPerPixel == 8 ? PHOTOMETRIC_MINISBLACK
                                                          : PHOTOMETRIC_RGB;
        rowsPerStrip_ = static_cast<uint32_t>(65536 / rowBytes_);
        if (rowsPerStrip_ == 0) rowsPerStrip_ = 1;
        TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image_.width));
        // The length is left open: libtiff counts the rows as they come, so a
        // feeder page that ends early gets its real height.
        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE,
                     static_cast<uint16_t>(image_.bitsPerPixel == 1 ? 1 : 8));
        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff_, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        SetCompression();
        TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, rowsPerStrip_);
        if (deflate_) {
            // libtiff 4.5 gives libdeflate one level more from zlib's 6 on.
            int level = settings_.compressionLevel;
            coding_ = StripCoding{level >= 6 ? level + 1 : level,
                                  image_.bitsPerPixel == 24  ? 3
                                  : image_.bitsPerPixel == 8 ? 1
                                                             : 0,
                                  static_cast<size_t>(rowBytes_)};
            try {
                if (!pipeline_)
                    pipeline_.reset(new BlockPipeline(settings_.threads, DeflateStrip,
                                                      PrepareCompressor, &coding_));
            } catch (const std::bad_alloc&) {
                return OutOfMemory(error);
            }
        } else {
            strip_.reserve(static_cast<size_t>(rowsPerStrip_) * rowBytes_);
        }
        TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, static_cast<float>(image_.xDpi));
        TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, static_cast<float>(image_.yDpi));
        TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tiff_, TIFFTAG_SOFTWARE, "qv70scan");
        return true;
    }

    // Deflate or LZW with the horizontal predictor for samples of 8 bits
    // (differences between neighbours compress far better than the samples),
    // PackBits for 1-bit pages unless asked otherwise. Deflate at level 1
    // costs a third of LZW's time on a noisy colour page for a smaller file.
    void SetCompression() {
        TiffCompression kind = settings_.tiffCompression;
        if (kind == kTiffDefault) kind = image_.bitsPerPixel == 1 ? kTiffPackBits : kTiffDeflate;
        uint16_t scheme = kind == kTiffLzw            ? COMPRESSION_LZW
                          : kind == kTiffPackBits     ? COMPRESSION_PACKBITS
                          : kind == kTiffUncompressed ? COMPRESSION_NONE
                                                      : COMPRESSION_ADOBE_DEFLATE;
        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, scheme);
        deflate_ = scheme == COMPRESSION_ADOBE_DEFLATE && settings_.compressionLevel > 0;
        if (scheme == COMPRESSION_ADOBE_DEFLATE) {
            TIFFSetField(tiff_, TIFFTAG_ZIPQUALITY, settings_.compressionLevel);
        }
        if ((scheme == COMPRESSION_ADOBE_DEFLATE || scheme == COMPRESSION_LZW) &&
            image_.bitsPerPixel != 1)
            TIFFSetField(tiff_, TIFFTAG_PREDICTOR, static_cast<uint16_t>(PREDICTOR_HORIZONTAL));
    }

    // Stops the compression of the page: the queued blocks and the one
    // being filled go back to the spares.
    void DropBlocks() {
        if (!pipeline_) return;
        pipeline_->Drop();
        if (block_) pipeline_->Recycle(block_);
        block_ = nullptr;
    }

    bool OutOfMemory(std::string* error) {
        DropBlocks();
        *error = "cannot write the TIFF image: out of memory";
        return false;
    }

    // Rows are gathered into whole strips: a Deflate strip is then coded on
    // a compressing thread, another in one call of libtiff.
    bool WriteRow(const uint8_t* row, std::string* error) override {
        if (deflate_) {
            if (!block_ && !(block_ = pipeline_->Fresh())) return OutOfMemory(error);
            try {
                if (block_->input.empty())
                    block_->input.reserve(static_cast<size_t>(rowsPerStrip_) * rowBytes_);
                block_->input.insert(block_->input.end(), row, row + rowBytes_);
            } catch (const std::bad_alloc&) {
                return OutOfMemory(error);
            }
        } else {
            strip_.insert(strip_.end(), row, row + rowBytes_);
        }
        if (++stripRows_ == rowsPerStrip_) return FlushStrip(false, error);
        return true;
    }

    // Codes the rows gathered (queues them, for Deflate, and writes the
    // strips coded by then; all of them at the end of the page).
    bool FlushStrip(bool end, std::string* error) {
        if (deflate_) {
            if (stripRows_ > 0) {
                try {
                    block_->output.reserve(
                        libdeflate_zlib_compress_bound(nullptr, block_->input.size()));
                } catch (const std::bad_alloc&) {
                    return OutOfMemory(error);
                }
                pipeline_->Submit(block_);
                block_ = nullptr;
                stripRows_ = 0;
            }
            while (WorkBlock* done = pipeline_->Finished(end || pipeline_->Full())) {
                bool ok = WriteCodedStrip(done, error);
                pipeline_->Recycle(done);
                if (!ok) return false;
            }
            return true;
        }
        if (stripRows_ == 0) return true;
        ResetMessages();
        uint32_t length = stripIndex_ * rowsPerStrip_ + stripRows_;
        if (TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, length) != 1 ||
            TIFFWriteEncodedStrip(tiff_, stripIndex_, strip_.data(),
                                  static_cast<tmsize_t>(strip_.size())) < 0)
            return Fail(error);
        ++stripIndex_;
        stripRows_ = 0;
        strip_.clear();
        return true;
    }

    // A strip coded on a compressing thread; the image's length grows with
    // each strip, so a page that ends early gets its real height.
    bool WriteCodedStrip(WorkBlock* block, std::string* error) {
        if (!block->ok) {
            pipeline_->Drop();
            *error = "cannot write the TIFF image: the compression failed";
            return false;
        }
        ResetMessages();
        uint32_t rows = static_cast<uint32_t>(block->input.size() / static_cast<size_t>(rowBytes_));
        uint32_t length = stripIndex_ * rowsPerStrip_ + rows;
        if (TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, length) != 1 ||
            TIFFWriteRawStrip(tiff_, stripIndex_, block->output.data(),
                              static_cast<tmsize_t>(block->output.size())) < 0) {
            pipeline_->Drop();
            return Fail(error);
        }
        ++stripIndex_;
        return true;
    }

    bool EndImage(std::string* error) override {
        if (!FlushStrip(true, error)) return false;
        ResetMessages();
        if (TIFFWriteDirectory(tiff_) != 1) return Fail(error);
        return true;
    }

    // The page's strips lie after everything before it and no directory
    // links to them yet: cutting the file there leaves the earlier pages whole.
    bool DropImage(std::string* error) override {
        DropBlocks();
        Cleanup();
        if (pageStart_ < 0 || ftruncate(sink_.fd, pageStart_) != 0) {
            *error = std::string("cannot write the TIFF image: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    bool EndFile(std::string* error) override {
        if (!tiff_) return true;
        ResetMessages();
        bool ok = TIFFFlush(tiff_) == 1;
        TIFFClose(tiff_);
        tiff_ = nullptr;
        return ok ? true : Fail(error);
    }

    TIFF* tiff_ = nullptr;
    off_t pageStart_ = -1;
    std::vector<uint8_t> strip_; // rows of the strip being gathered
    uint32_t rowsPerStrip_ = 1;
    uint32_t stripRows_ = 0;
    uint32_t stripIndex_ = 0;
    bool deflate_ = false; // the page's strips are coded here
    StripCoding coding_{};
    std::unique_ptr<BlockPipeline> pipeline_;
    WorkBlock* block_ = nullptr; // the Deflate strip being gathered
};

} // namespace

std::unique_ptr<ImageWriter> MakeTiffWriter(const ImageSink& sink, const WriterSettings& settings) {
    return std::unique_ptr<ImageWriter>(new (std::nothrow) TiffWriter(sink, settings));
}
