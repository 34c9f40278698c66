// The model codes the identification gives a device, by name. Records and
// requests carry them as plain integers; code compares against these.
#pragma once

#include <cstdint>

namespace model_codes {

constexpr uint32_t kMk4810 = 1;     // MK4810
constexpr uint32_t kMk4810Plus = 2; // MK4810 PLUS
constexpr uint32_t kRv4 = 3;        // RV4, "Flatbed Scanner"
constexpr uint32_t kRv95 = 4;       // RV95, "Flatbed-Scanner"
constexpr uint32_t kRv8 = 5;        // RV8
constexpr uint32_t kUnused6 = 6;    // never identified; answered like model 3
constexpr uint32_t kQx77p = 7;      // QX77P, PIXA47781, "FlatbedScanner"

// The two MK4810 models send feeder colour scans as line-sequential planes.
constexpr bool IsMk4810Family(uint32_t model) {
    return model == kMk4810 || model == kMk4810Plus;
}

} // namespace model_codes
