// Image delivery: source lines at the hardware resolution (a block, or a
// completed half of the colour ring) go through the resampler straight into
// the front end's buffer.
#include "delivery.h"
#include "scan_geometry.h"

#include <cstdint>
#include <cstring>

#include "block_reader.h"
#include "color_alignment.h"
#include "held_buffer.h"
#include "qv70_32.h"
#include "scaler.h"
#include "scan_state.h"

namespace {

// The next half of the ring: rows the last channel has completed beyond
// those already handed on. A batch is a whole half except at the image end,
// so the halves are taken in turn. A fill that failed part-way keeps its
// rows; the next call only adds what is missing.
int32_t TakeRingBatch() {
    ScanState& s = gScanState;
    const int32_t last = LastChannel(s.ring.channelOrder);
    int32_t target =
        static_cast<int32_t>(s.plan.imageLines) - static_cast<int32_t>(s.progress.linesTaken);
    if (target > s.ring.ringHalfLines) target = s.ring.ringHalfLines;
    if (target <= 0) return 0;
    int32_t filled = s.ring.channelLines[last] - static_cast<int32_t>(s.progress.linesTaken);
    if (filled < 0) filled = 0;
    if (filled < target) {
        const int32_t r = PlanarSource(s.device.model, s.geometry.scanSource)
                              ? FillPlanarRing(target - filled)
                              : FillColorRing(target - filled);
        if (r < 0) return r;
    }
    int32_t complete = s.ring.channelLines[last] - static_cast<int32_t>(s.progress.linesTaken);
    if (complete < 0) complete = 0;
    if (complete > target) complete = target;
    s.progress.sourceLinesLeft = static_cast<uint32_t>(complete);
    s.progress.sourceLine =
        s.ring.ringBuffer + ((s.progress.batchCount & 1u) != 0
                                 ? static_cast<size_t>(s.ring.ringHalfLines) * s.ring.ringStride
                                 : 0);
    s.progress.linesTaken = static_cast<uint16_t>(s.progress.linesTaken + complete);
    ++s.progress.batchCount;
    return complete;
}

// The next block straight from the device. 1 when lines were loaded, 0 when
// the image has none left, or the block reader's failure.
int32_t TakeBlock() {
    ScanState& s = gScanState;
    s.progress.blockLine = nullptr;
    if (s.progress.endOfData != 0) return 0;
    const int32_t status = ReadBlock();
    if (status < 0) return status;
    if (s.progress.blockLine == nullptr) return 0;
    s.progress.sourceLine = s.progress.blockLine;
    s.progress.sourceLinesLeft = s.progress.blockLines;
    s.progress.linesTaken = static_cast<uint16_t>(s.progress.linesTaken + s.progress.blockLines);
    return 1;
}

// Once every promised line is out, the device's remaining lines (those the
// resampler did not need) are read, so the scanner is not left holding them.
void DrainDevice() {
    ScanState& s = gScanState;
    while (s.progress.endOfData == 0 && s.progress.blockIndex <= s.plan.lastBlockIndex) {
        s.progress.blockLine = nullptr;
        s.progress.blockLinesUsed = 0;
        if (ReadBlock() < 0 || s.progress.blockLine == nullptr) break;
    }
}

// A read failed after this call had written rows: the failure is reported,
// and the rows (the resampler has moved past them) are kept behind the block
// for the next call, in a block buffer grown to hold them. Without memory
// for that they are lost, as the failure alone is reported.
void CarryRows(const uint8_t* rows, uint32_t count) {
    ScanState& s = gScanState;
    const uint32_t rowBytes = s.scalerCall.scaler->dstLineBytes;
    // Sized in 64 bits: a size that does not fit the address space is a
    // buffer that cannot be had.
    const uint64_t bytes = s.plan.bytesPerBlock + static_cast<uint64_t>(count) * rowBytes;
    if (bytes > SIZE_MAX) return;
    MemHandle handle = nullptr;
    uint8_t* grown = ObtainHeldBuffer(static_cast<size_t>(bytes), false, &handle);
    if (grown == nullptr) return;
    // The pieces of the block already read stay for the retry.
    std::memcpy(grown, s.plan.blockBuffer,
                static_cast<size_t>(s.progress.blockLinesRead) * s.plan.bytesPerLine);
    std::memcpy(grown + s.plan.bytesPerBlock, rows, static_cast<size_t>(count) * rowBytes);
    if (!HostAligned(s.params.scanMode, s.geometry.deviceAligns))
        s.progress.sourceLine = nullptr; // it pointed at a used-up block
    ReleaseHeldBuffer(&s.plan.blockBufferHandle, &s.plan.blockBuffer);
    s.plan.blockBufferHandle = handle;
    s.plan.blockBuffer = grown;
    s.progress.carryLines = count;
}

// Rows carried from a failed call go first.
uint32_t DeliverCarriedRows(uint8_t* buffer, uint32_t wanted) {
    ScanState& s = gScanState;
    if (s.progress.carryLines == 0 || wanted == 0) return 0;
    const uint32_t rowBytes = s.scalerCall.scaler->dstLineBytes;
    uint8_t* carry = s.plan.blockBuffer + s.plan.bytesPerBlock;
    const uint32_t n = wanted < s.progress.carryLines ? wanted : s.progress.carryLines;
    std::memcpy(buffer, carry, static_cast<size_t>(n) * rowBytes);
    s.progress.carryLines -= n;
    std::memmove(carry, carry + static_cast<size_t>(n) * rowBytes,
                 static_cast<size_t>(s.progress.carryLines) * rowBytes);
    return n;
}

} // namespace

