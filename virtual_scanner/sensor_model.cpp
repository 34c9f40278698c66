// The sensor: per column of the 5100-column line a white response (the raw
// value of white paper, less the dark offset) and a dark offset, per colour.
// A raw sample is document x white / 255 + dark.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "virtual_internal.h"

namespace {

// The level a host that assumes its constant default white (252) shades back
// to the document.
constexpr uint8_t kFlatWhite = 252;

} // namespace

void BuildSensor(VirtualScanner* s) {
    for (int c = 0; c < kSensorColumns; ++c) {
        for (int k = 0; k < 3; ++k) {
            uint8_t white = kFlatWhite, dark = 0;
            if (s->uneven) {
                // A lamp brightest in the middle and falling off by about a
                // fifth towards the ends, a little weaker in blue, with a
                // gentle ripple; a dark offset that drifts across the line.
                const double x = (c + 0.5) / kSensorColumns;
                const double u = 2.0 * x - 1.0;
                const double lamp = 1.0 - 0.2 * u * u + 0.015 * std::sin(2.0 * M_PI * 7.0 * x);
                const double tint = 1.0 - 0.04 * k;
                white = static_cast<uint8_t>(std::clamp(240.0 * lamp * tint, 1.0, 250.0));
                dark = static_cast<uint8_t>(
                    std::clamp(6.0 + 3.0 * std::sin(2.0 * M_PI * (x + 0.1 * k)), 0.0, 20.0));
            }
            s->white[c * 3 + k] = white;
            s->dark[c * 3 + k] = dark;
        }
    }
}

void VirtualSetUnevenSensor(VirtualScanner* s, bool uneven) {
    if (!s) return;
    s->uneven = uneven;
    BuildSensor(s);
    PrepareSensorSpan(s);
}

VirtualOutcome HandleReadCalibration(VirtualScanner* s, uint8_t dataType, uint32_t length) {
    if (length != kCalibrationLineBytes)
        return OutcomeCheck(kSenseIllegalRequest, kAscInvalidCdbField);
    uint8_t* out = ReplyBuffer(s, length);
    // Types 4 to 7 read the white reference strip under the lamp, type 8 the
    // line with the lamp off.
    for (uint32_t i = 0; i < kCalibrationLineBytes; ++i) {
        const uint32_t white = uint32_t(s->white[i]) + s->dark[i];
        out[i] = dataType == 8 ? s->dark[i] : static_cast<uint8_t>(std::min<uint32_t>(255, white));
    }
    return OutcomeGood(length);
}
