// Image files written row by row as the scan delivers them.
//
// Rows come as the scan module lays them out: 1-bit rows with the most
// significant bit first and 1 = black, 8-bit gray rows, 24-bit rows of R, G,
// B per pixel. Each writer turns them into its format so that black prints
// black; no writer keeps more than one row.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "output_format.h"

struct ImageDescription {
    int32_t width;
    int32_t height;       // rows announced; a feeder page may end sooner
    int32_t bitsPerPixel; // 1, 8 or 24
    int32_t xDpi;
    int32_t yDpi;
    bool mayEndEarly; // the device may end the image before height rows
};

struct PngWriterState;
struct TiffWriterState;

struct ImageWriter {
    OutputFormat format;
    ImageDescription image;
    FILE* stream;     // the output; not owned
    std::string path; // the file behind stream when one can be reopened, else ""
    int32_t rowsWritten;
    int32_t rowBytes; // bytes of one row in the file
    uint8_t* scratch; // one converted row where the format needs it
    long headerStart; // PNM: where the header starts, for patching the height
    PngWriterState* png;
    TiffWriterState* tiff;
};

// Starts an image on stream. path names the file behind stream when the
// writer may reopen it (a PNG that ends early is written anew with its real
// height); "" otherwise. false with a message on failure; the writer then
// holds nothing.
bool OpenImageWriter(ImageWriter* writer, OutputFormat format, FILE* stream,
                     const std::string& path, const ImageDescription& image, std::string* error);
// Writes count rows that lie stride bytes apart in rows.
bool WriteImageRows(ImageWriter* writer, const uint8_t* rows, int32_t count, int32_t stride,
                    std::string* error);
// Completes the file. When fewer rows came than announced, the file gets the
// real height where the output allows it (a regular file), else the missing
// rows are written white.
bool FinishImageWriter(ImageWriter* writer, std::string* error);
// Gives up the image; the caller removes the file.
void DiscardImageWriter(ImageWriter* writer);

// Bytes of one row of the image in the file: (width * bits + 7) / 8.
int32_t ImageRowBytes(const ImageDescription& image);

// The per-format halves, used by the dispatch above.
bool OpenPnm(ImageWriter* writer, std::string* error);
bool WritePnmRow(ImageWriter* writer, const uint8_t* row, std::string* error);
bool FinishPnm(ImageWriter* writer, std::string* error);

bool OpenPng(ImageWriter* writer, std::string* error);
bool WritePngRow(ImageWriter* writer, const uint8_t* row, std::string* error);
bool FinishPng(ImageWriter* writer, std::string* error);
void DiscardPng(ImageWriter* writer);

bool OpenTiff(ImageWriter* writer, std::string* error);
bool WriteTiffRow(ImageWriter* writer, const uint8_t* row, std::string* error);
bool FinishTiff(ImageWriter* writer, std::string* error);
void DiscardTiff(ImageWriter* writer);
