// The files a scan page job writes: the image writers behind the few calls
// a job needs, page after page into one file where the format holds many
// pages (the format table's manyPages).
#pragma once

#include <cstdint>
#include <string>

#include "output_format.h"

struct PageOutput;

// Starts a file in format on path (created, not there before); a PDF gets a
// text layer in ocrLanguages, whose data lie in ocrDataDir ("" for none).
// null with a message.
PageOutput* OpenPageOutput(OutputFormat format, const std::string& path,
                           const std::string& ocrLanguages, const std::string& ocrDataDir,
                           std::string* error);
bool BeginOutputPage(PageOutput* output, const ImageDescription& image, std::string* error);
// count rows lying stride bytes apart, in the scan module's layout.
bool WriteOutputRows(PageOutput* output, const uint8_t* rows, int32_t count, int32_t stride,
                     std::string* error);
bool EndOutputPage(PageOutput* output, std::string* error);
// Gives up the page under way so that the file keeps the pages before it.
// false where the format holds one page.
bool AbandonOutputPage(PageOutput* output, std::string* error);
// Completes the file and frees the output; false with a message (the file
// is then no image).
bool FinishPageOutput(PageOutput* output, std::string* error);
// Gives up the file and frees the output; the caller removes the file.
void DiscardPageOutput(PageOutput* output);
