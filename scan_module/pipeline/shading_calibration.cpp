// Calibration lines reduced to a scan's columns: which of every twelve
// calibration columns a hardware resolution sees, and the reduction of a
// whole-bed line to them.
#include <cstring>

#include "shading.h"

void SetColumnMask(uint8_t mask[12], int32_t hwXResolution) {
    std::memset(mask, 0, 12);
    switch (hwXResolution) {
    case 300:
        for (int slot = 1; slot < 12; slot += 2)
            mask[slot] = 1;
        break;
    case 100:
        mask[5] = 1;
        mask[11] = 1;
        break;
    case 50:
        mask[11] = 1; // the last of every twelve: 425 columns across the bed
        break;
    default:
        std::memset(mask, 1, 12);
        break;
    }
}

uint32_t ReduceCalibrationLine(const uint8_t mask[12], const uint8_t* line, uint8_t value,
                               uint8_t* out, bool gray, int32_t channel) {
    uint32_t o = 0;
    for (uint32_t c = 0; c < kCalibrationColumns; ++c) {
        if (!mask[c % 12]) continue;
        if (gray) {
            out[o++] = line != nullptr ? line[3 * c + channel] : value;
        } else {
            for (uint32_t k = 0; k < 3; ++k)
                out[o++] = line != nullptr ? line[3 * c + k] : value;
        }
    }
    // Whatever lies beyond the scan's columns must not be a stale level of an
    // earlier calibration.
    std::memset(out + o, 0, kCalibrationLineBytes - o);
    return o;
}
