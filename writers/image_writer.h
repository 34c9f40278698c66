// Image files written row by row as the scan delivers them, one writer class
// per format behind one interface. The writers are a library of their own
// (qv70_writers) so that a server can stream pages with them too.
//
// Rows come as the scan module lays them out: 1-bit rows with the most
// significant bit first and 1 = black, 8-bit gray rows, 24-bit rows of R, G,
// B per pixel. Each writer turns them into its format so that black prints
// black; no writer keeps more than a row of pixels (PDF and JPEG keep their
// codec's few rows of state).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image_sink.h"
#include "output_format.h"

class PageTextLayer;

// How TIFF pages are compressed. Deflate and LZW go with the horizontal
// predictor for gray and colour. The default is Deflate for those and
// PackBits for 1-bit pages.
enum TiffCompression : int32_t {
    kTiffDefault = 0,
    kTiffDeflate = 1,
    kTiffLzw = 2,
    kTiffPackBits = 3,
    kTiffUncompressed = 4,
};

// deflate, lzw, packbits or none (any case); anything else is the default.
TiffCompression TiffCompressionFromName(const std::string& name);

// The zlib level used when none is given: 1, which PNG writes as runs only
// (zlib's Z_RLE). On scanned pages, whose sensor noise leaves deflate's
// string matches little to find, that is several times faster than level 6
// and no larger.
constexpr int kDefaultCompressionLevel = 1;

// How a writer compresses. The defaults are what qv70scan does when given
// no options, so a caller that sets nothing gets the same files.
struct WriterSettings {
    int jpegQuality = 85; // 1..100, JPEG files and the JPEG pages of a PDF
    int compressionLevel = kDefaultCompressionLevel; // 0..9, PNG and TIFF Deflate
    TiffCompression tiffCompression = kTiffDefault;
    // PDF: an invisible text layer under each page's image, from this hook
    // (page_text_layer.h); null for none. Not owned.
    PageTextLayer* textLayer = nullptr;
    // Threads that deflate a PNG image or a TIFF page's strips; 0 = the
    // processor's cores, at most 4. The file's bytes do not depend on it.
    int threads = 0;
    // JPEG Huffman tables made for the image (files and PDF pages some 20 %
    // smaller, the same pixels). The image is then written in full to a
    // temporary file before its bytes go to the sink; false keeps the
    // standard tables and streams as it compresses.
    bool jpegOptimize = true;
};

// One output file: BeginPage, WriteRows as rows arrive, EndPage, and Finish
// after the last page. PDF and TIFF take any number of pages; the others
// take one. Destroying a writer that was not finished gives up the file
// (the caller removes it).
class ImageWriter {
  public:
    virtual ~ImageWriter() = default;
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;

    bool BeginPage(const ImageDescription& image, std::string* error);
    // count rows that lie stride bytes apart in rows.
    bool WriteRows(const uint8_t* rows, int32_t count, int32_t stride, std::string* error);
    // When fewer rows came than announced, the page gets the real height
    // where the sink allows it (a seekable file), else the missing rows are
    // written white.
    bool EndPage(std::string* error);
    // Gives up the page in progress so that Finish completes the file with
    // the pages before it. False when the sink cannot take it back (a pipe);
    // the file is lost then.
    bool AbandonPage(std::string* error);
    // Completes the file. The sink is left open.
    bool Finish(std::string* error);

    int32_t PagesDone() const { return pagesDone_; }
    int32_t RowsWritten() const { return rowsWritten_; }

  protected:
    ImageWriter(const ImageSink& sink, const WriterSettings& settings)
        : sink_(sink), settings_(settings) {}

    // The format's halves. StartImage sees image_ and rowBytes_ set.
    virtual bool StartImage(std::string* error) = 0;
    virtual bool WriteRow(const uint8_t* row, std::string* error) = 0;
    virtual bool EndImage(std::string* error) = 0;
    virtual bool DropImage(std::string* error);
    virtual bool EndFile(std::string*) { return true; }
    virtual bool TakesManyPages() const { return false; }

    // Writes the missing rows of an image that ended early in white (the
    // scan's polarity: 0 bits, or 255 samples) through WriteRow.
    bool PadWhite(std::string* error);

    ImageSink sink_;
    WriterSettings settings_;
    ImageDescription image_{};
    int32_t rowBytes_ = 0;
    int32_t rowsWritten_ = 0;
    int32_t pagesDone_ = 0;
    bool inPage_ = false;
};

// A writer of format into sink. Null with a message when the format cannot
// be written there (TIFF needs a seekable file) or memory is short.
std::unique_ptr<ImageWriter> CreateImageWriter(OutputFormat format, const ImageSink& sink,
                                               const WriterSettings& settings, std::string* error);

// The per-format writers, made by CreateImageWriter.
std::unique_ptr<ImageWriter> MakePnmWriter(const ImageSink& sink, const WriterSettings& settings);
std::unique_ptr<ImageWriter> MakePngWriter(const ImageSink& sink, const WriterSettings& settings);
std::unique_ptr<ImageWriter> MakeTiffWriter(const ImageSink& sink, const WriterSettings& settings);
std::unique_ptr<ImageWriter> MakeJpegWriter(const ImageSink& sink, const WriterSettings& settings);
std::unique_ptr<ImageWriter> MakePdfWriter(const ImageSink& sink, const WriterSettings& settings);
