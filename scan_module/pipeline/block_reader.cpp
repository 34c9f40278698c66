// The block reader: the scan's raw lines come from the device here, a block
// of whole lines at a time, each read request at most 64 KiB.
#include "block_reader.h"
#include "scan_geometry.h"

#include "qv70_32.h"
#include "request_builders.h"
#include "scan_state.h"

namespace {

void ShadeBlock() {
    ScanState& s = gScanState;
    if (s.settings.doShading == 0 || s.shading.whiteRef == nullptr || s.progress.blockLines == 0)
        return;
    if (s.params.scanMode != KOR_MODE_GRAY && s.params.scanMode != KOR_MODE_COLOR) return;
    const uint32_t samples = (s.params.scanMode == KOR_MODE_COLOR ? 3u : 1u) * s.plan.planeRowBytes;
    if (samples > kCalibrationLineBytes) return;
    // The references cover the bed; a scan's first column is the window's
    // left edge.
    uint32_t offset = s.geometry.refOffset;
    if (offset + samples > kCalibrationLineBytes) offset = kCalibrationLineBytes - samples;
    const uint8_t* white = s.shading.whiteRef + offset;
    if (s.params.scanMode == KOR_MODE_GRAY)
        ShadeGrayLines(white, s.plan.blockBuffer, s.progress.blockLines, s.plan.planeRowBytes,
                       s.params.brightness);
    else if (LineSequential(s.params.scanMode, s.geometry.deviceAligns, s.device.model,
                            s.geometry.scanSource))
        ShadePlanarLines(white, s.plan.blockBuffer, s.progress.blockLines, s.plan.planeRowBytes,
                         s.params.brightness);
    else
        ShadeColorLines(white, s.plan.blockBuffer, s.progress.blockLines, s.plan.planeRowBytes,
                        s.params.brightness);
}

} // namespace

int32_t ReadBlock() {
    ScanState& s = gScanState;
    if (s.progress.blockLine != nullptr) return 0;
    // Every planned block read (or the image ended): nothing is asked of the
    // device that it will not send, and no block is loaded.
    if (s.plan.blockBuffer == nullptr || s.progress.endOfData != 0 ||
        s.progress.blockIndex > s.plan.lastBlockIndex || s.plan.bytesPerLine == 0) {
        s.progress.blockLines = 0;
        return 0;
    }
    const uint16_t lines = s.progress.blockIndex == s.plan.lastBlockIndex ? s.plan.lastBlockLines
                                                                          : s.plan.linesPerBlock;
    const uint32_t bpl = s.plan.bytesPerLine;
    s.progress.blockLines = lines;

    uint32_t perPiece = lines;
    if (static_cast<uint32_t>(lines) * bpl >= kMaxImageTransfer) {
        perPiece = kMaxImageTransfer / bpl;
        if (perPiece == 0) perPiece = 1;
    }
    // A block whose read failed is asked again from the failed piece on: the
    // device still holds those lines, and skipping them would shift every
    // later block and leave the last one waiting for lines that never come.
    uint32_t done = s.progress.blockLinesRead;
    bool ended = false;
    while (done < lines) {
        const uint32_t n = lines - done < perPiece ? lines - done : perPiece;
        const int32_t status = SendReadRequest(s.plan.blockBuffer + static_cast<size_t>(done) * bpl,
                                               static_cast<uint16_t>(n), n * bpl);
        if (status < 0) {
            s.progress.blockLinesRead = static_cast<uint16_t>(done);
            return status;
        }
        if (s.geometry.scanSource == kScanSourceFeeder && s.requests.readRequest.bytes == 0) {
            // End of document: this piece's reply counts its lines and ends the
            // block; no later piece is asked for.
            const uint32_t got =
                s.requests.readRequest.lines < n ? s.requests.readRequest.lines : n;
            done += got;
            ended = true;
            break;
        }
        done += n;
    }
    s.progress.blockLinesRead = 0;
    ++s.progress.blockIndex;

    if (ended) {
        s.progress.endOfData = 1;
        s.progress.blockLines = static_cast<uint16_t>(done);
        s.plan.lastBlockLines = static_cast<uint16_t>(done);
        s.plan.lastBlockIndex = static_cast<uint16_t>(s.progress.blockIndex - 1);
        uint32_t raw = static_cast<uint32_t>(s.plan.lastBlockIndex) * s.plan.linesPerBlock + done;
        // imageLines counts aligned lines: the host's colour alignment spends
        // 2 x lineGap raw lines on the row offset.
        if (HostAligned(s.params.scanMode, s.geometry.deviceAligns)) {
            const uint32_t extra =
                2u * static_cast<uint32_t>(s.geometry.lineGap > 0 ? s.geometry.lineGap : 0);
            raw = raw > extra ? raw - extra : 0;
        }
        s.plan.imageLines = static_cast<uint16_t>(raw);
    }
    ShadeBlock();
    s.progress.blockLine = s.plan.blockBuffer;
    return 0;
}
