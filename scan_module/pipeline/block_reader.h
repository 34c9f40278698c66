// The block reader: the scan's raw lines from the device, a block at a time.
#pragma once

#include <cstdint>

#include "scan_records.h"
#include "shading.h"

// How the block reader asks the device for raw lines: lines into dst (bytes
// long), 0 or the failure; the device's counts of the reply are then in
// *reply.
struct LineSource {
    int32_t (*read)(uint8_t* dst, uint16_t lines, uint32_t bytes);
    const ReadRequest* reply;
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
// failed piece on by the next call). The block is shaded in place when the
// scan's shading plan places it there.
int32_t ReadBlock(const BlockReader& reader);
