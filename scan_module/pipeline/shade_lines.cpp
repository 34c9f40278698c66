// Shading of a freshly read block, in place: dark subtraction, the gain table
// of the sample's white level, and the brightness offset.
#include <cstring>

#include "block_reader.h"

namespace {

// The brightness offset as a table: half the magnitude, up for 0 and above.
void BuildOffsetMap(int32_t brightness, uint8_t* map) {
    const uint32_t magnitude =
        brightness < 0 ? 0u - static_cast<uint32_t>(brightness) : static_cast<uint32_t>(brightness);
    const uint32_t offset = magnitude >> 1;
    for (uint32_t v = 0; v < 256; ++v) {
        uint32_t out;
        if (brightness >= 0)
            out = v + offset > 255 ? 255 : v + offset;
        else
            out = offset > v ? 0 : v - offset;
        map[v] = static_cast<uint8_t>(out);
    }
}

// The dark reference that sits beside white (same offset into its line), or
// null when dark correction is off.
const uint8_t* DarkFor(const ShadingInput& shading, const uint8_t* white) {
    const ShadingReferences& r = *shading.refs;
    if (shading.doDark == 0 || r.darkRefScaled == nullptr || r.whiteRef == nullptr) return nullptr;
    return r.darkRefScaled + (white - r.whiteRef);
}

// n samples at samples, their references refStep bytes apart. A sample whose
// level has no table (the white line could not be read) is left as it came.
void ShadeRun(uint8_t* const* tables, uint8_t* samples, const uint8_t* white, const uint8_t* dark,
              uint32_t n, uint32_t refStep, const uint8_t* offsetMap) {
    if (dark == nullptr) {
        for (uint32_t i = 0, r = 0; i < n; ++i, r += refStep) {
            const uint8_t* t = tables[white[r]];
            if (t != nullptr) samples[i] = offsetMap[t[samples[i]]];
        }
    } else {
        for (uint32_t i = 0, r = 0; i < n; ++i, r += refStep) {
            const uint8_t* t = tables[white[r]];
            if (t == nullptr) continue;
            const int32_t v = samples[i] - dark[r];
            samples[i] = offsetMap[t[v > 0 ? v : 0]];
        }
    }
}

// The usual white reference is one level per channel across the line (the
// constant default white): then each sample needs a single lookup in a
// table that holds gain and offset together. False when the reference
// varies, dark correction is on, or a table is missing.
bool UniformLevels(const ShadingInput& shading, const uint8_t* white, const uint8_t* dark,
                   uint32_t pixels, uint32_t period, const uint8_t* offsetMap,
                   uint8_t combined[3][256]) {
    // Row padding (beyond the window's pixels) has no level of its own.
    const uint16_t windowPixels = shading.windowPixels;
    if (windowPixels != 0 && windowPixels < pixels) pixels = windowPixels;
    const uint32_t samples = pixels * period;
    if (dark != nullptr || pixels == 0) return false;
    for (uint32_t i = period; i < samples; ++i)
        if (white[i] != white[i - period]) return false;
    for (uint32_t k = 0; k < period; ++k) {
        const uint8_t* t = shading.refs->gainTables[white[k]];
        if (t == nullptr) return false;
        for (uint32_t v = 0; v < 256; ++v)
            combined[k][v] = offsetMap[t[v]];
    }
    return true;
}

} // namespace

void ShadeGrayLines(const ShadingInput& shading, const uint8_t* white, uint8_t* lines,
                    uint16_t lineCount, uint16_t pixels, int32_t brightness) {
    uint8_t offsetMap[256];
    BuildOffsetMap(brightness, offsetMap);
    const uint8_t* dark = DarkFor(shading, white);
    uint8_t combined[3][256];
    if (UniformLevels(shading, white, dark, pixels, 1, offsetMap, combined)) {
        const uint8_t* t = combined[0];
        const size_t n = static_cast<size_t>(lineCount) * pixels;
        for (size_t i = 0; i < n; ++i)
            lines[i] = t[lines[i]];
        return;
    }
    for (uint32_t l = 0; l < lineCount; ++l)
        ShadeRun(shading.refs->gainTables, lines + static_cast<size_t>(l) * pixels, white, dark,
                 pixels, 1, offsetMap);
}

void ShadeColorLines(const ShadingInput& shading, const uint8_t* white, uint8_t* lines,
                     uint16_t lineCount, uint16_t pixels, int32_t brightness) {
    uint8_t offsetMap[256];
    BuildOffsetMap(brightness, offsetMap);
    const uint8_t* dark = DarkFor(shading, white);
    const uint32_t lineBytes = 3u * pixels;
    uint8_t combined[3][256];
    if (UniformLevels(shading, white, dark, pixels, 3, offsetMap, combined)) {
        const size_t n = static_cast<size_t>(lineCount) * pixels;
        for (size_t i = 0; i < n; ++i) {
            uint8_t* p = lines + 3 * i;
            p[0] = combined[0][p[0]];
            p[1] = combined[1][p[1]];
            p[2] = combined[2][p[2]];
        }
        return;
    }
    for (uint32_t l = 0; l < lineCount; ++l)
        ShadeRun(shading.refs->gainTables, lines + static_cast<size_t>(l) * lineBytes, white, dark,
                 lineBytes, 1, offsetMap);
}

void ShadePlanarLines(const ShadingInput& shading, const uint8_t* white, uint8_t* lines,
                      uint16_t lineCount, uint16_t pixels, int32_t brightness) {
    uint8_t offsetMap[256];
    BuildOffsetMap(brightness, offsetMap);
    const uint8_t* dark = DarkFor(shading, white);
    const uint32_t lineBytes = 3u * pixels;
    for (uint32_t l = 0; l < lineCount; ++l) {
        uint8_t* line = lines + static_cast<size_t>(l) * lineBytes;
        for (uint32_t k = 0; k < 3; ++k)
            ShadeRun(shading.refs->gainTables, line + k * pixels, white + k,
                     dark != nullptr ? dark + k : nullptr, pixels, 3, offsetMap);
    }
}
