// The scan parameters of a server job (eSCL or the scan page), built as
// qv70scan builds them.
#pragma once

#include <cstdint>

#include "gamma_table.h"
#include "options.h"
#include "qv70_32.h"

// What a job asks of one page.
struct JobScan {
    bool feeder;
    int32_t scanMode; // KOR_MODE_
    int32_t xResolution, yResolution;
    // The area in thousandths of an inch from the bed's origin.
    int32_t left, top, width, height;
    int32_t brightness, contrast;
};

// The parameters with everything they point to, so that they stay valid as
// long as this record lives (through the KOR_SCAN_SetParam call).
struct JobScanParam {
    FrontendOptions options;
    uint8_t gamma[kGammaEntries];
    ScanParam param;
};

void BuildJobScanParam(const JobScan& scan, JobScanParam* out);
