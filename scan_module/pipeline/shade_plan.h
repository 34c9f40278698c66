// The shading plan of a scan's lines and the three places it is applied: in
// place on a block, from a block into the front end's rows, and while one
// channel of a raw line is written into the colour ring.
#pragma once

#include <cstdint>

#include "block_reader.h"
#include "scan_records.h"

// Sets plan for lines of pixels columns of period samples (1 or 3) whose
// first sample's references are at white. Not ready: only the scan start
// marks a plan as the running scan's.
void PrepareShadingPlan(const ShadingInput& shading, const uint8_t* white, uint16_t pixels,
                        uint32_t period, int32_t brightness, ShadingPlan& plan);
// The plan of the reader's scan, inactive when its lines are not shaded
// (shading off, no white reference, lineart and halftone, a line wider than
// the references).
void PrepareScanShading(const BlockReader& reader, ShadingPlan& plan);
// The plan the scan start prepared, or one made in local when there is none.
const ShadingPlan& ScanShading(const BlockReader& reader, ShadingPlan& local);

// The first n samples of a line, src shaded into dst (which may be src).
void ShadeSamples(const ShadingPlan& plan, uint8_t* dst, const uint8_t* src, uint32_t n);
// lineCount lines of lineBytes samples each, shaded in place.
void ShadeLinesInPlace(const ShadingPlan& plan, uint8_t* lines, uint32_t lineCount,
                       uint32_t lineBytes);
// Channel k of a colour line into its ring row: sample j, at src[j * step],
// shaded into dst[3j] with the references of byte 3j + k.
void ShadeIntoRing(const ShadingPlan& plan, uint8_t* dst, const uint8_t* src, uint32_t step,
                   uint32_t k, uint32_t pixels);
