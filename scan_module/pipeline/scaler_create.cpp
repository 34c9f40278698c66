// Creation and release of the resampler. The object and each of its tables
// and line buffers are separate zero-filled movable blocks, held by handle
// for release and by locked address for use.
#include <cstdint>

#include "scaler.h"
#include "scan_state.h"

namespace {

// Builds a ready-to-run ScalerState from source and destination counts. The width comparison picks
// the line function and its table; the height comparison, made separately, picks the row driver
// and its table. The handle of each table or buffer goes straight into the object, where handles
// not yet obtained are still null from the zero fill, so a failure at any later step can pass
// through Fail to DestroyScaler and release just what is held. The caller owns the result and ends
// it with DestroyScaler.
constexpr int32_t kOutOfMemory = 64;
constexpr uint32_t kMaxCount = 65535;

// A zero-filled, locked block; null when it cannot be had.
void* TakeBlock(size_t bytes, MemHandle* handle) {
    *handle = PlatformAlloc(bytes, true);
    if (*handle == nullptr) return nullptr;
    void* address = PlatformLock(*handle);
    if (address == nullptr) {
        // A block that cannot be locked is given back here and its handle cleared, so a later
        // DestroyScaler does not free it a second time.
        PlatformFree(*handle);
        *handle = nullptr;
    }
    return address;
}

void ReleaseBlock(MemHandle handle) {
    if (handle == nullptr) return;
    PlatformUnlock(handle);
    PlatformFree(handle);
}

// Zero is refused as well as anything above the limit: 65536 stored in a 16-bit entry would become
// 0.
bool CountValid(uint32_t count) {
    return count >= 1 && count <= kMaxCount;
}

// Takes null when there is no object yet. A count out of range ends here too, so the caller sees
// the same code 64 as for lack of memory.
ScalerState* Fail(ScalerState* scaler) {
    gScanState.lastError = kOutOfMemory;
    DestroyScaler(scaler);
    return nullptr;
}

} // namespace

ScalerState* CreateScaler(uint32_t bitsPerPixel, uint32_t srcLineBytes, uint32_t srcPixels,
                          uint32_t srcLines, uint32_t dstPixels, uint32_t dstLines) {
    // Sizes beyond these would overflow the tables' 16-bit entries.
    if (!CountValid(srcPixels) || !CountValid(srcLines) || !CountValid(dstPixels) ||
        !CountValid(dstLines))
        return Fail(nullptr);
    // The 24-bit functions serve every other depth; the row size must match them.
    if (bitsPerPixel != 1 && bitsPerPixel != 8) bitsPerPixel = 24;

    MemHandle selfHandle;
    ScalerState* scaler = static_cast<ScalerState*>(TakeBlock(sizeof(ScalerState), &selfHandle));
    if (scaler == nullptr) return Fail(nullptr);
    scaler->selfHandle = selfHandle;
    scaler->firstCall = 1;
    scaler->resumeLoad = 1;
    scaler->bitsPerPixel = bitsPerPixel;
    scaler->srcLineBytes = srcLineBytes;
    scaler->srcPixels = srcPixels;
    scaler->srcLines = srcLines;
    scaler->dstPixels = dstPixels;
    scaler->dstLines = dstLines;
    // Needs the depth already reduced to 1, 8 or 24; the two line buffers below take their size
    // from this value.
    scaler->dstLineBytes = ScalerRowBytes(dstPixels, bitsPerPixel);

    // Going from 300 to 600 pixels takes 2 * 600 + 4 = 1204 bytes of 16-bit entries; going from
    // 600 to 300 takes 600 + 4 = 604 bytes of 8-bit ones. Equal widths need no table, and hTable
    // stays null.
    if (srcPixels < dstPixels) {
        void* table = TakeBlock(2 * static_cast<size_t>(dstPixels) + 4, &scaler->hTableHandle);
        if (table == nullptr) return Fail(scaler);
        scaler->hTable = table;
        if (bitsPerPixel == 1) {
            BuildAdvanceFlags(static_cast<uint16_t*>(table), srcPixels, dstPixels);
            scaler->scaleLine = EnlargeLine1;
        } else {
            BuildRunLengths(static_cast<uint16_t*>(table), srcPixels, dstPixels);
            scaler->scaleLine = bitsPerPixel == 8 ? EnlargeLine8 : EnlargeLine24;
        }
    } else if (srcPixels > dstPixels) {
        void* table = TakeBlock(static_cast<size_t>(srcPixels) + 4, &scaler->hTableHandle);
        if (table == nullptr) return Fail(scaler);
        scaler->hTable = table;
        BuildKeepFlags(static_cast<uint8_t*>(table), srcPixels, dstPixels);
        scaler->scaleLine = bitsPerPixel == 1   ? ShrinkLine1
                            : bitsPerPixel == 8 ? ShrinkLine8
                                                : ShrinkLine24;
    } else {
        scaler->scaleLine = CopyLine;
    }

    if (srcLines < dstLines) {
        void* table = TakeBlock(static_cast<size_t>(dstLines) + 4, &scaler->vTableHandle);
        if (table == nullptr) return Fail(scaler);
        // The cursor can move along the table without harm to the release, which goes by
        // vTableHandle.
        scaler->vCursor = table;
        BuildRowAdvance(static_cast<uint8_t*>(table), srcLines, dstLines);
        // Sized for an output row, not a source line, so these buffers hold data at the
        // destination width.
        const size_t lineBytes = static_cast<size_t>(scaler->dstLineBytes) + 4;
        scaler->curLine = static_cast<uint8_t*>(TakeBlock(lineBytes, &scaler->curLineHandle));
        if (scaler->curLine == nullptr) return Fail(scaler);
        scaler->savedRow = static_cast<uint8_t*>(TakeBlock(lineBytes, &scaler->savedRowHandle));
        if (scaler->savedRow == nullptr) return Fail(scaler);
        scaler->rowDriver = EnlargeRows;
        scaler->blendRows = bitsPerPixel == 1 ? RepeatRow : AverageRows;
    } else if (srcLines > dstLines) {
        void* table = TakeBlock(4 * static_cast<size_t>(dstLines), &scaler->vTableHandle);
        if (table == nullptr) return Fail(scaler);
        scaler->vCursor = table;
        BuildRowSource(static_cast<uint32_t*>(table), srcLines, dstLines);
        scaler->rowDriver = ShrinkRows;
    } else {
        scaler->rowDriver = CopyRows;
    }
    return scaler;
}

void DestroyScaler(ScalerState* scaler) {
    if (scaler == nullptr) return;
    ReleaseBlock(scaler->hTableHandle);
    ReleaseBlock(scaler->vTableHandle);
    ReleaseBlock(scaler->curLineHandle);
    ReleaseBlock(scaler->savedRowHandle);
    // The object's own block goes last; its handle is read before the release.
    MemHandle selfHandle = scaler->selfHandle;
    ReleaseBlock(selfHandle);
}
