// The plan of a scan's shading: the brightness offset as a table, the
// references beside the window's first sample, a single table per channel
// where the white level is one per channel across the line, and the one
// decision of where the scan's lines are shaded.
#include "block_reader.h"
#include "qv70_32.h"
#include "scaler.h"
#include "scan_geometry.h"
#include "shading.h"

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

// The usual white reference is one level per channel across the line (the
// constant default white): then each sample needs a single map that holds
// gain and offset together. False when the reference varies, dark
// correction is on, or a table is missing.
bool UniformLevels(const ShadingInput& shading, const uint8_t* white, const uint8_t* dark,
                   uint32_t pixels, uint32_t period, int32_t brightness, const uint8_t* offsetMap,
                   ShadeMap maps[3]) {
    // Row padding (beyond the window's pixels) has no level of its own.
    const uint16_t windowPixels = shading.windowPixels;
    if (windowPixels != 0 && windowPixels < pixels) pixels = windowPixels;
    const uint32_t samples = pixels * period;
    if (dark != nullptr || pixels == 0) return false;
    for (uint32_t i = period; i < samples; ++i)
        if (white[i] != white[i - period]) return false;
    const uint32_t magnitude =
        brightness < 0 ? 0u - static_cast<uint32_t>(brightness) : static_cast<uint32_t>(brightness);
    const auto offset = static_cast<uint8_t>((magnitude >> 1) > 255 ? 255 : magnitude >> 1);
    for (uint32_t k = 0; k < period; ++k) {
        const uint8_t* t = shading.refs->gainTables[white[k]];
        if (t == nullptr) return false;
        // A level the channel before has gives the same map.
        if (k > 0 && white[k] == white[k - 1]) {
            maps[k] = maps[k - 1];
            continue;
        }
        BuildShadeMap(t, offsetMap, brightness >= 0 ? offset : 0, brightness >= 0 ? 0 : offset,
                      maps[k]);
    }
    return true;
}

// The resampler copies 8- and 24-bit lines unchanged.
bool CopiesUnchanged(const ScalerState& scaler) {
    return scaler.scaleLine == CopyLine && scaler.rowDriver == CopyRows && scaler.bitsPerPixel != 1;
}

} // namespace

void PrepareShadingPlan(const ShadingInput& shading, const uint8_t* white, uint16_t pixels,
                        uint32_t period, int32_t brightness, ShadingPlan& plan) {
    plan.ready = 0;
    plan.active = 1;
    plan.place = kShadeInBlock;
    plan.period = period;
    plan.white = white;
    plan.dark = DarkFor(shading, white);
    plan.tables = shading.refs->gainTables;
    plan.kernels = ChosenShadeKernels();
    BuildOffsetMap(brightness, plan.offsetMap);
    plan.uniform = UniformLevels(shading, white, plan.dark, pixels, period, brightness,
                                 plan.offsetMap, plan.maps)
                       ? 1
                       : 0;
    plan.sameMaps =
        plan.uniform != 0 && (period == 1 || (white[0] == white[1] && white[1] == white[2])) ? 1
                                                                                             : 0;
}

ShadingPlace ChooseShadingPlace(const BlockReader& reader, const ShadingPlan& plan,
                                const ScalerState* scaler) {
    if (plan.active == 0) return kShadeNowhere;
    // The alignment shades each sample as it writes it into the ring.
    if (HostAligned(reader.params->scanMode, reader.geometry->deviceAligns)) return kShadeIntoRing;
    // Blocks copied unchanged are loaded as they came and shaded into the
    // front end's rows.
    if (scaler != nullptr && CopiesUnchanged(*scaler)) return kShadeOnCopy;
    return kShadeInBlock;
}

void PrepareScanShading(const BlockReader& reader, const ScalerState* scaler, ShadingPlan& plan) {
    plan.ready = 0;
    plan.active = 0;
    plan.place = kShadeNowhere;
    plan.kernels = ChosenShadeKernels(); // the ring's copies of unshaded samples too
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
    plan.place = ChooseShadingPlace(reader, plan, scaler);
}

const ShadingPlan& ScanShading(const BlockReader& reader, ShadingPlan& local) {
    if (reader.shading.plan != nullptr && reader.shading.plan->ready != 0)
        return *reader.shading.plan;
    PrepareScanShading(reader, nullptr, local);
    return local;
}
