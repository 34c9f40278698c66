// The scan request: what one program asks of a page, in the bed's own
// units (thousandths of an inch), whatever its input was (a command line,
// an eSCL job, the scan page's JSON). Checked against the capability report
// and turned into the scan module's parameters here.
#pragma once

#include <cstdint>
#include <string>

#include "gamma_table.h"
#include "output_format.h"
#include "qv70_32.h"

// Area sizes that run to the end of the bed.
constexpr int32_t kToBedEnd = -1;

enum ScanSource { kSourceFlatbed, kSourceFeeder };

struct ScanRequest {
    ScanSource source = kSourceFlatbed;
    int32_t scanMode = KOR_MODE_GRAY; // KOR_MODE_
    int32_t xResolution = 100;
    int32_t yResolution = 100;
    // The area from the bed's origin, in thousandths of an inch; a width or
    // height of kToBedEnd runs to the end of the bed.
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = kToBedEnd;
    int32_t height = kToBedEnd;
    int32_t brightness = 0; // -127 to 127, 0 neutral
    int32_t contrast = 0;
    bool invert = false;
    double gamma = 0.0; // 0 = no gamma tables
    int32_t halftonePattern = 1;
    int32_t halftoneSize = 0; // side of an own pattern in halftoneData, 0 = none
    uint8_t halftoneData[25] = {};
    OutputFormat format = kFormatPnm;
};

// The bits of a pixel the scan module delivers in mode (KOR_MODE_): 1, 8 or 24.
int32_t BitsPerPixelOf(int32_t scanMode);

// The scan area in thousandths of an inch, edges from the bed's origin.
struct ScanArea {
    int32_t left, top, right, bottom;
};

// The area the request asks for, checked against the bed of the capability
// report: sizes of kToBedEnd run to the bed's end. false with a message when
// the area does not lie on the bed.
bool ResolveArea(const ScanRequest& request, const DriverCaps& caps, ScanArea* area,
                 std::string* error);

// Checks the resolutions against the capability report: along the page
// the scanner goes no finer than the highest value of its second list
// (across, the module resamples any request). false with a message.
bool CheckResolution(const ScanRequest& request, const DriverCaps& caps, std::string* error);

// Fills param from the request and the area. gamma (kGammaEntries bytes) is
// filled when the request asks for gamma correction; param points to it, and
// to the request's halftone pattern, so both must outlive the
// KOR_SCAN_SetParam call.
void BuildScanParam(const ScanRequest& request, const ScanArea& area, ScanParam* param,
                    uint8_t* gamma);

// The module's parameters with everything they point to, valid as long as
// this record lives (and is not copied).
struct ScanParameters {
    ScanRequest request;
    uint8_t gamma[kGammaEntries];
    ScanParam param;
};
void BuildScanParameters(const ScanRequest& request, const ScanArea& area, ScanParameters* out);
