// The transfer plan: blocks of whole lines within the transfer limit, and
// the geometry of the image as it leaves the resampler.
#include "transfer_plan.h"
#include "settings_file.h"

#include "held_buffer.h"
#include "scaler.h"
#include "scan_geometry.h"
#include "scan_state.h"

namespace {

// windowRows counts one row per colour plane, so dividing by this turns rows into raw lines: 3048
// colour rows are 1016 raw lines.
uint32_t SamplesPerRawLine() {
    return gScanState.params.scanMode == KOR_MODE_COLOR ? 3u : 1u;
}

// Window rows that carry image after the colour alignment: the 2 x lineGap
// extra lines of each of the three planes are spent on the row offset.
uint32_t AlignedRows() {
    const ScanState& s = gScanState;
    if (!HostAligned(gScanState.params.scanMode, gScanState.geometry.deviceAligns))
        return s.plan.windowRows;
    // Six is the two gaps times three planes: with lineGap 8, 3048 rows lose 48, which leaves 1000
    // lines once PlanBlocks divides by three.
    const uint32_t extra =
        6u * static_cast<uint32_t>(s.geometry.lineGap > 0 ? s.geometry.lineGap : 0);
    return s.plan.windowRows > extra ? s.plan.windowRows - extra : 0;
}

} // namespace

uint32_t ChooseTransferSize(uint32_t physLimit) {
    const ScanState& s = gScanState;
    uint32_t size = static_cast<uint32_t>(PlatformGetSettingInt(
        "Control", "MaxTransferLen", static_cast<int32_t>(kDefaultTransferLen), kSettingsFileName));
    if (size == 0) size = physLimit;
    if (s.params.limitTransfer != 0 && size > kLimitedTransferLen) size = kLimitedTransferLen;
    if ((s.params.scanMode == KOR_MODE_LINEART || s.params.scanMode == KOR_MODE_HALFTONE) &&
        size > kLimitedTransferLen)
        size = kLimitedTransferLen;
    const uint32_t imageBytes = static_cast<uint32_t>(s.plan.windowRows) * s.plan.planeRowBytes;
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
    // Rounds down to whole lines: 65536 bytes at 5100 per line give 12 lines, so bytesPerBlock is
    // 61200.
    uint32_t lines = s.plan.bytesPerLine != 0 ? transferSize / s.plan.bytesPerLine : 1;
    if (lines == 0) lines = 1;
    if (lines > 0xFFFF) lines = 0xFFFF;
    s.plan.linesPerBlock = static_cast<uint16_t>(lines);
    s.plan.bytesPerBlock = static_cast<uint32_t>(s.plan.bytesPerLine) * lines;
    // Blocks are counted over raw lines, since the gap lines must be read too; imageLines holds
    // only what alignment leaves.
    const uint32_t raw = s.plan.windowRows / spp;
    s.plan.imageLines = static_cast<uint16_t>(AlignedRows() / spp);
    uint32_t last = raw / lines;
    uint32_t rest = raw % lines;
    // The last index is zero-based and inclusive: 1000 raw lines in blocks of 100 end at index 9
    // with 100 lines, 1010 lines at index 10 with 10.
    if (rest == 0 && last > 0) {
        rest = lines;
        --last;
    }
    s.plan.lastBlockIndex = static_cast<uint16_t>(last);
    s.plan.lastBlockLines = static_cast<uint16_t>(rest);
}

int32_t ObtainBlockBuffer(uint32_t transferSize) {
    ScanState& s = gScanState;
    for (;;) {
        // Planned anew on each try, because block size, last index and last-block lines all follow
        // from the transfer size. From 327680 the fifth and last try is at 20480, since 10240 is
        // below the minimum.
        PlanBlocks(transferSize);
        s.plan.blockBuffer =
            ObtainHeldBuffer(s.plan.bytesPerBlock, true, &s.plan.blockBufferHandle);
        if (s.plan.blockBuffer != nullptr) return 0;
        transferSize >>= 1;
        if (transferSize < kSmallestTransferLen) return KOR_OUT_OF_MEMORY;
    }
}

// ComputeStartInfo and CreateScanScaler both choose on this, so the size promised to the front end
// and the resampler's output stay in step.
bool SameResolutionScan() {
    const ScanState& s = gScanState;
    return s.geometry.hwXResolution == s.params.xResolution &&
           s.geometry.hwXResolution == s.params.yResolution && s.params.xResolution != 600;
}

