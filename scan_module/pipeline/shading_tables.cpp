// The gain tables: one 256-entry lookup table per white level of the scan.
#include <cstring>

#include "held_buffer.h"
#include "shading.h"

void BuildGainTable(uint8_t* table, int32_t whiteLevel, int32_t top) {
    // The factor is rounded to single precision, and so is every entry before
    // it is truncated: 127.9999976 becomes 128, as the device's own firmware
    // tables do.
    const float factor =
        whiteLevel == 0
            ? 1.0f
            : static_cast<float>(static_cast<double>(top) / static_cast<double>(whiteLevel));
    for (int j = 0; j < 256; ++j) {
        const double e = j * static_cast<double>(factor) + 0.5;
        if (e > 255.0) {
            table[j] = 255;
        } else if (e <= 0.0) {
            table[j] = 0; // a negative top must not wrap round
        } else {
            table[j] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(e)));
        }
    }
}

bool EnsureGainTable(ShadingReferences& refs, int32_t whiteLevel, int32_t top) {
    if (whiteLevel < 0 || whiteLevel >= kGainLevels) return false;
    if (refs.gainTables[whiteLevel] != nullptr) return true;
    MemHandle h = nullptr;
    uint8_t* table = ObtainHeldBuffer(256, true, &h);
    if (table == nullptr) return false;
    BuildGainTable(table, whiteLevel, top);
    refs.gainHandles[whiteLevel] = h;
    refs.gainTables[whiteLevel] = table;
    return true;
}

void ReleaseGainTables(ShadingReferences& refs) {
    for (int w = 0; w < kGainLevels; ++w)
        ReleaseHeldBuffer(&refs.gainHandles[w], &refs.gainTables[w]);
}
