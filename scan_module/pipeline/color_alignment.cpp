// Colour line alignment: each raw line's three colour rows lie lineGap lines
// apart on the sensor, so each channel is written into the ring lineGap rows
// behind the one before it, and a ring row is complete once the last channel
// has reached it. The shading is applied as the samples are written.
#include "color_alignment.h"

#include "block_reader.h"
#include "qv70_32.h"
#include "scan_geometry.h"
#include "shading.h"

namespace {

enum class Take { Prime, Fill };

// Where channel k's samples lie in a raw line, and how far apart.
struct LineLayout {
    uint32_t offset[3];
    uint32_t step;
    uint32_t pixels;
};

LineLayout LayoutFor(const TransferPlan& plan, bool planar) {
    LineLayout layout{};
    uint32_t pixels = plan.copyPixels;
    if (pixels > plan.ringPixels) pixels = plan.ringPixels;
    if (pixels > plan.planeRowBytes) pixels = plan.planeRowBytes;
    layout.pixels = pixels;
    for (uint32_t k = 0; k < 3; ++k)
        layout.offset[k] = planar ? k * plan.planeRowBytes : k;
    layout.step = planar ? 1 : 3;
    return layout;
}

// Moves channel k on to its next ring row.
inline void AdvanceChannel(AlignmentRing& ring, uint32_t k) {
    ring.channelWrite[k] += ring.ringStride;
    ++ring.channelRow[k];
    ++ring.channelLines[k];
    if (static_cast<uint32_t>(ring.channelRow[k]) >= 2u * ring.ringHalfLines) {
        ring.channelWrite[k] = ring.ringBuffer + k;
        ring.channelRow[k] = 0;
    }
}

// Writes the channels take marks of the raw line, shaded where the plan
// places shading in the ring, to their next ring rows and moves them on. An
// interleaved line goes into its rows in one pass.
void TakeSamples(AlignmentRing& ring, const uint8_t* line, const bool take[3],
                 const LineLayout& layout, const ShadingPlan& shade) {
    const bool shaded = shade.place == kShadeIntoRing;
    if (layout.step == 3) {
        uint8_t* rows[3];
        for (uint32_t k = 0; k < 3; ++k)
            rows[k] = take[k] ? ring.channelWrite[k] - k : nullptr;
        if (shaded)
            ShadeLineIntoRing(shade, rows, line, layout.pixels);
        else
            CopyLineIntoRing(shade, rows, line, layout.pixels);
    } else {
        for (uint32_t k = 0; k < 3; ++k) {
            if (!take[k]) continue;
            const uint8_t* src = line + layout.offset[k];
            if (shaded)
                ShadeIntoRing(shade, ring.channelWrite[k], src, layout.step, k, layout.pixels);
            else
                CopyIntoRing(shade, ring.channelWrite[k], src, layout.step, layout.pixels);
        }
    }
    for (uint32_t k = 0; k < 3; ++k)
        if (take[k]) AdvanceChannel(ring, k);
}

// The frame shared by priming and filling: raw lines from the loaded block
// in order, a new block whenever one is used up. Returns the raw lines
// processed, or the block reader's failure.
int32_t ProcessLines(const BlockReader& reader, AlignmentRing& ring, int32_t wanted, bool planar,
                     Take take) {
    const TransferPlan& plan = *reader.plan;
    ScanProgress& progress = *reader.progress;
    if (ring.ringBuffer == nullptr) return 0;
    const LineLayout layout = LayoutFor(plan, planar);
    // Where the plan says so, each sample is shaded as it is written.
    ShadingPlan local;
    const ShadingPlan& shade = ScanShading(reader, local);
    const uint32_t lead = ring.channelOrder[0];
    const uint32_t middle = ring.channelOrder[1];
    const int32_t gap = reader.geometry->lineGap > 0 ? reader.geometry->lineGap : 0;
    int32_t processed = 0;
    // After the image end the loaded block's remaining lines are still
    // processed, in this call or a later one; no new block is asked for.
    while (processed < wanted) {
        if (progress.blockLine == nullptr) {
            if (progress.endOfData != 0) break;
            const int32_t status = ReadBlock(reader);
            if (status < 0) return status;
            if (progress.blockLine == nullptr) break; // the image has no more lines
        }
        while (processed < wanted && progress.blockLinesUsed < progress.blockLines) {
            const uint8_t* line = progress.blockLine;
            bool takes[3] = {false, false, false};
            if (take == Take::Prime) {
                // Priming runs over the first 2 x lineGap raw lines: the lead
                // channel from the first, the middle one from lineGap on.
                takes[lead] = true;
                takes[middle] = ring.channelLines[lead] + 1 > gap;
            } else {
                const uint16_t image = plan.imageLines;
                for (uint32_t k = 0; k < 3; ++k)
                    takes[k] = static_cast<uint16_t>(ring.channelLines[k]) < image;
            }
            TakeSamples(ring, line, takes, layout, shade);
            progress.blockLine += plan.bytesPerLine;
            ++progress.blockLinesUsed;
            ++processed;
        }
        if (progress.blockLinesUsed >= progress.blockLines) {
            progress.blockLine = nullptr;
            progress.blockLinesUsed = 0;
        }
    }
    return processed;
}

} // namespace

void ChooseChannelOrder(uint32_t model, int32_t scanSource, uint8_t revision, uint8_t order[3]) {
    if (PlanarSource(model, scanSource)) {
        // Line-sequential: plane 2 leads, plane 0 comes last.
        order[0] = 2, order[1] = 1, order[2] = 0;
    } else if (model == model_codes::kQx77p) {
        order[0] = 2, order[1] = 1, order[2] = 0;
    } else if (model == model_codes::kRv95 && static_cast<int8_t>(revision) < 0x33) {
        order[0] = 0, order[1] = 2, order[2] = 1;
    } else {
        // Model 4 from firmware 3 on, and every model without an order of its
        // own: red, green, blue.
        order[0] = 0, order[1] = 1, order[2] = 2;
    }
}

int32_t PrimeColorRing(const BlockReader& reader, AlignmentRing& ring, int32_t count) {
    const int32_t r = ProcessLines(reader, ring, count, false, Take::Prime);
    return r < 0 ? r : 0;
}

int32_t PrimePlanarRing(const BlockReader& reader, AlignmentRing& ring, int32_t count) {
    return ProcessLines(reader, ring, count, true, Take::Prime);
}

int32_t FillColorRing(const BlockReader& reader, AlignmentRing& ring, int32_t n) {
    return ProcessLines(reader, ring, n, false, Take::Fill);
}

int32_t FillPlanarRing(const BlockReader& reader, AlignmentRing& ring, int32_t n) {
    return ProcessLines(reader, ring, n, true, Take::Fill);
}
