// Colour alignment against a sensor model: raw line i carries the lead
// channel of document line i, the middle one of line i - gap and the last
// one of line i - 2 x gap; the ring must hold the document's rows.
#include <algorithm>
#include <vector>

#include "color_alignment.h"
#include "delivery.h"
#include "pipeline_fixture.h"
#include "qv70_32.h"
#include "scaler.h"
#include "scan_stages.h"
#include "transfer_plan.h"

namespace {

uint8_t Doc(int32_t line, uint32_t channel, uint32_t pixel) {
    if (line < 0) return 0;
    return static_cast<uint8_t>(line * 7 + pixel * 3 + channel * 50 + 1);
}

struct Sensor {
    int32_t gap;
    uint8_t order[3]; // ring channels at the lead, middle and last places
    bool planar;
    uint32_t pixels;
};

class AlignmentTest : public PipelineTest {
  protected:
    // A colour scan of `lines` aligned lines, blocks of linesPerBlock raw
    // lines, a ring half of half rows (0: the planned half).
    void Scan(uint16_t model, char revision, int32_t source, int32_t gap, uint32_t lines,
              uint16_t linesPerBlock, uint16_t half) {
        ScanState& s = gScanState;
        s.params.scanMode = KOR_MODE_COLOR;
        s.device.model = model;
        s.requests.getRequest.infoRevision[0] = revision;
        s.geometry.scanSource = source;
        s.geometry.lineGap = gap;
        s.plan.ringPixels = s.plan.copyPixels = s.plan.planeRowBytes = kPixels;
        s.plan.bytesPerLine = 3 * kPixels;
        s.plan.windowRows = static_cast<uint16_t>(3 * (lines + 2 * gap));
        s.plan.linesPerBlock = linesPerBlock;
        s.plan.bytesPerBlock = static_cast<uint32_t>(s.plan.bytesPerLine) * linesPerBlock;
        const uint32_t raw = lines + 2 * gap;
        // Subtracting one before dividing keeps an exactly full last block from being followed by
        // an empty one: 63 raw lines in blocks of 7 give index 8 with 63 - 56 = 7 lines, and 55
        // give index 7 with 6 lines.
        s.plan.lastBlockIndex = static_cast<uint16_t>((raw - 1) / linesPerBlock);
        s.plan.lastBlockLines = static_cast<uint16_t>(raw - s.plan.lastBlockIndex * linesPerBlock);
        s.plan.imageLines = static_cast<uint16_t>(lines);
        PlanRing();
        // The override has to fall between PlanRing, which sets the half, and the ring allocation
        // below, which is sized from it.
        if (half != 0) s.ring.ringHalfLines = half;
        s.plan.blockBuffer =
            ObtainHeldBuffer(s.plan.bytesPerBlock, true, &s.plan.blockBufferHandle);
        s.ring.ringBuffer = ObtainHeldBuffer(2u * s.ring.ringHalfLines * s.ring.ringStride, true,
                                             &s.ring.ringBufferHandle);
        for (int k = 0; k < 3; ++k)
            s.ring.channelWrite[k] = s.ring.ringBuffer + k;
        ChooseChannelOrder(gScanState.device.model, gScanState.geometry.scanSource,
                           static_cast<uint8_t>(gScanState.requests.getRequest.infoRevision[0]),
                           gScanState.ring.channelOrder);
        sensor_.gap = gap;
        for (int p = 0; p < 3; ++p)
            sensor_.order[p] = s.ring.channelOrder[p];
        sensor_.planar = source == 2 && (model == 1 || model == 2);
        gFake.lineBytes = s.plan.bytesPerLine;
        // The generator is kept in the global gFake, so it captures a copy and not a reference
        // into this fixture.
        const Sensor sensor = sensor_;
        gFake.makeLine = [sensor](uint32_t i, uint8_t* out) {
            for (uint32_t p = 0; p < 3; ++p) {
                const uint32_t k = sensor.order[p];
                const int32_t docLine =
                    static_cast<int32_t>(i) - static_cast<int32_t>(p) * sensor.gap;
                for (uint32_t j = 0; j < kPixels; ++j) {
                    // Pixel 3 of channel 1 lies at byte 5 + 3 = 8 in planes and at 9 + 1 = 10 when
                    // interleaved.
                    const size_t at = sensor.planar ? k * kPixels + j : 3 * j + k;
                    out[at] = Doc(docLine, k, j);
                }
            }
        };
    }
    int32_t Prime() {
        const int32_t count = 2 * gScanState.geometry.lineGap;
        return sensor_.planar ? PrimePlanarRing(ScanBlockReader(), gScanState.ring, count)
                              : PrimeColorRing(ScanBlockReader(), gScanState.ring, count);
    }
    int32_t Fill(int32_t n) {
        return sensor_.planar ? FillPlanarRing(ScanBlockReader(), gScanState.ring, n)
                              : FillColorRing(ScanBlockReader(), gScanState.ring, n);
    }
    // Ring row `row` (counted over the scan) holds document line `row`.
    void ExpectRow(uint32_t row) {
        // Rows wrap over both halves, so with a half of 6 row 13 lies in slot 1. A row must be
        // checked before a later fill reuses its slot.
        const ScanState& s = gScanState;
        const uint8_t* r =
            s.ring.ringBuffer +
            static_cast<size_t>(row % (2u * s.ring.ringHalfLines)) * s.ring.ringStride;
        for (uint32_t j = 0; j < kPixels; ++j)
            for (uint32_t k = 0; k < 3; ++k)
                ASSERT_EQ(r[3 * j + k], Doc(static_cast<int32_t>(row), k, j))
                    << "row " << row << " pixel " << j << " channel " << k;
        for (uint32_t b = 3 * kPixels; b < s.ring.ringStride; ++b)
            ASSERT_EQ(r[b], 0) << "padding";
    }

