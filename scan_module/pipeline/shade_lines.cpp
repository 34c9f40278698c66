// Shading of raw lines: dark subtraction, the gain table of the sample's
// white level, and the brightness offset, set up once as a plan and applied
// in place, into the front end's rows or into the colour ring.
#include <cstring>

#include "block_reader.h"
#include "qv70_32.h"
#include "shade_kernels.h"
#include "shade_plan.h"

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

// n samples from src into dst (which may be src), their references refStep
// bytes apart and written dstStep apart. A sample whose level has no table
// (the white line could not be read) is left as it came.
void ShadeRun(uint8_t* const* tables, uint8_t* dst, uint32_t dstStep, const uint8_t* src,
              uint32_t srcStep, const uint8_t* white, const uint8_t* dark, uint32_t n,
              uint32_t refStep, const uint8_t* offsetMap) {
    if (dark == nullptr) {
        for (uint32_t i = 0, r = 0; i < n; ++i, r += refStep) {
            const uint8_t* t = tables[white[r]];
            const uint8_t v = src[i * srcStep];
            dst[i * dstStep] = t != nullptr ? offsetMap[t[v]] : v;
        }
    } else {
        for (uint32_t i = 0, r = 0; i < n; ++i, r += refStep) {
            const uint8_t* t = tables[white[r]];
            const uint8_t s = src[i * srcStep];
            if (t == nullptr) {
                dst[i * dstStep] = s;
                continue;
            }
            const int32_t v = s - dark[r];
            dst[i * dstStep] = offsetMap[t[v > 0 ? v : 0]];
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

void PrepareShadingPlan(const ShadingInput& shading, const uint8_t* white, uint16_t pixels,
                        uint32_t period, int32_t brightness, ShadingPlan& plan) {
    plan.ready = 0;
    plan.active = 1;
    plan.period = period;
    plan.white = white;
    plan.dark = DarkFor(shading, white);
    plan.tables = shading.refs->gainTables;
    plan.kernels = ChosenShadeKernels();
    BuildOffsetMap(brightness, plan.offsetMap);
    plan.uniform =
        UniformLevels(shading, white, plan.dark, pixels, period, plan.offsetMap, plan.combined) ? 1
                                                                                                : 0;
}

void PrepareScanShading(const BlockReader& reader, ShadingPlan& plan) {
    plan.ready = 0;
    plan.active = 0;
    const ScanParameters& params = *reader.params;
    const ShadingInput& shading = reader.shading;
    const uint8_t* whiteRef = shading.refs->whiteRef;
    if (shading.doShading == 0 || whiteRef == nullptr) return;
    if (params.scanMode != KOR_MODE_GRAY && params.scanMode != KOR_MODE_COLOR) return;
    const uint32_t period = params.scanMode == KOR_MODE_COLOR ? 3u : 1u;
    const uint16_t pixels = reader.plan->planeRowBytes;
    const uint32_t samples = period * pixels;
    if (samples > kCalibrationLineBytes) return;
    // The references cover the bed; a scan's first column is the window's
    // left edge.
    uint32_t offset = reader.geometry->refOffset;
    if (offset + samples > kCalibrationLineBytes) offset = kCalibrationLineBytes - samples;
    PrepareShadingPlan(shading, whiteRef + offset, pixels, period, params.brightness, plan);
}

const ShadingPlan& ScanShading(const BlockReader& reader, ShadingPlan& local) {
    if (reader.shading.plan != nullptr && reader.shading.plan->ready != 0)
        return *reader.shading.plan;
    PrepareScanShading(reader, local);
    return local;
}

void ShadeSamples(const ShadingPlan& plan, uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (plan.uniform != 0) {
        if (plan.period == 3)
            plan.kernels->map3(dst, src, n, plan.combined);
        else
            plan.kernels->map(dst, src, n, plan.combined[0]);
        return;
    }
    ShadeRun(plan.tables, dst, 1, src, 1, plan.white, plan.dark, n, 1, plan.offsetMap);
}

void ShadeIntoRing(const ShadingPlan& plan, uint8_t* dst, const uint8_t* src, uint32_t step,
                   uint32_t k, uint32_t pixels) {
    if (plan.uniform != 0) {
        plan.kernels->mapToRing(dst, src, step, pixels, plan.combined[plan.period == 3 ? k : 0]);
        return;
    }
    ShadeRun(plan.tables, dst, 3, src, step, plan.white + k,
             plan.dark != nullptr ? plan.dark + k : nullptr, pixels, 3, plan.offsetMap);
}

void ShadeLinesInPlace(const ShadingPlan& plan, uint8_t* lines, uint32_t lineCount,
                       uint32_t lineBytes) {
    // One level across the line: the lines are one run of samples.
    if (plan.uniform != 0) {
        const size_t n = static_cast<size_t>(lineCount) * lineBytes;
        if (plan.period == 3)
            plan.kernels->map3(lines, lines, n, plan.combined);
        else
            plan.kernels->map(lines, lines, n, plan.combined[0]);
        return;
    }
    for (uint32_t l = 0; l < lineCount; ++l) {
        uint8_t* line = lines + static_cast<size_t>(l) * lineBytes;
        ShadeSamples(plan, line, line, lineBytes);
    }
}

void ShadeGrayLines(const ShadingInput& shading, const uint8_t* white, uint8_t* lines,
                    uint16_t lineCount, uint16_t pixels, int32_t brightness) {
    ShadingPlan plan;
    PrepareShadingPlan(shading, white, pixels, 1, brightness, plan);
    ShadeLinesInPlace(plan, lines, lineCount, pixels);
}

void ShadeColorLines(const ShadingInput& shading, const uint8_t* white, uint8_t* lines,
                     uint16_t lineCount, uint16_t pixels, int32_t brightness) {
    ShadingPlan plan;
    PrepareShadingPlan(shading, white, pixels, 3, brightness, plan);
    ShadeLinesInPlace(plan, lines, lineCount, 3u * pixels);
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
            ShadeRun(shading.refs->gainTables, line + k * pixels, 1, line + k * pixels, 1,
                     white + k, dark != nullptr ? dark + k : nullptr, pixels, 3, offsetMap);
    }
}
