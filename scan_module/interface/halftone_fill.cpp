// The halftone download: the caller's n x n pattern sent as a 3n x 3n tile.
#include <cstring>

#include "request_builders.h"
#include "scan_state.h"

void FillHalftone(HalftoneBuffer* h) {
    const ScanState& s = gScanState;
    h->typeCode = 0;
    const int32_t n = s.params.halftoneSize;
    h->patternInfo = static_cast<uint8_t>(17 * (n - 1)); // n - 1 in both halves
    // Sizes whose tile would not fit the 256 pattern bytes are refused when
    // the parameters are set; a stray one sends no pattern rather than
    // overrunning the buffer.
    if (n < 1 || 9 * n * n > static_cast<int32_t>(sizeof(h->pattern))) return;
    uint8_t* out = h->pattern;
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (int32_t row = 0; row < n; ++row) {
            for (int copy = 0; copy < 3; ++copy) {
                std::memcpy(out, s.params.halftoneCopy + row * n, static_cast<size_t>(n));
                out += n;
            }
        }
    }
}
