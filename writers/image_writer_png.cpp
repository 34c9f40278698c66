// PNG with the resolution in pHYs (pixels per metre). The chunks are
// written here and the image data deflated by zlib in blocks on several
// threads (block_pipeline.h): each block is a run of whole rows deflated
// with the 32 KiB before it as its dictionary and ended on a byte boundary,
// so that the blocks joined make one zlib stream, whose Adler-32 is combined
// from theirs. libpng rewrites an image that ended early with its real
// height. 1-bit PNG gray has 0 = black, the scan 1 = black, so those rows
// are inverted on the way out.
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

#include "block_pipeline.h"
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

// Rows go into blocks of about this many bytes (filtered): large enough that
// a block's start costs nothing, small enough that the blocks in flight on
// four threads stay a few megabytes.
constexpr size_t kBlockBytes = 512 * 1024;
// What deflate may look back at: the dictionary a block carries.
constexpr size_t kWindowBytes = 32 * 1024;

struct DeflateSettings {
    int level;
    int strategy;
};

// Whether runs of four equal bytes start at fewer than one in twenty of a
// sample of the block's positions.
bool FewRuns(const uint8_t* data, size_t size) {
    size_t runs = 0, samples = 0;
    for (size_t i = 0; i + 4 <= size; i += 61) {
        ++samples;
        runs += data[i] == data[i + 1] && data[i] == data[i + 2] && data[i] == data[i + 3];
    }
    return runs * 20 < samples;
}

void EndDeflater(void* state) {
    auto* stream = static_cast<z_stream*>(state);
    deflateEnd(stream);
    delete stream;
}

bool PrepareDeflater(const void* context, BlockScratch* scratch) {
    const auto* settings = static_cast<const DeflateSettings*>(context);
    auto* stream = new (std::nothrow) z_stream{};
    if (!stream) return false;
    if (deflateInit2(stream, settings->level, Z_DEFLATED, -15, 8, settings->strategy) != Z_OK) {
        delete stream;
        return false;
    }
    scratch->state = stream;
    scratch->release = EndDeflater;
    return true;
}

// Room for a block's deflated bytes whatever they are (zlib's loosest
// bound), the zlib header and the final flush.
size_t DeflatedRoom(size_t size) {
    return size + size / 8 + size / 64 + 64;
}

