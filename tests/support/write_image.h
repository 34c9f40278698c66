// Writes an image file through the front end's own output file and writer,
// in two pieces as chunks arrive; "" when it worked, else the message.
#pragma once

#include <string>

#include "image_writer.h"
#include "output_file.h"

inline std::string WriteImageFile(OutputFormat format, const std::string& path,
                                  const ImageDescription& image, const uint8_t* rows,
                                  int32_t stride, int32_t written,
                                  const WriterSettings& settings = {}) {
    OutputFile file;
    std::string error;
    if (!OpenOutputFile(path, &file, &error)) return error;
    std::unique_ptr<ImageWriter> writer =
        CreateImageWriter(format, FdSink(file.fd), settings, &error);
    int32_t first = written / 2;
    bool ok = writer && writer->BeginPage(image, &error) &&
              writer->WriteRows(rows, first, stride, &error) &&
              writer->WriteRows(rows + static_cast<size_t>(first) * stride, written - first, stride,
                                &error) &&
              writer->EndPage(&error) && writer->Finish(&error) && CommitOutputFile(&file, &error);
    if (!ok) DiscardOutputFile(&file);
    return ok ? std::string() : error;
}
