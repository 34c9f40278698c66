// The scan request qv70scan's options make.
#pragma once

#include <cstdint>

#include "options.h"
#include "scan_request.h"

// The request of the options' scan parameters (mode, resolutions, area,
// source, corrections, halftone, format).
ScanRequest ScanRequestOf(const FrontendOptions& options);
