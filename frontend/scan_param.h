// The scan request qv70scan's options make.
#pragma once

#include <cstdint>

#include "options.h"
#include "scan_request.h"

// The request of the options' scan parameters (mode, resolutions, area,
// source, corrections, halftone, format).
ScanRequest ScanRequestOf(const FrontendOptions& options);

// BuildScanParam of the options' request; the halftone pattern param points
// to is the options' own. (qv70d builds its jobs' parameters through this
// until it makes its own requests.)
void BuildScanParam(const FrontendOptions& options, const ScanArea& area, ScanParam* param,
                    uint8_t* gamma);
