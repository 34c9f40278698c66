// Shading applied to raw lines: dark subtraction, the gain table of the
// sample's white level and the brightness offset, as the plan sets them up,
// in place, from a line into another, or into the colour ring.
#include <cstring>

#include "shading.h"

namespace {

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

} // namespace

void ShadeSamples(const ShadingPlan& plan, uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (plan.uniform != 0) {
        if (plan.sameMaps == 0)
            plan.kernels->map3(dst, src, n, plan.maps);
        else
            plan.kernels->map(dst, src, n, plan.maps[0]);
        return;
    }
    ShadeRun(plan.tables, dst, 1, src, 1, plan.white, plan.dark, n, 1, plan.offsetMap);
}

void ShadeIntoRing(const ShadingPlan& plan, uint8_t* dst, const uint8_t* src, uint32_t step,
                   uint32_t k, uint32_t pixels) {
    if (plan.uniform != 0) {
        plan.kernels->mapToRing(dst, src, step, pixels, plan.maps[plan.period == 3 ? k : 0]);
        return;
    }
    ShadeRun(plan.tables, dst, 3, src, step, plan.white + k,
             plan.dark != nullptr ? plan.dark + k : nullptr, pixels, 3, plan.offsetMap);
}

void CopyIntoRing(const ShadingPlan& plan, uint8_t* dst, const uint8_t* src, uint32_t step,
                  uint32_t pixels) {
    plan.kernels->mapToRing(dst, src, step, pixels, kIdentityShadeMap);
}

void ShadeLineIntoRing(const ShadingPlan& plan, uint8_t* const* rows, const uint8_t* line,
                       uint32_t pixels) {
    // One map per channel: each vector of the line is mapped once for all
    // three rows.
    if (plan.uniform != 0 && plan.period == 3) {
        plan.kernels->mapToRings(rows, line, pixels, plan.maps);
        return;
    }
    for (uint32_t k = 0; k < 3; ++k)
        if (rows[k] != nullptr) ShadeIntoRing(plan, rows[k] + k, line + k, 3, k, pixels);
}

void CopyLineIntoRing(const ShadingPlan& plan, uint8_t* const* rows, const uint8_t* line,
                      uint32_t pixels) {
    plan.kernels->mapToRings(rows, line, pixels, kIdentityShadeMaps);
}

void ShadeLinesInPlace(const ShadingPlan& plan, uint8_t* lines, uint32_t lineCount,
                       uint32_t lineBytes) {
    // One level across the line: the lines are one run of samples.
    if (plan.uniform != 0) {
        const size_t n = static_cast<size_t>(lineCount) * lineBytes;
        if (plan.sameMaps == 0)
            plan.kernels->map3(lines, lines, n, plan.maps);
        else
            plan.kernels->map(lines, lines, n, plan.maps[0]);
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
    ShadingPlan plan;
    PrepareShadingPlan(shading, white, pixels, 3, brightness, plan);
    const uint32_t lineBytes = 3u * pixels;
    for (uint32_t l = 0; l < lineCount; ++l) {
        uint8_t* line = lines + static_cast<size_t>(l) * lineBytes;
        for (uint32_t k = 0; k < 3; ++k)
            ShadeRun(plan.tables, line + k * pixels, 1, line + k * pixels, 1, white + k,
                     plan.dark != nullptr ? plan.dark + k : nullptr, pixels, 3, plan.offsetMap);
    }
}
