// Colour line alignment: each raw line's three colour rows lie lineGap lines
// apart on the sensor, so each channel is written into the ring lineGap rows
// behind the one before it, and a ring row is complete once the last channel
// has reached it.
#include "color_alignment.h"
#include "scan_geometry.h"

#include "block_reader.h"
#include "qv70_32.h"
#include "scan_state.h"

namespace {

enum class Take { Prime, Fill };

// Where channel k's samples lie in a raw line, and how far apart.
struct LineLayout {
    uint32_t offset[3];
    uint32_t step;
    uint32_t pixels;
};

LineLayout LayoutFor(bool planar) {
    const ScanState& s = gScanState;
    LineLayout layout{};
    uint32_t pixels = s.plan.copyPixels;
    if (pixels > s.plan.ringPixels) pixels = s.plan.ringPixels;
    if (pixels > s.plan.planeRowBytes) pixels = s.plan.planeRowBytes;
    layout.pixels = pixels;
    for (uint32_t k = 0; k < 3; ++k)
        layout.offset[k] = planar ? k * s.plan.planeRowBytes : k;
    layout.step = planar ? 1 : 3;
    return layout;
}

// Copies channel k of the raw line to its next ring row and moves it on.
inline void TakeSample(const uint8_t* line, uint32_t k, const LineLayout& layout) {
    ScanState& s = gScanState;
    uint8_t* dst = s.ring.channelWrite[k];
    const uint8_t* src = line + layout.offset[k];
    const uint32_t step = layout.step;
    for (uint32_t j = 0, o = 0, i = 0; j < layout.pixels; ++j, o += 3, i += step)
        dst[o] = src[i];
    s.ring.channelWrite[k] = dst + s.ring.ringStride;
    ++s.ring.channelRow[k];
    ++s.ring.channelLines[k];
    if (static_cast<uint32_t>(s.ring.channelRow[k]) >= 2u * s.ring.ringHalfLines) {
        s.ring.channelWrite[k] = s.ring.ringBuffer + k;
        s.ring.channelRow[k] = 0;
    }
}

// The frame shared by priming and filling: raw lines from the loaded block
// in order, a new block whenever one is used up. Returns the raw lines
// processed, or the block reader's failure.
int32_t ProcessLines(int32_t wanted, bool planar, Take take) {
    ScanState& s = gScanState;
    if (s.ring.ringBuffer == nullptr) return 0;
    const LineLayout layout = LayoutFor(planar);
    const uint32_t lead = s.ring.channelOrder[0];
    const uint32_t middle = s.ring.channelOrder[1];
    const int32_t gap = s.geometry.lineGap > 0 ? s.geometry.lineGap : 0;
    int32_t processed = 0;
    // After the image end the loaded block's remaining lines are still
    // processed, in this call or a later one; no new block is asked for.
    while (processed < wanted) {
        if (s.progress.blockLine == nullptr) {
            if (s.progress.endOfData != 0) break;
            const int32_t status = ReadBlock();
            if (status < 0) return status;
            if (s.progress.blockLine == nullptr) break; // the image has no more lines
        }
        while (processed < wanted && s.progress.blockLinesUsed < s.progress.blockLines) {
            const uint8_t* line = s.progress.blockLine;
            if (take == Take::Prime) {
                // Priming runs over the first 2 x lineGap raw lines: the lead
                // channel from the first, the middle one from lineGap on.
                TakeSample(line, lead, layout);
                if (s.ring.channelLines[lead] > gap) TakeSample(line, middle, layout);
            } else {
                const uint16_t image = s.plan.imageLines;
                for (uint32_t k = 0; k < 3; ++k)
                    if (static_cast<uint16_t>(s.ring.channelLines[k]) < image)
                        TakeSample(line, k, layout);
            }
            s.progress.blockLine += s.plan.bytesPerLine;
            ++s.progress.blockLinesUsed;
            ++processed;
        }
        if (s.progress.blockLinesUsed >= s.progress.blockLines) {
            s.progress.blockLine = nullptr;
            s.progress.blockLinesUsed = 0;
        }
    }
    return processed;
}

} // namespace

void ChooseChannelOrder() {
    ScanState& s = gScanState;
    uint8_t* order = s.ring.channelOrder;
    if (PlanarSource(s.device.model, s.geometry.scanSource)) {
        // Line-sequential: plane 2 leads, plane 0 comes last.
        order[0] = 2, order[1] = 1, order[2] = 0;
    } else if (s.device.model == model_codes::kQx77p) {
        order[0] = 2, order[1] = 1, order[2] = 0;
    } else if (s.device.model == model_codes::kRv95 &&
               static_cast<int8_t>(s.requests.getRequest.infoRevision[0]) < 0x33) {
        order[0] = 0, order[1] = 2, order[2] = 1;
    } else {
        // Model 4 from firmware 3 on, and every model without an order of its
        // own: red, green, blue.
        order[0] = 0, order[1] = 1, order[2] = 2;
    }
}

int32_t PrimeColorRing(uint8_t* /*ring*/, int32_t count) {
    const int32_t r = ProcessLines(count, false, Take::Prime);
    return r < 0 ? r : 0;
}

int32_t PrimePlanarRing(uint8_t* /*ring*/, int32_t count) {
    return ProcessLines(count, true, Take::Prime);
}

int32_t FillColorRing(int32_t n) {
    return ProcessLines(n, false, Take::Fill);
}

int32_t FillPlanarRing(int32_t n) {
    return ProcessLines(n, true, Take::Fill);
}
