// Image delivery: source lines at the hardware resolution (a block, or a
// completed half of the colour ring) go through the resampler straight into
// the front end's buffer. Where the shading plan says so, a block's lines
// are shaded on their way into the buffer by the resampler's unchanged copy.
#include "delivery.h"

#include <cstdint>
#include <cstring>

#include "block_reader.h"
#include "color_alignment.h"
#include "held_buffer.h"
#include "qv70_32.h"
#include "scaler.h"
#include "scan_geometry.h"
#include "shading.h"

namespace {

// The parts of the scan state delivery works on.
struct Delivery {
    const BlockReader& reader;
    AlignmentRing& ring;
    ScalerCall& call;
};

// The next half of the ring: rows the last channel has completed beyond
// those already handed on. A batch is a whole half except at the image end,
// so the halves are taken in turn. A fill that failed part-way keeps its
// rows; the next call only adds what is missing.
int32_t TakeRingBatch(const Delivery& d) {
    TransferPlan& plan = *d.reader.plan;
    ScanProgress& progress = *d.reader.progress;
    AlignmentRing& ring = d.ring;
    const int32_t last = LastChannel(ring.channelOrder);
    int32_t target =
        static_cast<int32_t>(plan.imageLines) - static_cast<int32_t>(progress.linesTaken);
    if (target > ring.ringHalfLines) target = ring.ringHalfLines;
    if (target <= 0) return 0;
    int32_t filled = ring.channelLines[last] - static_cast<int32_t>(progress.linesTaken);
    if (filled < 0) filled = 0;
    if (filled < target) {
        const int32_t r = PlanarSource(d.reader.device->model, d.reader.geometry->scanSource)
                              ? FillPlanarRing(d.reader, ring, target - filled)
                              : FillColorRing(d.reader, ring, target - filled);
        if (r < 0) return r;
    }
    int32_t complete = ring.channelLines[last] - static_cast<int32_t>(progress.linesTaken);
    if (complete < 0) complete = 0;
    if (complete > target) complete = target;
    progress.sourceLinesLeft = static_cast<uint32_t>(complete);
    progress.sourceLine =
        ring.ringBuffer + ((progress.batchCount & 1u) != 0
                               ? static_cast<size_t>(ring.ringHalfLines) * ring.ringStride
                               : 0);
    progress.linesTaken = static_cast<uint16_t>(progress.linesTaken + complete);
    ++progress.batchCount;
    return complete;
}

// The next block straight from the device. 1 when lines were loaded, 0 when
// the image has none left, or the block reader's failure.
int32_t TakeBlock(const Delivery& d) {
    ScanProgress& progress = *d.reader.progress;
    progress.blockLine = nullptr;
    if (progress.endOfData != 0) return 0;
    const int32_t status = ReadBlock(d.reader);
    if (status < 0) return status;
    if (progress.blockLine == nullptr) return 0;
    progress.sourceLine = progress.blockLine;
    progress.sourceLinesLeft = progress.blockLines;
    progress.linesTaken = static_cast<uint16_t>(progress.linesTaken + progress.blockLines);
    return 1;
}

// Once every promised line is out, the device's remaining lines (those the
// resampler did not need) are read, so the scanner is not left holding them.
void DrainDevice(const Delivery& d) {
    TransferPlan& plan = *d.reader.plan;
    ScanProgress& progress = *d.reader.progress;
    while (progress.endOfData == 0 && progress.blockIndex <= plan.lastBlockIndex) {
        progress.blockLine = nullptr;
        progress.blockLinesUsed = 0;
        if (ReadBlock(d.reader) < 0 || progress.blockLine == nullptr) break;
    }
}

// A read failed after this call had written rows: the failure is reported,
// and the rows (the resampler has moved past them) are kept behind the block
// for the next call, in a block buffer grown to hold them. Without memory
// for that they are lost, as the failure alone is reported.
void CarryRows(const Delivery& d, const uint8_t* rows, uint32_t count) {
    TransferPlan& plan = *d.reader.plan;
    ScanProgress& progress = *d.reader.progress;
    const uint32_t rowBytes = d.call.scaler->dstLineBytes;
    // Sized in 64 bits: a size that does not fit the address space is a
    // buffer that cannot be had.
    const uint64_t bytes = plan.bytesPerBlock + static_cast<uint64_t>(count) * rowBytes;
    if (bytes > SIZE_MAX) return;
    MemHandle handle = nullptr;
    uint8_t* grown = ObtainHeldBuffer(static_cast<size_t>(bytes), false, &handle);
    if (grown == nullptr) return;
    // The pieces of the block already read stay for the retry.
    std::memcpy(grown, plan.blockBuffer,
                static_cast<size_t>(progress.blockLinesRead) * plan.bytesPerLine);
    std::memcpy(grown + plan.bytesPerBlock, rows, static_cast<size_t>(count) * rowBytes);
    if (!HostAligned(d.reader.params->scanMode, d.reader.geometry->deviceAligns))
        progress.sourceLine = nullptr; // it pointed at a used-up block
    ReleaseHeldBuffer(&plan.blockBufferHandle, &plan.blockBuffer);
    plan.blockBufferHandle = handle;
    plan.blockBuffer = grown;
    progress.carryLines = count;
}

// Rows carried from a failed call go first.
uint32_t DeliverCarriedRows(const Delivery& d, uint8_t* buffer, uint32_t wanted) {
    TransferPlan& plan = *d.reader.plan;
    ScanProgress& progress = *d.reader.progress;
    if (progress.carryLines == 0 || wanted == 0) return 0;
    const uint32_t rowBytes = d.call.scaler->dstLineBytes;
    uint8_t* carry = plan.blockBuffer + plan.bytesPerBlock;
    const uint32_t n = wanted < progress.carryLines ? wanted : progress.carryLines;
    std::memcpy(buffer, carry, static_cast<size_t>(n) * rowBytes);
    progress.carryLines -= n;
    std::memmove(carry, carry + static_cast<size_t>(n) * rowBytes,
                 static_cast<size_t>(progress.carryLines) * rowBytes);
    return n;
}

// The resampler's unchanged copy (the same rows, the same counts), each
// line shaded on its way from the block into the buffer.
void ShadeCopyRows(ScalerCall& call, const ShadingPlan& shade) {
    call.linesOut = 0;
    if (call.src == nullptr || call.dst == nullptr || call.srcLinesAvail == 0 ||
        call.dstLinesWanted == 0)
        return;
    const ScalerState& scaler = *call.scaler;
    const uint32_t count = CopyRowsPlanned(&call);
    const uint32_t bytes = CopyLineBytes(&scaler);
    for (uint32_t i = 0; i < count; ++i)
        ShadeSamples(shade, call.dst + static_cast<size_t>(i) * scaler.dstLineBytes,
                     call.src + static_cast<size_t>(i) * scaler.srcLineBytes, bytes);
    CopyRowsDone(&call, count);
}

} // namespace

