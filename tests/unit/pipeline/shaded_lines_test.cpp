// Shading where the samples are taken: while the colour alignment writes
// them into the ring, and while delivery copies gray (or device-aligned
// colour) lines into the front end's rows. Every path, and every copy of the
// lookups the processor runs, must give the bytes of shading each raw sample
// first: uniform and varying white levels, dark correction, levels without a
// table, and the failures delivery carries rows across.
#include <algorithm>
#include <random>
#include <vector>

#include "color_alignment.h"
#include "delivery.h"
#include "pipeline_fixture.h"
#include "qv70_32.h"
#include "scaler.h"
#include "scan_stages.h"
#include "shading.h"
#include "transfer_plan.h"

namespace {

enum class White { Uniform, Varying, Dark };

constexpr uint8_t kNoTable = 17; // a level whose white line could not be read
constexpr uint32_t kRefOffset = 6;

uint8_t Raw(uint32_t line, uint32_t byte) {
    return static_cast<uint8_t>(line * 37 + byte * 11 + (byte * byte >> 3));
}

class ShadedLinesTest : public PipelineTest {
  protected:
    // Everything a case left behind released, the records as at load.
    void StartAfresh() {
        ReleaseScanBuffers();
        ReleaseHeldBuffer(&gScanState.shading.whiteRefHandle, &gScanState.shading.whiteRef);
        ReleaseHeldBuffer(&gScanState.shading.darkRefScaledHandle,
                          &gScanState.shading.darkRefScaled);
        ReleaseHeldBuffer(&gScanState.shading.darkRefHandle, &gScanState.shading.darkRef);
        ResetScanState();
        ResetFake();
    }

