// A libjpeg-turbo compressor that takes rows one at a time and hands its
// output to an image sink in 64 KiB pieces: the JPEG files and the JPEG
// (DCT) pages of a PDF. With fitted tables the image goes to a temporary
// file first and to the sink with Huffman tables made for it at the end
// (jpeg_huffman.h); where that file takes no more, the image goes on to the
// sink with the standard tables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image_sink.h"

struct JpegStreamState;

class JpegStream {
  public:
    JpegStream();
    ~JpegStream();
    JpegStream(const JpegStream&) = delete;
    JpegStream& operator=(const JpegStream&) = delete;

    // Starts an image of width x height, 1 (gray) or 3 (RGB) components.
    // With jfif the JFIF header carries xDpi and yDpi as its density. With
    // fitTables the Huffman tables are made for the image (the standard
    // ones where no temporary file can be made).
    bool Start(const ImageSink& sink, int32_t width, int32_t height, int components, int quality,
               bool fitTables, bool jfif, int32_t xDpi, int32_t yDpi, std::string* error);
    bool WriteRow(const uint8_t* row, std::string* error);
    bool Finish(std::string* error);
    // Gives up the image in progress.
    void Abort();
    // Bytes handed to the sink since Start.
    uint64_t BytesOut() const;

  private:
    std::unique_ptr<JpegStreamState> state_;
};

// Copies the JPEG read from in into out with only its first rows rows, the
// compressed data unchanged (no second loss). Holds the image's DCT
// coefficients while it copies. fitTables makes its Huffman tables for it.
bool CopyJpegRows(FILE* in, FILE* out, int32_t rows, bool fitTables, std::string* error);
