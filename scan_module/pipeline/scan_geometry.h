// Predicates over a scan's geometry, asked by the scan start, the transfer
// plan and the pipeline stages alike.
#pragma once

#include <cstdint>

#include "model_codes.h"
#include "qv70_32.h"

// scanSource of a scan from the document feeder (0 is the flatbed).
constexpr int32_t kScanSourceFeeder = 2;

// The host aligns the colour rows: a colour scan the device does not align.
inline bool HostAligned(int32_t scanMode, int32_t deviceAligns) {
    return scanMode == KOR_MODE_COLOR && deviceAligns == 0;
}

// The device sends each colour line as three planes: feeder scans of the
// MK4810 family.
inline bool PlanarSource(uint32_t model, int32_t scanSource) {
    return scanSource == kScanSourceFeeder && model_codes::IsMk4810Family(model);
}

// A host-aligned colour scan whose lines come as planes.
inline bool LineSequential(int32_t scanMode, int32_t deviceAligns, uint32_t model,
                           int32_t scanSource) {
    return HostAligned(scanMode, deviceAligns) && PlanarSource(model, scanSource);
}
