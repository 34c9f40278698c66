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
    if (s.doShading == 0 || s.whiteRef == nullptr || s.blockLines == 0) return;
    if (s.scanMode != KOR_MODE_GRAY && s.scanMode != KOR_MODE_COLOR) return;
    const uint32_t samples = (s.scanMode == KOR_MODE_COLOR ? 3u : 1u) * s.planeRowBytes;
    if (samples > kCalibrationLineBytes) return;
    // The references cover the bed; a scan's first column is the window's
    // left edge.
    uint32_t offset = s.refOffset;
    if (offset + samples > kCalibrationLineBytes) offset = kCalibrationLineBytes - samples;
    const uint8_t* white = s.whiteRef + offset;
    if (s.scanMode == KOR_MODE_GRAY)
        ShadeGrayLines(white, s.blockBuffer, s.blockLines, s.planeRowBytes, s.brightness);
    else if (LineSequential(s.scanMode, s.deviceAligns, s.model, s.scanSource))
        ShadePlanarLines(white, s.blockBuffer, s.blockLines, s.planeRowBytes, s.brightness);
    else
        ShadeColorLines(white, s.blockBuffer, s.blockLines, s.planeRowBytes, s.brightness);
}

} // namespace

int32_t ReadBlock() {
    ScanState& s = gScanState;
    if (s.blockLine != nullptr) return 0;
    // Every planned block read (or the image ended): nothing is asked of the
    // device that it will not send, and no block is loaded.
    if (s.blockBuffer == nullptr || s.endOfData != 0 || s.blockIndex > s.lastBlockIndex ||
        s.bytesPerLine == 0) {
        s.blockLines = 0;
        return 0;
    }
    const uint16_t lines = s.blockIndex == s.lastBlockIndex ? s.lastBlockLines : s.linesPerBlock;
    const uint32_t bpl = s.bytesPerLine;
    s.blockLines = lines;

    uint32_t perPiece = lines;
    if (static_cast<uint32_t>(lines) * bpl >= kMaxImageTransfer) {
        perPiece = kMaxImageTransfer / bpl;
        if (perPiece == 0) perPiece = 1;
    }
    // A block whose read failed is asked again from the failed piece on: the
    // device still holds those lines, and skipping them would shift every
    // later block and leave the last one waiting for lines that never come.
    uint32_t done = s.blockLinesRead;
    bool ended = false;
    while (done < lines) {
        const uint32_t n = lines - done < perPiece ? lines - done : perPiece;
        const int32_t status = SendReadRequest(s.blockBuffer + static_cast<size_t>(done) * bpl,
                                               static_cast<uint16_t>(n), n * bpl);
        if (status < 0) {
            s.blockLinesRead = static_cast<uint16_t>(done);
            return status;
        }
        if (s.scanSource == kScanSourceFeeder && s.readRequest.bytes == 0) {
            // End of document: this piece's reply counts its lines and ends the
            // block; no later piece is asked for.
            const uint32_t got = s.readRequest.lines < n ? s.readRequest.lines : n;
            done += got;
            ended = true;
            break;
        }
        done += n;
    }
    s.blockLinesRead = 0;
    ++s.blockIndex;

    if (ended) {
        s.endOfData = 1;
        s.blockLines = static_cast<uint16_t>(done);
        s.lastBlockLines = static_cast<uint16_t>(done);
        s.lastBlockIndex = static_cast<uint16_t>(s.blockIndex - 1);
        uint32_t raw = static_cast<uint32_t>(s.lastBlockIndex) * s.linesPerBlock + done;
        // imageLines counts aligned lines: the host's colour alignment spends
        // 2 x lineGap raw lines on the row offset.
        if (HostAligned(s.scanMode, s.deviceAligns)) {
            const uint32_t extra = 2u * static_cast<uint32_t>(s.lineGap > 0 ? s.lineGap : 0);
            raw = raw > extra ? raw - extra : 0;
        }
        s.imageLines = static_cast<uint16_t>(raw);
    }
    ShadeBlock();
    s.blockLine = s.blockBuffer;
    return 0;
}