    // References of the given kind, a brightness, and the gain tables of
    // every level but kNoTable.
    void References(White kind, int32_t brightness) {
        HoldReferences(kind == White::Dark);
        ScanState& s = gScanState;
        s.settings.shadingTop = 250;
        s.params.brightness = brightness;
        s.geometry.refOffset = kRefOffset;
        std::mt19937 rng(99);
        for (uint32_t i = 0; i < 15300; ++i) {
            uint8_t level = static_cast<uint8_t>(kind == White::Uniform ? 200 + 13 * (i % 3)
                                                                        : 140 + rng() % 110);
            if (kind != White::Uniform && rng() % 40 == 0) level = kNoTable;
            s.shading.whiteRef[i] = level;
            if (s.shading.darkRefScaled != nullptr)
                s.shading.darkRefScaled[i] = static_cast<uint8_t>(rng() % 24);
        }
        for (int level = 0; level < 256; ++level)
            if (level != kNoTable) {
                ASSERT_TRUE(EnsureGainTable(s.shading, level, 250));
            }
    }
    // The plan of the scan start (its resampler made), with the lookups of level.
    void PlanWith(const ShadeKernels* kernels) {
        PrepareScanShading(ScanBlockReader(), gScanState.scalerCall.scaler, gScanState.shadingPlan);
        gScanState.shadingPlan.kernels = kernels;
        gScanState.shadingPlan.ready = 1;
    }
    // The raw sample v at byte b of its line, shaded one sample at a time.
    static uint8_t Shaded(uint8_t v, uint32_t b) {
        const ScanState& s = gScanState;
        const uint8_t* t = s.shading.gainTables[s.shading.whiteRef[kRefOffset + b]];
        if (t == nullptr) return v;
        int32_t x = v;
        if (s.settings.doDark != 0) x = std::max(0, x - s.shading.darkRefScaled[kRefOffset + b]);
        const int32_t offset =
            (s.params.brightness < 0 ? -s.params.brightness : s.params.brightness) / 2;
        const int32_t out = s.params.brightness >= 0 ? t[x] + offset : t[x] - offset;
        return static_cast<uint8_t>(std::clamp(out, 0, 255));
    }
    static std::vector<const ShadeKernels*> AllKernels() {
        std::vector<const ShadeKernels*> all;
        for (int level = kShadeBaseline; level < kShadeLevels; ++level)
            if (const ShadeKernels* k = ShadeKernelsFor(level)) all.push_back(k);
        return all;
    }
    void Blocks(uint16_t bpl, uint16_t linesPerBlock, uint32_t rawLines) {
        ScanState& s = gScanState;
        s.plan.bytesPerLine = bpl;
        s.plan.linesPerBlock = linesPerBlock;
        s.plan.bytesPerBlock = static_cast<uint32_t>(bpl) * linesPerBlock;
        s.plan.lastBlockIndex = static_cast<uint16_t>((rawLines - 1) / linesPerBlock);
        s.plan.lastBlockLines =
            static_cast<uint16_t>(rawLines - s.plan.lastBlockIndex * linesPerBlock);
        s.plan.blockBuffer =
            ObtainHeldBuffer(s.plan.bytesPerBlock, true, &s.plan.blockBufferHandle);
        ASSERT_NE(s.plan.blockBuffer, nullptr);
        gFake.lineBytes = bpl;
    }
};

// The ring of a host-aligned colour scan: raw line i carries the lead
// channel of document line i, the middle one of i - gap, the last of i - 2 gap.
TEST_F(ShadedLinesTest, TheRingHoldsEachSampleShadedOnce) {
    struct Case {
        uint16_t model;
        char revision;
        int32_t source; // 2 with model 1 or 2: planes
    } orders[] = {{4, '1', 0}, {4, '3', 0}, {7, '1', 0}, {3, '1', 0}, {2, '1', 2}};
    const uint32_t kPixels = 203, kLines = 23, kGap = 2;
    for (const ShadeKernels* kernels : AllKernels())
        for (White kind : {White::Uniform, White::Varying, White::Dark})
            for (const Case& c : orders) {
                StartAfresh();
                ScanState& s = gScanState;
                s.params.scanMode = KOR_MODE_COLOR;
                s.device.model = c.model;
                s.requests.getRequest.infoRevision[0] = c.revision;
                s.geometry.scanSource = c.source;
                s.geometry.lineGap = kGap;
                s.plan.ringPixels = s.plan.copyPixels = s.plan.planeRowBytes = kPixels;
                s.plan.imageLines = kLines;
                Blocks(3 * kPixels, 5, kLines + 2 * kGap);
                PlanRing();
                s.ring.ringHalfLines = 6;
                s.ring.ringBuffer = ObtainHeldBuffer(2u * s.ring.ringHalfLines * s.ring.ringStride,
                                                     true, &s.ring.ringBufferHandle);
                for (int k = 0; k < 3; ++k)
                    s.ring.channelWrite[k] = s.ring.ringBuffer + k;
                ChooseChannelOrder(c.model, c.source, static_cast<uint8_t>(c.revision),
                                   s.ring.channelOrder);
                References(kind, 37);
                PlanWith(kernels);
                const bool planar = c.source == 2;
                const uint8_t* order = s.ring.channelOrder;
                gFake.makeLine = [planar, order = std::vector<uint8_t>(order, order + 3)](
                                     uint32_t i, uint8_t* out) {
                    for (uint32_t p = 0; p < 3; ++p) {
                        const uint32_t k = order[p];
                        const int32_t doc =
                            static_cast<int32_t>(i) - static_cast<int32_t>(p * kGap);
                        for (uint32_t j = 0; j < kPixels; ++j)
                            out[planar ? k * kPixels + j : 3 * j + k] =
                                doc < 0 ? 0 : Raw(static_cast<uint32_t>(doc), 3 * j + k);
                    }
                };
                const int32_t count = 2 * kGap;
                ASSERT_GE(planar ? PrimePlanarRing(ScanBlockReader(), s.ring, count)
                                 : PrimeColorRing(ScanBlockReader(), s.ring, count),
                          0);
                for (uint32_t taken = 0; taken < kLines;) {
                    const uint32_t n = std::min<uint32_t>(s.ring.ringHalfLines, kLines - taken);
                    ASSERT_EQ(planar ? FillPlanarRing(ScanBlockReader(), s.ring, n)
                                     : FillColorRing(ScanBlockReader(), s.ring, n),
                              static_cast<int32_t>(n));
                    for (uint32_t row = taken; row < taken + n; ++row) {
                        const uint8_t* r = s.ring.ringBuffer +
                                           static_cast<size_t>(row % (2u * s.ring.ringHalfLines)) *
                                               s.ring.ringStride;
                        for (uint32_t b = 0; b < 3 * kPixels; ++b)
                            ASSERT_EQ(r[b], Shaded(Raw(row, b), b))
                                << "row " << row << " byte " << b << " model " << c.model
                                << c.revision << " white " << static_cast<int>(kind);
                    }
                    taken += n;
                }
            }
}

// Gray (and device-aligned colour) lines through the resampler: copied
// unchanged they are shaded on their way into the rows; resampled they are
// shaded in the block first. Either way the rows are those of the shaded
// lines, also across a failed read and the document's end on the feeder.
TEST_F(ShadedLinesTest, DeliveredRowsAreTheShadedLines) {
    struct Case {
        const char* name;
        bool colour;
        uint32_t outPixels; // the resampler's width; the scan's is kPixels
        int failNthRead;
        int32_t endAfterLines; // the feeder's document ends
    } cases[] = {
        {"gray copied", false, 0, 0, -1},
        {"gray copied, a read fails", false, 0, 3, -1},
        {"gray copied, the document ends", false, 0, 0, 29},
        {"gray shrunk", false, 101, 3, -1},
        {"colour copied, a read fails", true, 0, 2, -1},
        {"colour enlarged", true, 301, 0, -1},
    };
    const uint32_t kPixels = 211, kLines = 40;
    for (const ShadeKernels* kernels : AllKernels())
        for (White kind : {White::Uniform, White::Varying, White::Dark})
            for (const Case& c : cases) {
                StartAfresh();
                ScanState& s = gScanState;
                const uint32_t spp = c.colour ? 3 : 1, bpl = spp * kPixels;
                s.params.scanMode = c.colour ? KOR_MODE_COLOR : KOR_MODE_GRAY;
                s.geometry.deviceAligns = 1;
                s.geometry.scanSource = c.endAfterLines >= 0 ? 2 : 0;
                s.plan.planeRowBytes = s.plan.ringPixels = kPixels;
                s.plan.imageLines = kLines;
                s.plan.promisedLines = kLines;
                Blocks(static_cast<uint16_t>(bpl), 6, kLines);
                References(kind, -23);
                gFake.failNthRead = c.failNthRead;
                gFake.endAfterLines = c.endAfterLines;
                gFake.makeLine = [bpl](uint32_t i, uint8_t* out) {
                    for (uint32_t b = 0; b < bpl; ++b)
                        out[b] = Raw(i, b);
                };
                const uint32_t bits = c.colour ? 24 : 8;
                const uint32_t outPixels = c.outPixels != 0 ? c.outPixels : kPixels;
                ASSERT_EQ(CreateScaler(bits, bpl, kPixels, kLines, outPixels, kLines,
                                       &s.scalerCall.scaler),
                          0);
                PlanWith(kernels);
                // The expected rows: the same resampling of lines shaded sample by sample.
                const uint32_t rowBytes = s.scalerCall.scaler->dstLineBytes;
                const uint32_t got = c.endAfterLines >= 0 ? c.endAfterLines : kLines;
                std::vector<uint8_t> shaded(static_cast<size_t>(got) * bpl);
                for (uint32_t i = 0; i < got; ++i)
                    for (uint32_t b = 0; b < bpl; ++b)
                        shaded[i * bpl + b] = Shaded(Raw(i, b), b);
                ScalerState* oracle = nullptr;
                ASSERT_EQ(CreateScaler(bits, bpl, kPixels, kLines, outPixels, kLines, &oracle), 0);
                std::vector<uint8_t> want(static_cast<size_t>(kLines) * rowBytes, 0xEE);
                ScalerCall call{oracle, shaded.data(), want.data(), got, kLines, 0, 0, 0};
                ScaleLines(&call);
                const uint32_t wantRows = call.dstLinesDone;
                DestroyScaler(oracle);

                std::vector<uint8_t> image(static_cast<size_t>(kLines) * rowBytes, 0xEE);
                uint32_t rows = 0;
                int failures = 0;
                while (rows < kLines) {
                    const int32_t r =
                        DeliverLines(ScanBlockReader(), s.ring, s.scalerCall,
                                     image.data() + static_cast<size_t>(rows) * rowBytes, 7);
                    if (r < 0) {
                        ++failures;
                        ASSERT_LT(failures, 2) << c.name;
                        continue;
                    }
                    if (r == 0) break;
                    rows += static_cast<uint32_t>(r);
                }
                EXPECT_EQ(failures, c.failNthRead != 0 ? 1 : 0) << c.name;
                ASSERT_EQ(rows, wantRows) << c.name;
                ASSERT_EQ(image, want) << c.name << " white " << static_cast<int>(kind);
                EXPECT_EQ(s.progress.carryLines, 0u);
            }
}

} // namespace