void PlanRing() {
    ScanState& s = gScanState;
    // 24-bit rows are padded to a multiple of four bytes: 850 pixels take 2550 bytes and get a
    // stride of 2552.
    s.ring.ringStride =
        static_cast<uint16_t>(((static_cast<uint32_t>(s.plan.ringPixels) * 24 + 31) / 32) * 4);
    // Half the ring aims at 64 KiB, 25 lines for a stride of 2552, but must exceed the 2 x lineGap
    // rows between the first and the last channel: a gap of 16 raises it to 34.
    uint32_t half = s.ring.ringStride != 0 ? 65536u / s.ring.ringStride : 0;
    const uint32_t least =
        2u * static_cast<uint32_t>(s.geometry.lineGap > 0 ? s.geometry.lineGap : 0) + 2;
    if (half < least) half = least;
    s.ring.ringHalfLines = static_cast<uint16_t>(half);
}

void ComputeStartInfo(ScanStartInfo* info) {
    ScanState& s = gScanState;
    ScanStartInfo r{};
    // Window sizes are in thousandths of an inch; adding 500 rounds to the nearest pixel, so 8275
    // at 100 dpi gives 828.
    const int32_t w = (s.params.windowWidth * s.params.xResolution + 500) / 1000;
    s.plan.outputPixels = static_cast<uint16_t>(w);
    const uint32_t stride =
        ((static_cast<uint32_t>(s.geometry.outputBits) * static_cast<uint32_t>(w) + 31) / 32) * 4;
    const bool same = SameResolutionScan();
    if (s.params.scanMode == KOR_MODE_COLOR) {
        if (same) {
            r.planeRows = s.plan.windowRows;
            r.imageHeight = s.plan.imageLines;
            r.imageWidth = s.plan.ringPixels;
            r.rowStride = s.ring.ringStride;
            r.rowBytes = 3 * s.plan.ringPixels;
        } else {
            // The colour height of the geometry: the window grows by the
            // alignment's 2 x lineGap lines unless the bed ends first.
            int32_t t = s.params.windowHeight;
            if (s.params.yResolution != 0)
                t += (2 * s.geometry.lineGap * 1000) / s.params.yResolution;
            if (t + s.params.windowTop > s.device.maxLength)
                t = s.device.maxLength - s.params.windowTop;
            // Takes the gap lines off again: a height of 11000 at 200 dpi with lineGap 8 grows to
            // 11080 and gives 2200 lines, while a bed ending at 11000 leaves 2184.
            r.imageHeight = (t * s.params.yResolution + 500) / 1000 - 2 * s.geometry.lineGap;
            r.planeRows = 3 * r.imageHeight;
            r.imageWidth = w;
            r.rowStride = static_cast<int32_t>(stride);
            r.rowBytes = 3 * w;
        }
    } else if (same) {
        r.planeRows = s.plan.windowRows;
        r.imageHeight = s.plan.imageLines;
        r.imageWidth = s.plan.ringPixels;
        r.rowStride = s.plan.planeRowBytes;
        r.rowBytes = s.plan.copyPixels;
    } else {
        r.planeRows = s.plan.windowRows;
        r.imageHeight = (s.params.windowHeight * s.params.yResolution + 500) / 1000;
        r.imageWidth = w;
        r.rowStride = static_cast<int32_t>(stride);
        r.rowBytes = s.params.scanMode == KOR_MODE_GRAY ? w : (w + 7) / 8;
    }
    // Stored even when info is null: CreateScanScaler takes its output height from here when
    // scaling, so it has to run afterwards.
    s.plan.promisedLines = r.imageHeight;
    if (info != nullptr) *info = r;
}

bool CreateScanScaler() {
    ScanState& s = gScanState;
    const bool same = SameResolutionScan();
    uint32_t srcLineBytes = s.plan.planeRowBytes;
    // Host-aligned colour comes out of the ring, so its padded stride applies; other colour lines
    // are three plane rows long.
    if (s.params.scanMode == KOR_MODE_COLOR)
        srcLineBytes = HostAligned(s.params.scanMode, s.geometry.deviceAligns)
                           ? s.ring.ringStride
                           : 3u * s.plan.planeRowBytes;
    const uint32_t dstPixels = same ? s.plan.ringPixels : s.plan.outputPixels;
    const uint32_t dstLines =
        same ? s.plan.imageLines
             : static_cast<uint32_t>(s.plan.promisedLines > 0 ? s.plan.promisedLines : 0);
    const int32_t status =
        CreateScaler(static_cast<uint32_t>(s.geometry.outputBits), srcLineBytes, s.plan.ringPixels,
                     s.plan.imageLines, dstPixels, dstLines, &s.scalerCall.scaler);
    s.scalerCall.srcLinesDone = 0;
    s.scalerCall.dstLinesDone = 0;
    s.progress.sourceLinesLeft = 0;
    return status == 0;
}
