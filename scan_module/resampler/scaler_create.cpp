// Creation and release of the resampler. The object and each of its tables
// and line buffers are separate zero-filled movable blocks, held by handle
// for release and by locked address for use.
#include <cstdint>

#include "scaler.h"

#if defined(QV70_SCALER_SHUFFLES) && defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace {

constexpr uint32_t kMaxCount = 65535;

// A zero-filled, locked block of count entries of T; null when it cannot be had.
template <typename T> T* TakeTable(size_t count, MemHandle* handle) {
    return reinterpret_cast<T*>(ObtainHeldBuffer(count * sizeof(T), true, handle));
}

void ReleaseBlock(MemHandle handle) {
    ReleaseHeldBuffer(&handle, nullptr);
}

bool CountValid(uint32_t count) {
    return count >= 1 && count <= kMaxCount;
}

int32_t Fail(ScalerState* scaler, ScalerState** out) {
    DestroyScaler(scaler);
    *out = nullptr;
    return kHeldBufferOutOfMemory;
}

} // namespace

bool ScalerShufflesAvailable() {
#if defined(QV70_SCALER_SHUFFLES) && defined(__aarch64__)
    return (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
#elif defined(QV70_SCALER_SHUFFLES)
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

int32_t CreateScaler(uint32_t bitsPerPixel, uint32_t srcLineBytes, uint32_t srcPixels,
                     uint32_t srcLines, uint32_t dstPixels, uint32_t dstLines, ScalerState** out) {
    // Sizes beyond these would overflow the tables' 16-bit entries.
    if (!CountValid(srcPixels) || !CountValid(srcLines) || !CountValid(dstPixels) ||
        !CountValid(dstLines))
        return Fail(nullptr, out);
    // The 24-bit functions serve every other depth; the row size must match them.
    if (bitsPerPixel != 1 && bitsPerPixel != 8) bitsPerPixel = 24;

    MemHandle selfHandle;
    ScalerState* scaler = TakeTable<ScalerState>(1, &selfHandle);
    if (scaler == nullptr) return Fail(nullptr, out);
    scaler->selfHandle = selfHandle;
    scaler->firstCall = 1;
    scaler->resumeLoad = 1;
    scaler->bitsPerPixel = bitsPerPixel;
    scaler->srcLineBytes = srcLineBytes;
    scaler->srcPixels = srcPixels;
    scaler->srcLines = srcLines;
    scaler->dstPixels = dstPixels;
    scaler->dstLines = dstLines;
    scaler->dstRowsLeft = dstLines;
    scaler->dstLineBytes = ScalerRowBytes(dstPixels, bitsPerPixel);

    // Each table is two entries longer than it is read (4 bytes of slack).
    if (srcPixels < dstPixels) {
        // The table, then for 8- and 24-bit lines on a processor with byte
        // shuffles room for the groups.
        const size_t tableBytes = (2 * (static_cast<size_t>(dstPixels) + 2) + 15) & ~size_t{15};
        const bool shuffles = bitsPerPixel != 1 && ScalerShufflesAvailable();
        const size_t groupBytes = shuffles ? sizeof(LineGroup) * dstPixels : 0;
        uint8_t* block = TakeTable<uint8_t>(tableBytes + groupBytes, &scaler->hTableHandle);
        if (block == nullptr) return Fail(scaler, out);
        uint16_t* table = reinterpret_cast<uint16_t*>(block);
        if (bitsPerPixel == 1) {
            BuildAdvanceFlags(table, srcPixels, dstPixels);
            scaler->advanceFlags = table;
            scaler->scaleLine = EnlargeLine1;
        } else {
            BuildRunLengths(table, srcPixels, dstPixels);
            scaler->runLengths = table;
            scaler->scaleLine = bitsPerPixel == 8 ? EnlargeLine8 : EnlargeLine24;
            if (shuffles) {
                LineGroup* groups = reinterpret_cast<LineGroup*>(block + tableBytes);
                scaler->lineGroups = groups;
                scaler->lineGroupCount = BuildEnlargeGroups(
                    groups, table, srcPixels, dstPixels, bitsPerPixel / 8, &scaler->lineGroupRuns);
            }
        }
    } else if (srcPixels > dstPixels) {
        // One block: the runs the line functions read (one per kept pixel
        // after pixel 0), the flags they are built from, and for 24-bit
        // and 8-bit lines on a processor with byte shuffles room for their groups.
        const size_t runBytes = sizeof(uint16_t) * dstPixels;
        const size_t flagBytes = (static_cast<size_t>(srcPixels) + 4 + 15) & ~size_t{15};
        const bool shuffles = bitsPerPixel != 1 && ScalerShufflesAvailable();
        const size_t groupBytes = shuffles ? sizeof(LineGroup) * dstPixels : 0;
        uint8_t* table =
            TakeTable<uint8_t>(runBytes + flagBytes + groupBytes, &scaler->hTableHandle);
        if (table == nullptr) return Fail(scaler, out);
        uint8_t* keepFlags = table;
        uint16_t* runs = reinterpret_cast<uint16_t*>(table + flagBytes);
        BuildKeepFlags(keepFlags, srcPixels, dstPixels);
        scaler->keepFlags = keepFlags;
        scaler->shrinkRuns = runs;
        scaler->shrinkRunCount = BuildShrinkRuns(runs, keepFlags, srcPixels);
        // Groups pay while nearly every run is of one or two pixels.
        uint32_t longestRun = 0;
        uint32_t longRuns = 0;
        for (uint32_t k = 0; k < scaler->shrinkRunCount; ++k) {
            if (runs[k] > longestRun) longestRun = runs[k];
            longRuns += runs[k] > 2;
        }
        if (shuffles && longestRun <= kMaxGroupRun && longRuns * 16 <= scaler->shrinkRunCount) {
            LineGroup* groups = reinterpret_cast<LineGroup*>(table + flagBytes + runBytes);
            scaler->lineGroups = groups;
            scaler->lineGroupCount =
                BuildShrinkGroups(groups, runs, scaler->shrinkRunCount, srcPixels, dstPixels,
                                  bitsPerPixel / 8, &scaler->lineGroupRuns);
        }
        scaler->scaleLine = bitsPerPixel == 1   ? ShrinkLine1
                            : bitsPerPixel == 8 ? ShrinkLine8
                                                : ShrinkLine24;
    } else {
        scaler->scaleLine = CopyLine;
    }

    if (srcLines < dstLines) {
        uint8_t* table =
            TakeTable<uint8_t>(static_cast<size_t>(dstLines) + 4, &scaler->vTableHandle);
        if (table == nullptr) return Fail(scaler, out);
        BuildRowAdvance(table, srcLines, dstLines);
        scaler->rowAdvance = table;
        const size_t lineBytes = static_cast<size_t>(scaler->dstLineBytes) + 4;
        scaler->curLine = ObtainHeldBuffer(lineBytes, true, &scaler->curLineHandle);
        if (scaler->curLine == nullptr) return Fail(scaler, out);
        scaler->savedRow = ObtainHeldBuffer(lineBytes, true, &scaler->savedRowHandle);
        if (scaler->savedRow == nullptr) return Fail(scaler, out);
        scaler->rowDriver = EnlargeRows;
        scaler->blendRows = bitsPerPixel == 1 ? RepeatRow : AverageRows;
    } else if (srcLines > dstLines) {
        uint32_t* table = TakeTable<uint32_t>(dstLines, &scaler->vTableHandle);
        if (table == nullptr) return Fail(scaler, out);
        BuildRowSource(table, srcLines, dstLines);
        scaler->rowSource = table;
        scaler->rowDriver = ShrinkRows;
    } else {
        scaler->rowDriver = CopyRows;
    }
    *out = scaler;
    return 0;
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
