// The transfer plan: blocks of whole lines within the transfer limit, and
// the geometry of the image as it leaves the resampler.
#include "transfer_plan.h"
#include "scan_geometry.h"
#include "settings_file.h"

#include "held_buffer.h"
#include "scaler.h"
#include "scan_state.h"

namespace {

uint32_t SamplesPerRawLine() {
    return gScanState.scanMode == KOR_MODE_COLOR ? 3u : 1u;
}

// Window rows that carry image after the colour alignment: the 2 x lineGap
// extra lines of each of the three planes are spent on the row offset.
uint32_t AlignedRows() {
    const ScanState& s = gScanState;
    if (!HostAligned(gScanState.scanMode, gScanState.deviceAligns)) return s.windowRows;
    const uint32_t extra = 6u * static_cast<uint32_t>(s.lineGap > 0 ? s.lineGap : 0);
    return s.windowRows > extra ? s.windowRows - extra : 0;
}

} // namespace

uint32_t ChooseTransferSize(uint32_t physLimit) {
    const ScanState& s = gScanState;
    uint32_t size = static_cast<uint32_t>(PlatformGetSettingInt(
        "Control", "MaxTransferLen", static_cast<int32_t>(kDefaultTransferLen), kSettingsFileName));
    if (size == 0) size = physLimit;
    if (s.limitTransfer != 0 && size > kLimitedTransferLen) size = kLimitedTransferLen;
    if ((s.scanMode == KOR_MODE_LINEART || s.scanMode == KOR_MODE_HALFTONE) &&
        size > kLimitedTransferLen)
        size = kLimitedTransferLen;
    const uint32_t imageBytes = static_cast<uint32_t>(s.windowRows) * s.planeRowBytes;
    if (imageBytes < size) {
        size = imageBytes;
        // A small image gets one block, larger than itself.
        if (imageBytes < kSmallImageBlock) size = kSmallImageBlock;
    }
    return size;
}

void PlanBlocks(uint32_t transferSize) {
    ScanState& s = gScanState;
    const uint32_t spp = SamplesPerRawLine();
    uint32_t lines = s.bytesPerLine != 0 ? transferSize / s.bytesPerLine : 1;
    if (lines == 0) lines = 1;
    if (lines > 0xFFFF) lines = 0xFFFF;
    s.linesPerBlock = static_cast<uint16_t>(lines);
    s.bytesPerBlock = static_cast<uint32_t>(s.bytesPerLine) * lines;
    const uint32_t raw = s.windowRows / spp;
    s.imageLines = static_cast<uint16_t>(AlignedRows() / spp);
    uint32_t last = raw / lines;
    uint32_t rest = raw % lines;
    if (rest == 0 && last > 0) {
        rest = lines;
        --last;
    }
    s.lastBlockIndex = static_cast<uint16_t>(last);
    s.lastBlockLines = static_cast<uint16_t>(rest);
}

int32_t ObtainBlockBuffer(uint32_t transferSize) {
    ScanState& s = gScanState;
    for (;;) {
        PlanBlocks(transferSize);
        s.blockBuffer = ObtainHeldBuffer(s.bytesPerBlock, true, &s.blockBufferHandle);
        if (s.blockBuffer != nullptr) return 0;
        transferSize >>= 1;
        if (transferSize < kSmallestTransferLen) return KOR_OUT_OF_MEMORY;
    }
}

bool SameResolutionScan() {
    const ScanState& s = gScanState;
    return s.hwXResolution == s.xResolution && s.hwXResolution == s.yResolution &&
           s.xResolution != 600;
}

void PlanRing() {
    ScanState& s = gScanState;
    s.ringStride =
        static_cast<uint16_t>(((static_cast<uint32_t>(s.ringPixels) * 24 + 31) / 32) * 4);
    uint32_t half = s.ringStride != 0 ? 65536u / s.ringStride : 0;
    const uint32_t least = 2u * static_cast<uint32_t>(s.lineGap > 0 ? s.lineGap : 0) + 2;
    if (half < least) half = least;
    s.ringHalfLines = static_cast<uint16_t>(half);
}

void ComputeStartInfo(ScanStartInfo* info) {
    ScanState& s = gScanState;
    ScanStartInfo r{};
    const int32_t w = (s.windowWidth * s.xResolution + 500) / 1000;
    s.outputPixels = static_cast<uint16_t>(w);
    const uint32_t stride =
        ((static_cast<uint32_t>(s.outputBits) * static_cast<uint32_t>(w) + 31) / 32) * 4;
    const bool same = SameResolutionScan();
    if (s.scanMode == KOR_MODE_COLOR) {
        if (same) {
            r.planeRows = s.windowRows;
            r.imageHeight = s.imageLines;
            r.imageWidth = s.ringPixels;
            r.rowStride = s.ringStride;
            r.rowBytes = 3 * s.ringPixels;
        } else {
            // The colour height of the geometry: the window grows by the
            // alignment's 2 x lineGap lines unless the bed ends first.
            int32_t t = s.windowHeight;
            if (s.yResolution != 0) t += (2 * s.lineGap * 1000) / s.yResolution;
            if (t + s.windowTop > s.maxLength) t = s.maxLength - s.windowTop;
            r.imageHeight = (t * s.yResolution + 500) / 1000 - 2 * s.lineGap;
            r.planeRows = 3 * r.imageHeight;
            r.imageWidth = w;
            r.rowStride = static_cast<int32_t>(stride);
            r.rowBytes = 3 * w;
        }
    } else if (same) {
        r.planeRows = s.windowRows;
        r.imageHeight = s.imageLines;
        r.imageWidth = s.ringPixels;
        r.rowStride = s.planeRowBytes;
        r.rowBytes = s.copyPixels;
    } else {
        r.planeRows = s.windowRows;
        r.imageHeight = (s.windowHeight * s.yResolution + 500) / 1000;
        r.imageWidth = w;
        r.rowStride = static_cast<int32_t>(stride);
        r.rowBytes = s.scanMode == KOR_MODE_GRAY ? w : (w + 7) / 8;
    }
    s.promisedLines = r.imageHeight;
    if (info != nullptr) *info = r;
}

bool CreateScanScaler() {
    ScanState& s = gScanState;
    const bool same = SameResolutionScan();
    uint32_t srcLineBytes = s.planeRowBytes;
    if (s.scanMode == KOR_MODE_COLOR)
        srcLineBytes =
            HostAligned(s.scanMode, s.deviceAligns) ? s.ringStride : 3u * s.planeRowBytes;
    const uint32_t dstPixels = same ? s.ringPixels : s.outputPixels;
    const uint32_t dstLines =
        same ? s.imageLines : static_cast<uint32_t>(s.promisedLines > 0 ? s.promisedLines : 0);
    const int32_t status =
        CreateScaler(static_cast<uint32_t>(s.outputBits), srcLineBytes, s.ringPixels, s.imageLines,
                     dstPixels, dstLines, &s.scalerCall.scaler);
    s.scalerCall.srcLinesDone = 0;
    s.scalerCall.dstLinesDone = 0;
    s.sourceLinesLeft = 0;
    return status == 0;
}