// One block deflated as raw deflate data ending on a byte boundary (the
// last one with the final block); the first carries the zlib header.
bool DeflateBlock(const void* context, WorkBlock* block, BlockScratch* scratch) {
    const auto* settings = static_cast<const DeflateSettings*>(context);
    auto* stream = static_cast<z_stream*>(scratch->state);
    if (deflateReset(stream) != Z_OK) return false;
    // Runs only at level 1, but a block of sensor noise has next to none:
    // Huffman codes alone are a fifth faster there and no larger.
    if (settings->strategy == Z_RLE &&
        deflateParams(stream, settings->level,
                      FewRuns(block->input.data(), block->input.size()) ? Z_HUFFMAN_ONLY : Z_RLE) !=
            Z_OK)
        return false;
    if (!block->dictionary.empty() &&
        deflateSetDictionary(stream, block->dictionary.data(),
                             static_cast<uInt>(block->dictionary.size())) != Z_OK)
        return false;
    size_t header = 0;
    try {
        // Within the room the writer made (no allocation on this thread).
        block->output.resize(DeflatedRoom(block->input.size()));
        if (block->index == 0) {
            // CMF: deflate with a 32 KiB window; FLG: the level as zlib names it.
            int levelFlags = settings->strategy == Z_RLE || settings->level < 2 ? 0
                             : settings->level < 6                              ? 1
                             : settings->level == 6                             ? 2
                                                                                : 3;
            unsigned value = (0x78u << 8) | (static_cast<unsigned>(levelFlags) << 6);
            value += 31 - value % 31;
            block->output[0] = static_cast<uint8_t>(value >> 8);
            block->output[1] = static_cast<uint8_t>(value);
            header = 2;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    stream->next_in = block->input.data();
    stream->avail_in = static_cast<uInt>(block->input.size());
    stream->next_out = block->output.data() + header;
    stream->avail_out = static_cast<uInt>(block->output.size() - header);
    int flush = block->last ? Z_FINISH : Z_SYNC_FLUSH;
    int status = deflate(stream, flush);
    if (block->last ? status != Z_STREAM_END
                    : status != Z_OK || stream->avail_in != 0 || stream->avail_out == 0)
        return false;
    block->output.resize(block->output.size() - stream->avail_out);
    block->inputCheck = static_cast<uint32_t>(
        adler32(1, block->input.data(), static_cast<uInt>(block->input.size())));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
    block->outputCheck = static_cast<uint32_t>(
        crc32(crc, block->output.data(), static_cast<uInt>(block->output.size())));
    return true;
}

// Level 1 codes runs only (Huffman codes alone where a block has next to no
// runs): on noisy scans faster and smaller than deflate's fastest string
// matching, and on clean pages within a few times level 6.
// Filtered rows are small differences: the other levels favour the Huffman
// codes over short matches, as libpng does for filtered images.
int StrategyFor(int level) {
    return level == 1 ? Z_RLE : level == 0 ? Z_DEFAULT_STRATEGY : Z_FILTERED;
}

void PutBig32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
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
        : ImageWriter(sink, settings), deflate_{settings.compressionLevel,
                                                StrategyFor(settings.compressionLevel)} {}
    ~PngWriter() override { pipeline_.reset(); }

  private:
    // Stops the compression of the page: the queued blocks and the one
    // being filled go back to the spares.
    void DropBlocks() {
        if (!pipeline_) return;
        pipeline_->Drop();
        if (block_) pipeline_->Recycle(block_);
        block_ = nullptr;
    }

    bool Fail(std::string* error, const std::string& message) {
        *error = message;
        DropBlocks();
        failed_ = true;
        return false;
    }

    bool OutOfMemory(std::string* error) {
        return Fail(error, "cannot write the PNG image: out of memory");
    }

    // One chunk: length, type, data and the CRC of type and data (crc, when
    // given, is that CRC already).
    bool WriteChunk(const char* type, const uint8_t* data, size_t size, std::string* error) {
        uint8_t head[8];
        PutBig32(head, static_cast<uint32_t>(size));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
        uint8_t tail[4];
        PutBig32(tail, static_cast<uint32_t>(crc));
        std::string why;
        if (!SinkWrite(sink_, head, sizeof head, &why) || !SinkWrite(sink_, data, size, &why) ||
            !SinkWrite(sink_, tail, sizeof tail, &why))
            return Fail(error, why);
        return true;
    }

    bool StartImage(std::string* error) override {
        failed_ = false;
        start_ = SinkReadable(sink_) ? SinkOffset(sink_) : -1;
        static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        uint8_t header[13];
        PutBig32(header, static_cast<uint32_t>(image_.width));
        PutBig32(header + 4, static_cast<uint32_t>(image_.height));
        header[8] = image_.bitsPerPixel == 1 ? 1 : 8;
        header[9] = image_.bitsPerPixel == 24 ? 2 : 0; // RGB or gray
        header[10] = 0;                                // deflate
        header[11] = 0;                                // the five filters
        header[12] = 0;                                // not interlaced
        uint8_t density[9];
        PutBig32(density, PixelsPerMetre(image_.xDpi));
        PutBig32(density + 4, PixelsPerMetre(image_.yDpi));
        density[8] = 1; // per metre
        std::string why;
        if (!SinkWrite(sink_, kSignature, sizeof kSignature, &why)) return Fail(error, why);
        if (!WriteChunk("IHDR", header, sizeof header, error) ||
            !WriteChunk("pHYs", density, sizeof density, error))
            return false;
        try {
            previous_.assign(static_cast<size_t>(rowBytes_), 0);
            window_.clear();
            if (!pipeline_)
                pipeline_.reset(
                    new BlockPipeline(settings_.threads, DeflateBlock, PrepareDeflater, &deflate_));
        } catch (const std::bad_alloc&) {
            return OutOfMemory(error);
        }
        block_ = nullptr;
        rowsInStream_ = 0;
        adler_ = 1;
        return true;
    }

    // Each row goes in with its filter: Up (the difference from the row
    // above) on every row but the first, none at level 0. Trying every
    // filter on every row costs half as much again as the encoding of a
    // noisy 600 dpi page and saves a few per cent.
    bool WriteRow(const uint8_t* row, std::string* error) override {
        if (failed_) {
            *error = "cannot write the PNG image";
            return false;
        }
        if (!block_ && !(block_ = pipeline_->Fresh())) return OutOfMemory(error);
        BlockBytes& input = block_->input;
        size_t at = input.size();
        try {
            if (input.capacity() < kBlockBytes + static_cast<size_t>(rowBytes_) + 1)
                input.reserve(kBlockBytes + static_cast<size_t>(rowBytes_) + 1);
            input.resize(at + 1 + static_cast<size_t>(rowBytes_));
        } catch (const std::bad_alloc&) {
            return OutOfMemory(error);
        }
        uint8_t* out = input.data() + at + 1;
        bool up = rowsInStream_ > 0 && settings_.compressionLevel != 0;
        input[at] = up ? 2 : 0;
        uint8_t* above = previous_.data();
        const size_t n = static_cast<size_t>(rowBytes_);
        if (image_.bitsPerPixel == 1) {
            for (size_t i = 0; i < n; ++i) {
                uint8_t value = static_cast<uint8_t>(~row[i]);
                out[i] = up ? static_cast<uint8_t>(value - above[i]) : value;
                above[i] = value;
            }
        } else {
            for (size_t i = 0; i < n; ++i)
                out[i] = up ? static_cast<uint8_t>(row[i] - above[i]) : row[i];
            std::memcpy(above, row, n);
        }
        ++rowsInStream_;
        if (input.size() >= kBlockBytes) return SubmitBlock(false, error);
        return true;
    }

    // Queues the block being filled with the stream's last 32 KiB before it,
    // and writes the blocks done by now (waiting while too many are queued).
    bool SubmitBlock(bool last, std::string* error) {
        if (!block_ && !(block_ = pipeline_->Fresh())) return OutOfMemory(error);
        WorkBlock* block = block_;
        block_ = nullptr;
        block->last = last;
        try {
            block->output.reserve(DeflatedRoom(block->input.size()));
            block->dictionary.reserve(kWindowBytes);
            block->dictionary.assign(window_.begin(), window_.end());
            const BlockBytes& input = block->input;
            if (input.size() >= kWindowBytes) {
                window_.assign(input.end() - kWindowBytes, input.end());
            } else {
                window_.insert(window_.end(), input.begin(), input.end());
                if (window_.size() > kWindowBytes)
                    window_.erase(window_.begin(), window_.end() - kWindowBytes);
            }
        } catch (const std::bad_alloc&) {
            pipeline_->Recycle(block);
            return OutOfMemory(error);
        }
        pipeline_->Submit(block);
        for (;;) {
            WorkBlock* done = pipeline_->Finished(pipeline_->Full() || last);
            if (!done) return true;
            bool ok = WriteBlock(done, error);
            pipeline_->Recycle(done);
            if (!ok) return false;
        }
    }

    // A compressed block as one IDAT chunk; the last gets the Adler-32 of
    // the whole stream.
    bool WriteBlock(WorkBlock* block, std::string* error) {
        if (!block->ok) return Fail(error, "cannot write the PNG image: the compression failed");
        adler_ = static_cast<uint32_t>(
            adler32_combine(adler_, block->inputCheck, static_cast<z_off_t>(block->input.size())));
        uint32_t crc = block->outputCheck;
        uint8_t trailer[4];
        if (block->last) {
            PutBig32(trailer, adler_);
            crc = static_cast<uint32_t>(crc32(crc, trailer, 4));
        }
        size_t size = block->output.size() + (block->last ? 4 : 0);
        uint8_t head[8];
        PutBig32(head, static_cast<uint32_t>(size));
        std::memcpy(head + 4, "IDAT", 4);
        uint8_t tail[4];
        PutBig32(tail, crc);
        std::string why;
        if (!SinkWrite(sink_, head, sizeof head, &why) ||
            !SinkWrite(sink_, block->output.data(), block->output.size(), &why) ||
            (block->last && !SinkWrite(sink_, trailer, sizeof trailer, &why)) ||
            !SinkWrite(sink_, tail, sizeof tail, &why))
            return Fail(error, why);
        return true;
    }

    bool EndImage(std::string* error) override {
        int32_t rows = rowsWritten_;
        // The height is in the header before the first row: an image that
        // ends early is completed in white, and in a file then copied anew
        // with its real height.
        if (!PadWhite(error)) return false;
        if (failed_) {
            *error = "cannot write the PNG image";
            return false;
        }
        if (!SubmitBlock(true, error) || !WriteChunk("IEND", nullptr, 0, error)) return false;
        rowsWritten_ = rows;
        if (rows < image_.height && rows > 0 && start_ >= 0) return RewriteWithHeight(rows, error);
        return true;
    }

    bool DropImage(std::string*) override {
        DropBlocks();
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

    DeflateSettings deflate_;
    std::unique_ptr<BlockPipeline> pipeline_;
    WorkBlock* block_ = nullptr;    // the block being filled
    std::vector<uint8_t> previous_; // the row above, unfiltered
    std::vector<uint8_t> window_;   // the stream's last 32 KiB so far
    int32_t rowsInStream_ = 0;
    uint32_t adler_ = 1;
    bool failed_ = false;
    int64_t start_ = -1;
};

} // namespace

std::unique_ptr<ImageWriter> MakePngWriter(const ImageSink& sink, const WriterSettings& settings) {
    return std::unique_ptr<ImageWriter>(new (std::nothrow) PngWriter(sink, settings));
}
