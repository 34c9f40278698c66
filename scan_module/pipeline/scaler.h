// The resampler: converts 1-, 8- and 24-bit line images from the hardware
// grid to the requested grid, line by line, in pieces.
#pragma once

#include <cstdint>

#include "qv70_platform.h"

struct ScalerState;
struct ScalerCall;

typedef void (*ScaleLineFn)(ScalerState* scaler, uint8_t* dst, const uint8_t* src);
typedef void (*BlendRowsFn)(uint32_t bytes, uint8_t* dst, const uint8_t* prevRow,
                            const uint8_t* curLine);
typedef uint32_t (*RowDriverFn)(ScalerCall* call);

struct ScalerState {
    MemHandle selfHandle;
    ScaleLineFn scaleLine;
    BlendRowsFn blendRows;
    RowDriverFn rowDriver;
    MemHandle hTableHandle;
    MemHandle vTableHandle;
    MemHandle curLineHandle;
    MemHandle savedRowHandle;
    void* hTable;        // keepFlags (u8), advanceFlags (u16) or runLengths (u16)
    void* vCursor;       // next entry of rowSource (u32) or rowAdvance (u8)
    uint8_t* curLine;
    uint8_t* savedRow;
    uint8_t* prevRow;
    uint32_t dstLineBytes;
    uint32_t dstPixels;
    uint32_t srcLineBytes;
    uint32_t srcPixels;
    uint32_t dstLines;
    uint32_t srcLines;
    uint32_t firstCall;
    uint32_t loadPending;
    uint32_t resumeLoad;
    uint32_t bitsPerPixel;
};

struct ScalerCall {
    ScalerState* scaler;
    const uint8_t* src;
    uint8_t* dst;
    uint32_t srcLinesAvail;
    uint32_t dstLinesWanted;
    uint32_t linesOut;
    uint32_t srcLinesDone;
    uint32_t dstLinesDone;
};

// Null when memory ran out (lastError is then 64 and nothing is held).
ScalerState* CreateScaler(uint32_t bitsPerPixel, uint32_t srcLineBytes, uint32_t srcPixels,
                          uint32_t srcLines, uint32_t dstPixels, uint32_t dstLines);
uint32_t ScaleLines(ScalerCall* call);
void DestroyScaler(ScalerState* scaler);