    static constexpr uint32_t kPixels = 5;
    Sensor sensor_{};
};

// Five pixels need 15 bytes and get a stride of 16, while 5100 x 3 = 15300 is already a multiple
// of four and stays. The narrow half is 65536 / 16 = 4096 rows; the wide one is expected to hold
// 10.
TEST_F(AlignmentTest, RingGeometryFromThePlan) {
    Scan(4, '3', 0, 4, 40, 10, 0);
    EXPECT_EQ(gScanState.ring.ringStride, 16);
    EXPECT_EQ(gScanState.ring.ringHalfLines, 4096);
    gScanState.plan.ringPixels = 5100;
    PlanRing();
    EXPECT_EQ(gScanState.ring.ringStride, 15300);
    EXPECT_EQ(gScanState.ring.ringHalfLines, 10);
}

TEST_F(AlignmentTest, PrimingCounts) {
    struct Case {
        uint16_t model;
        char revision;
        int32_t source;
    } cases[] = {{4, '1', 0}, {4, '3', 0}, {7, '1', 0}, {3, '1', 0}, {2, '1', 2}};
    for (const Case& c : cases) {
        // The state holds the buffer handles, so the buffers are released before it is reset.
        ReleaseScanBuffers();
        ResetScanState();
        ResetFake();
        Scan(c.model, c.revision, c.source, 3, 20, 4, 0);
        ASSERT_GE(Prime(), 0);
        const uint8_t* o = gScanState.ring.channelOrder;
        EXPECT_EQ(gScanState.ring.channelLines[o[0]], 6) << c.model << c.revision;
        EXPECT_EQ(gScanState.ring.channelLines[o[1]], 3) << c.model << c.revision;
        EXPECT_EQ(gScanState.ring.channelLines[o[2]], 0) << c.model << c.revision;
        EXPECT_EQ(gScanState.ring.channelRow[o[0]], 6);
        EXPECT_EQ(gFake.linesSent, 8u); // two blocks of four: the 2 x 3 lines sit in them
        // Six lines are four from the first block and two from the second; the other two wait for
        // the first fill.
        EXPECT_EQ(gScanState.progress.blockLinesUsed, 2);
    }
}

TEST_F(AlignmentTest, EveryOrderAndGapGivesTheDocumentRows) {
    struct Case {
        uint16_t model;
        char revision;
        int32_t source, gap;
    } cases[] = {
        {4, '1', 0, 2}, {4, '3', 0, 4}, {7, '1', 0, 4}, {7, '1', 0, 8}, {1, '1', 0, 2},
        {3, '1', 0, 4}, {5, '1', 0, 0}, {1, '1', 2, 2}, {2, '1', 2, 4},
    };
    for (const Case& c : cases) {
        ReleaseScanBuffers();
        ResetScanState();
        ResetFake();
        const uint32_t lines = 47;
        // The half grows with the gap: gaps 0, 2, 4 and 8 give 2, 6, 10 and 18 rows. Blocks of 7
        // lines keep block ends out of step with the ends of the halves, so fills start and stop
        // inside blocks.
        Scan(c.model, c.revision, c.source, c.gap, lines, 7, static_cast<uint16_t>(2 * c.gap + 2));
        ASSERT_GE(Prime(), 0);
        const uint32_t half = gScanState.ring.ringHalfLines;
        uint32_t taken = 0;
        while (taken < lines) {
            const uint32_t n = std::min(half, lines - taken);
            ASSERT_EQ(Fill(static_cast<int32_t>(n)), static_cast<int32_t>(n));
            for (uint32_t r = taken; r < taken + n; ++r) {
                ExpectRow(r);
                // A failed ASSERT in ExpectRow returns only from ExpectRow, so the loop has to ask
                // for it and leave by itself.
                if (HasFatalFailure()) {
                    ADD_FAILURE() << "model " << c.model << c.revision << " source " << c.source
                                  << " gap " << c.gap;
                    return;
                }
            }
            taken += n;
        }
        // Every raw line was used, none more asked for.
        EXPECT_EQ(gFake.linesSent, lines + 2 * c.gap);
        EXPECT_EQ(gScanState.ring.channelLines[gScanState.ring.channelOrder[2]],
                  static_cast<int32_t>(lines));
        // The last 2 x gap raw lines still carry lead samples from beyond the image; the lead
        // count must stop at the image's lines all the same.
        EXPECT_EQ(gScanState.ring.channelLines[gScanState.ring.channelOrder[0]],
                  static_cast<int32_t>(lines));
    }
}

// Delivery of a host-aligned colour scan through an equal-size resampler,
// with a read failing in the middle of a ring batch.
TEST_F(AlignmentTest, FailedReadInABatchIsResumedWithoutShiftingRows) {
    const uint32_t lines = 40;
    Scan(7, '1', 0, 2, lines, 3, 6);
    ScanState& s = gScanState;
    s.geometry.outputBits = 24;
    s.plan.promisedLines = lines;
    ASSERT_EQ(
        CreateScaler(24, s.ring.ringStride, kPixels, lines, kPixels, lines, &s.scalerCall.scaler),
        0);
    ASSERT_NE(s.scalerCall.scaler, nullptr);
    ASSERT_EQ(Prime(), 0);
    // The fake counts reads from its reset, so those of Prime are included. With one request per
    // block of three lines, priming takes reads 1 and 2, read 3 succeeds, and read 4 fails with
    // part of the six-row batch already aligned.
    gFake.failNthRead = 4;
    std::vector<uint8_t> image(static_cast<size_t>(lines) * s.ring.ringStride);
    uint8_t* out = image.data();
    EXPECT_EQ(DeliverLines(ScanBlockReader(), gScanState.ring, gScanState.scalerCall, out, 10), -1);
    EXPECT_EQ(s.progress.linesDelivered, 0);
    // The retry passes the same output pointer, since the failed call delivered nothing; the fault
    // hits one read number only and does not recur.
    EXPECT_EQ(DeliverLines(ScanBlockReader(), gScanState.ring, gScanState.scalerCall, out, 10), 10);
    out += 10 * s.ring.ringStride;
    // Asking past the end gets what is left, and then nothing.
    EXPECT_EQ(DeliverLines(ScanBlockReader(), gScanState.ring, gScanState.scalerCall, out, 100),
              30);
    EXPECT_EQ(DeliverLines(ScanBlockReader(), gScanState.ring, gScanState.scalerCall, out, 5), 0);
    // 40 lines plus 2 x 2 for the gap: the failed read moved no data and is not counted.
    EXPECT_EQ(gFake.linesSent, lines + 4);
    for (uint32_t r = 0; r < lines; ++r)
        for (uint32_t j = 0; j < kPixels; ++j)
            for (uint32_t k = 0; k < 3; ++k)
                ASSERT_EQ(image[r * s.ring.ringStride + 3 * j + k], Doc(r, k, j)) << r << " " << j;
}

} // namespace
