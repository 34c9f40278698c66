// The settings of a scan page job, read from the JSON body of POST /api/jobs
// and checked against the scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output_format.h"
#include "scan_request.h"
#include "scanner_model.h"

// The largest request body the page's API reads.
constexpr size_t kMaxPageBody = 4096;
// The resolution of a preview, and the default of a scan.
constexpr int32_t kPreviewResolution = 50;
constexpr int32_t kDefaultResolution = 150;

struct PageJobSettings {
    bool preview;
    bool feeder;
    int32_t scanMode; // KOR_MODE_
    int32_t resolution;
    // The area in thousandths of an inch from the bed's origin.
    int32_t left, top, width, height;
    int32_t brightness;
    int32_t contrast;
    OutputFormat format; // one of PageFormats
    // "eng", "eng+deu": a text layer in the PDF; "" for none. Its data lie
    // in ocrDataDir.
    std::string ocrLanguages;
    std::string ocrDataDir;
    // A feeder batch leaves out the pages judged blank (blank_page.h).
    bool skipBlank;
};

// The resolutions the page offers: those of every front end
// (OfferedResolutions).
std::vector<int32_t> PageResolutions(const ScannerModel& model);

// Reads and checks a job's body. false with a short reason (for a 400).
bool ParsePageJob(const char* text, size_t size, const ScannerModel& model,
                  PageJobSettings* settings, std::string* reason);

// The formats the page offers: the format table's rows that have an API
// name, in the table's order.
std::vector<const FormatInfo*> PageFormats();
// A format by its API name ("png", "tiff", "jpeg", "pdf"); false for
// another name.
bool PageFormatFromName(const std::string& name, OutputFormat* format);
// Its API name.
const char* PageFormatName(OutputFormat format);

// The scan request of a job's settings.
ScanRequest ScanRequestOf(const PageJobSettings& settings);