int32_t DeliverLines(uint8_t* buffer, int32_t lines) {
    ScanState& s = gScanState;
    // Never more than the scan promised: past it the device has no lines to
    // give and a read would wait for ever.
    const uint32_t promised =
        s.plan.promisedLines > 0 ? static_cast<uint32_t>(s.plan.promisedLines) : 0;
    const uint32_t left =
        promised > s.progress.linesDelivered ? promised - s.progress.linesDelivered : 0;
    uint32_t wanted = static_cast<uint16_t>(lines);
    if (wanted > left) wanted = left;

    uint8_t* const first = buffer;
    uint32_t delivered = DeliverCarriedRows(buffer, wanted);
    buffer += static_cast<size_t>(delivered) * s.scalerCall.scaler->dstLineBytes;
    s.progress.outputLinesLeft = wanted - delivered;
    ScalerCall& call = s.scalerCall;
    // The device's image end does not end delivery: lines already read are
    // delivered first, in this call or the next ones.
    while (delivered < wanted) {
        if (s.progress.sourceLinesLeft == 0) {
            const int32_t r = HostAligned(s.params.scanMode, s.geometry.deviceAligns)
                                  ? TakeRingBatch()
                                  : TakeBlock();
            if (r < 0) {
                if (delivered > 0) CarryRows(first, delivered);
                return r;
            }
            if (s.progress.sourceLinesLeft == 0) break; // nothing left to read
        }
        call.src = s.progress.sourceLine;
        call.dst = buffer;
        call.srcLinesAvail = s.progress.sourceLinesLeft;
        call.dstLinesWanted = s.progress.outputLinesLeft;
        const uint32_t before = s.progress.sourceLinesLeft;
        ScaleLines(&call);
        buffer = call.dst;
        s.progress.sourceLine = call.src;
        s.progress.sourceLinesLeft = call.srcLinesAvail;
        s.progress.outputLinesLeft = call.dstLinesWanted;
        delivered += call.linesOut;
        // A resampler that neither takes a line nor makes a row has made its
        // last row.
        if (call.linesOut == 0 && s.progress.sourceLinesLeft == before && before != 0) break;
    }
    s.progress.linesDelivered = static_cast<uint16_t>(s.progress.linesDelivered + delivered);
    if (s.progress.endOfData == 0 && s.progress.linesDelivered == promised) DrainDevice();
    return static_cast<int32_t>(delivered);
}

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetData(void* buffer, int32_t /*b*/, int32_t /*c*/,
                                                  int32_t lines) {
    ScanState& s = gScanState;
    s.lastError = KOR_ERR_NONE;
    if (buffer == nullptr || lines < 1 || lines > 65535) return KOR_REFUSED;
    if (s.scalerCall.scaler == nullptr) return 0; // no scan is running
    return DeliverLines(static_cast<uint8_t*>(buffer), lines);
}
