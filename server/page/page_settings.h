// The settings of a scan page job, read from the JSON body of POST /api/jobs
// and checked against the scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scanner_model.h"

// The largest request body the page's API reads.
constexpr size_t kMaxPageBody = 4096;
// The resolution of a preview, and the default of a scan.
constexpr int32_t kPreviewResolution = 50;
constexpr int32_t kDefaultResolution = 150;

enum PageFormat { kPagePdf, kPageJpeg, kPagePng, kPageTiff };

struct PageJobSettings {
    bool preview;
    bool feeder;
    int32_t scanMode; // KOR_MODE_
    int32_t resolution;
    // The area in thousandths of an inch from the bed's origin.
    int32_t left, top, width, height;
    int32_t brightness;
    int32_t contrast;
    PageFormat format;
};

// The resolutions the page offers: the scanner's own, and 75 and 150 dpi,
// which the scan module resamples to, as far as the scanner goes along the
// page. Ascending.
std::vector<int32_t> PageResolutions(const ScannerModel& model);

// Reads and checks a job's body. false with a short reason (for a 400).
bool ParsePageJob(const char* text, size_t size, const ScannerModel& model,
                  PageJobSettings* settings, std::string* reason);

// "pdf", "jpeg", "png", "tiff" and back; false for another name.
const char* PageFormatName(PageFormat format);
bool PageFormatFromName(const std::string& name, PageFormat* format);
// The MIME type and file extension of a format.
const char* PageFormatMime(PageFormat format);
const char* PageFormatExtension(PageFormat format);
