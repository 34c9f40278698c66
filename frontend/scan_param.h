// The scan parameters qv70scan hands to the scan module.
#pragma once

#include <cstdint>
#include <string>

#include "gamma_table.h"
#include "options.h"
#include "qv70_32.h"

// The scan area in thousandths of an inch, edges from the bed's origin.
struct ScanArea {
    int32_t left, top, right, bottom;
};

// The area the options ask for, checked against the bed of the capability
// report: sizes not given run to the bed's end. false with a message when
// the area does not lie on the bed.
bool ResolveArea(const FrontendOptions& options, const DriverCaps& caps, ScanArea* area,
                 std::string* error);

// Checks the resolutions against the capability report: along the page
// the scanner goes no finer than the highest value of its second list
// (across, the module resamples any request). false with a message.
bool CheckResolution(const FrontendOptions& options, const DriverCaps& caps, std::string* error);

// Fills param from the options and the area. gamma (kGammaEntries bytes) is
// filled when the options ask for gamma correction; param points to it, and
// to the options' halftone pattern, so both must outlive the
// KOR_SCAN_SetParam call.
void BuildScanParam(const FrontendOptions& options, const ScanArea& area, ScanParam* param,
                    uint8_t* gamma);
