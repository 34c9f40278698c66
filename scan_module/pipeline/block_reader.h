// Block reader and the per-sample shading applied to each block.
#pragma once

#include <cstdint>

#include "scan_records.h"

// How the block reader asks the device for raw lines: lines into dst (bytes
// long), 0 or the failure; the device's counts of the reply are then in
// *reply.
struct LineSource {
    int32_t (*read)(uint8_t* dst, uint16_t lines, uint32_t bytes);
    const ReadRequest* reply;
};

// What shading a block reads: the gain tables and references, dark
// correction on or off, and the window's pixels (row padding has no level);
// the plan the scan start set up from them (null, or not ready, when it is
// made at each use); and whether delivery shades the lines as it copies them
// into the front end's rows, so that a block is loaded as it came.
struct ShadingInput {
    const ShadingReferences* refs;
    int32_t doShading;
    int32_t doDark;
    uint16_t windowPixels;
    const ShadingPlan* plan;
    int32_t shadedOnCopy;
};

// The parts of the scan state a block read reads (const) and writes.
struct BlockReader {
    const ScanParameters* params;
    const ScanGeometry* geometry;
    const DeviceLimits* device;
    ShadingInput shading;
    LineSource source;
    TransferPlan* plan;
    ScanProgress* progress;
};

// Loads the next block of the plan into the block buffer unless one is
// loaded: 0, or the source's failure (the block is asked again from the
// failed piece on by the next call). The block is shaded in place, except
// where its lines are shaded as they are taken: the colour alignment's ring,
// or delivery with shadedOnCopy.
int32_t ReadBlock(const BlockReader& reader);

void ShadeGrayLines(const ShadingInput& shading, const uint8_t* white, uint8_t* lines,
                    uint16_t lineCount, uint16_t pixels, int32_t brightness);
void ShadeColorLines(const ShadingInput& shading, const uint8_t* white, uint8_t* lines,
                     uint16_t lineCount, uint16_t pixels, int32_t brightness);
// Line-sequential colour: each line is planes 0, 1, 2 of pixels bytes; sample
// k of pixel c uses byte 3c + k of the references, as in ShadeColorLines.
void ShadePlanarLines(const ShadingInput& shading, const uint8_t* white, uint8_t* lines,
                      uint16_t lineCount, uint16_t pixels, int32_t brightness);
