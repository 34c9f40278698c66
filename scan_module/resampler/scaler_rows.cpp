// The resampler's vertical side: the row drivers decide which source lines
// become which output rows, the blend functions make the rows between lines
// of a vertical enlargement.
#include <cstdint>
#include <cstring>

#include "scaler.h"
#include "vector_clones.h"

namespace {

// Limits the request to what is left of the image.
void ClampToImage(ScalerCall* call, const ScalerState* scaler) {
    const uint32_t rowsLeft =
        call->dstLinesDone < scaler->dstLines ? scaler->dstLines - call->dstLinesDone : 0;
    if (call->dstLinesWanted > rowsLeft) call->dstLinesWanted = rowsLeft;
    const uint32_t linesLeft =
        call->srcLinesDone < scaler->srcLines ? scaler->srcLines - call->srcLinesDone : 0;
    if (call->srcLinesAvail > linesLeft) call->srcLinesAvail = linesLeft;
}

void ConsumeLine(ScalerCall* call, const ScalerState* scaler) {
    call->src += scaler->srcLineBytes;
    --call->srcLinesAvail;
    ++call->srcLinesDone;
}

} // namespace

void RepeatRow(uint32_t bytes, uint8_t* dst, const uint8_t* prevRow, const uint8_t*) {
    std::memcpy(dst, prevRow, bytes);
}

// Each half truncated before the sum, so no sum passes 254 and the loop
// stays in bytes: the compiler makes it 16 or 32 bytes a step.
QV70_VECTOR_CLONES void AverageRows(uint32_t bytes, uint8_t* dst, const uint8_t* prevRow,
                                    const uint8_t* curLine) {
    for (uint32_t i = 0; i < bytes; ++i)
        dst[i] = static_cast<uint8_t>((prevRow[i] >> 1) + (curLine[i] >> 1));
}

uint32_t ScaleLines(ScalerCall* call) {
    if (call->scaler == nullptr || call->src == nullptr || call->dst == nullptr ||
        call->srcLinesAvail == 0 || call->dstLinesWanted == 0) {
        call->linesOut = 0;
        return 1;
    }
    return call->scaler->rowDriver(call);
}

uint32_t CopyRowsPlanned(ScalerCall* call) {
    ClampToImage(call, call->scaler);
    return call->dstLinesWanted < call->srcLinesAvail ? call->dstLinesWanted : call->srcLinesAvail;
}

void CopyRowsDone(ScalerCall* call, uint32_t count) {
    const ScalerState* scaler = call->scaler;
    call->src += static_cast<size_t>(count) * scaler->srcLineBytes;
    call->dst += static_cast<size_t>(count) * scaler->dstLineBytes;
    call->linesOut = count;
    call->dstLinesWanted -= count;
    call->srcLinesAvail -= count;
    call->dstLinesDone += count;
    call->srcLinesDone += count;
}

uint32_t CopyRows(ScalerCall* call) {
    ScalerState* scaler = call->scaler;
    const uint32_t count = CopyRowsPlanned(call);
    const uint8_t* src = call->src;
    uint8_t* dst = call->dst;
    for (uint32_t i = 0; i < count; ++i) {
        scaler->scaleLine(scaler, dst, src);
        src += scaler->srcLineBytes;
        dst += scaler->dstLineBytes;
    }
    CopyRowsDone(call, count);
    return 1;
}

uint32_t ShrinkRows(ScalerCall* call) {
    ScalerState* scaler = call->scaler;
    ClampToImage(call, scaler);
    const uint32_t wanted = call->dstLinesWanted;
    if (call->dstLinesWanted == 0 || call->srcLinesAvail == 0) {
        call->linesOut = 0;
        return 1;
    }
    const uint32_t* rowSource = scaler->rowSource;
    // Lines between two chosen ones are skipped unread.
    while (call->srcLinesAvail != 0 && call->dstLinesWanted != 0) {
        if (*rowSource == call->srcLinesDone) {
            scaler->scaleLine(scaler, call->dst, call->src);
            call->dst += scaler->dstLineBytes;
            ++call->dstLinesDone;
            --call->dstLinesWanted;
            ++rowSource;
        }
        ConsumeLine(call, scaler);
    }
    scaler->rowSource = rowSource;
    call->linesOut = wanted - call->dstLinesWanted;
    return 1;
}

uint32_t EnlargeRows(ScalerCall* call) {
    ScalerState* scaler = call->scaler;
    if (scaler->dstRowsLeft <= call->dstLinesWanted) call->dstLinesWanted = scaler->dstRowsLeft;
    uint32_t n = call->dstLinesWanted;
    call->linesOut = n;
    if (n == 0) return 1;
    const uint32_t rowBytes = scaler->dstLineBytes;

    if (scaler->resumeLoad) {
        if (scaler->firstCall) {
            // Prime with the first line without consuming it: the first
            // advance loads it again, and the last line of the image is then
            // never needed, which leaves one line at hand for the closing blends.
            scaler->scaleLine(scaler, scaler->curLine, call->src);
            std::memcpy(scaler->savedRow, scaler->curLine, rowBytes);
            scaler->prevRow = scaler->savedRow;
            scaler->firstCall = 0;
            ++scaler->rowAdvance;
            call->srcLinesDone = 0;
            call->dstLinesDone = 0;
        } else if (scaler->loadPending) {
            scaler->scaleLine(scaler, scaler->curLine, call->src);
            ConsumeLine(call, scaler);
            scaler->loadPending = 0;
        }
    }

    const uint8_t* rowAdvance = scaler->rowAdvance;
    for (;;) {
        if (*rowAdvance++) {
            std::memcpy(call->dst, scaler->curLine, rowBytes);
            if (call->srcLinesAvail > 0) {
                scaler->scaleLine(scaler, scaler->curLine, call->src);
                ConsumeLine(call, scaler);
            } else {
                scaler->loadPending = 1;
            }
        } else {
            scaler->blendRows(rowBytes, call->dst, scaler->prevRow, scaler->curLine);
        }
        scaler->prevRow = call->dst;
        call->dst += rowBytes;
        --n;
        --scaler->dstRowsLeft;
        if (call->srcLinesAvail == 0 || n == 0) break;
    }
    scaler->rowAdvance = rowAdvance;

    call->linesOut -= n;
    call->dstLinesWanted = n;
    call->dstLinesDone += call->linesOut;
    // The previous row always moves into savedRow: the caller's buffer may be
    // gone by the next call (a failed read ends the caller's call early).
    if (scaler->prevRow != scaler->savedRow) {
        std::memcpy(scaler->savedRow, scaler->prevRow, rowBytes);
        scaler->prevRow = scaler->savedRow;
    }
    if (n == 0)
        scaler->resumeLoad = call->srcLinesAvail == 0 && scaler->dstRowsLeft > 0;
    else
        scaler->resumeLoad = scaler->dstRowsLeft > 0;
    return 1;
}