int32_t DeliverLines(const BlockReader& reader, AlignmentRing& ring, ScalerCall& call,
                     uint8_t* buffer, int32_t lines) {
    // Where the plan says so, blocks are loaded as they came and shaded as
    // the resampler's unchanged copy takes their lines into the buffer.
    ShadingPlan local;
    const ShadingPlan& shade = ScanShading(reader, local);
    const bool shadeOnCopy = shade.place == kShadeOnCopy && call.scaler != nullptr;
    const bool hostAligned = HostAligned(reader.params->scanMode, reader.geometry->deviceAligns);
    const Delivery d{reader, ring, call};
    TransferPlan& plan = *reader.plan;
    ScanProgress& progress = *reader.progress;
    // Never more than the scan promised: past it the device has no lines to
    // give and a read would wait for ever.
    const uint32_t promised =
        plan.promisedLines > 0 ? static_cast<uint32_t>(plan.promisedLines) : 0;
    const uint32_t left =
        promised > progress.linesDelivered ? promised - progress.linesDelivered : 0;
    uint32_t wanted = static_cast<uint16_t>(lines);
    if (wanted > left) wanted = left;

    uint8_t* const first = buffer;
    uint32_t delivered = DeliverCarriedRows(d, buffer, wanted);
    buffer += static_cast<size_t>(delivered) * d.call.scaler->dstLineBytes;
    progress.outputLinesLeft = wanted - delivered;
    // The device's image end does not end delivery: lines already read are
    // delivered first, in this call or the next ones.
    while (delivered < wanted) {
        if (progress.sourceLinesLeft == 0) {
            const int32_t r = hostAligned ? TakeRingBatch(d) : TakeBlock(d);
            if (r < 0) {
                if (delivered > 0) CarryRows(d, first, delivered);
                return r;
            }
            if (progress.sourceLinesLeft == 0) break; // nothing left to read
        }
        call.src = progress.sourceLine;
        call.dst = buffer;
        call.srcLinesAvail = progress.sourceLinesLeft;
        call.dstLinesWanted = progress.outputLinesLeft;
        const uint32_t before = progress.sourceLinesLeft;
        if (shadeOnCopy)
            ShadeCopyRows(call, shade);
        else
            ScaleLines(&call);
        buffer = call.dst;
        progress.sourceLine = call.src;
        progress.sourceLinesLeft = call.srcLinesAvail;
        progress.outputLinesLeft = call.dstLinesWanted;
        delivered += call.linesOut;
        // A resampler that neither takes a line nor makes a row has made its
        // last row.
        if (call.linesOut == 0 && progress.sourceLinesLeft == before && before != 0) break;
    }
    progress.linesDelivered = static_cast<uint16_t>(progress.linesDelivered + delivered);
    if (progress.endOfData == 0 && progress.linesDelivered == promised) DrainDevice(d);
    return static_cast<int32_t>(delivered);
}
