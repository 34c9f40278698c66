// The block reader: the scan's raw lines come from the device here, a block
// of whole lines at a time, each read request at most 64 KiB.
#include "block_reader.h"

#include "qv70_32.h"
#include "scan_geometry.h"
#include "shading.h"

namespace {

void ShadeBlock(const BlockReader& reader) {
    const uint16_t lines = reader.progress->blockLines;
    if (lines == 0) return;
    ShadingPlan local;
    const ShadingPlan& plan = ScanShading(reader, local);
    if (plan.place != kShadeInBlock) return;
    ShadeLinesInPlace(plan, reader.plan->blockBuffer, lines,
                      plan.period * reader.plan->planeRowBytes);
}

} // namespace

int32_t ReadBlock(const BlockReader& reader) {
    TransferPlan& plan = *reader.plan;
    ScanProgress& progress = *reader.progress;
    const ScanGeometry& geometry = *reader.geometry;
    const ScanParameters& params = *reader.params;
    const ReadRequest& reply = *reader.source.reply;
    if (progress.blockLine != nullptr) return 0;
    // Every planned block read (or the image ended): nothing is asked of the
    // device that it will not send, and no block is loaded.
    if (plan.blockBuffer == nullptr || progress.endOfData != 0 ||
        progress.blockIndex > plan.lastBlockIndex || plan.bytesPerLine == 0) {
        progress.blockLines = 0;
        return 0;
    }
    const uint16_t lines =
        progress.blockIndex == plan.lastBlockIndex ? plan.lastBlockLines : plan.linesPerBlock;
    const uint32_t bpl = plan.bytesPerLine;
    progress.blockLines = lines;

    uint32_t perPiece = lines;
    if (static_cast<uint32_t>(lines) * bpl >= kMaxImageTransfer) {
        perPiece = kMaxImageTransfer / bpl;
        if (perPiece == 0) perPiece = 1;
    }
    // A block whose read failed is asked again from the failed piece on: the
    // device still holds those lines, and skipping them would shift every
    // later block and leave the last one waiting for lines that never come.
    uint32_t done = progress.blockLinesRead;
    bool ended = false;
    while (done < lines) {
        const uint32_t n = lines - done < perPiece ? lines - done : perPiece;
        const int32_t status = reader.source.read(
            plan.blockBuffer + static_cast<size_t>(done) * bpl, static_cast<uint16_t>(n), n * bpl);
        if (status < 0) {
            progress.blockLinesRead = static_cast<uint16_t>(done);
            return status;
        }
        if (geometry.scanSource == kScanSourceFeeder && reply.bytes == 0) {
            // End of document: this piece's reply counts its lines and ends the
            // block; no later piece is asked for.
            const uint32_t got = reply.lines < n ? reply.lines : n;
            done += got;
            ended = true;
            break;
        }
        done += n;
    }
    progress.blockLinesRead = 0;
    ++progress.blockIndex;

    if (ended) {
        progress.endOfData = 1;
        progress.blockLines = static_cast<uint16_t>(done);
        plan.lastBlockLines = static_cast<uint16_t>(done);
        plan.lastBlockIndex = static_cast<uint16_t>(progress.blockIndex - 1);
        uint32_t raw = static_cast<uint32_t>(plan.lastBlockIndex) * plan.linesPerBlock + done;
        // imageLines counts aligned lines: the host's colour alignment spends
        // 2 x lineGap raw lines on the row offset.
        if (HostAligned(params.scanMode, geometry.deviceAligns)) {
            const uint32_t extra =
                2u * static_cast<uint32_t>(geometry.lineGap > 0 ? geometry.lineGap : 0);
            raw = raw > extra ? raw - extra : 0;
        }
        plan.imageLines = static_cast<uint16_t>(raw);
    }
    ShadeBlock(reader);
    progress.blockLine = plan.blockBuffer;
    return 0;
}
