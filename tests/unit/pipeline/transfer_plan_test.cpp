// The transfer plan of the scan start, and the start itself against the
// scripted device.
#include "color_alignment.h"
#include "pipeline_fixture.h"
#include "qv70_32.h"
#include "qv70_platform_testing.h"
#include "scaler.h"
#include "scan_stages.h"
#include "transfer_plan.h"

namespace {

// One row of the plan table: the window as the device would report it, followed by the block split
// expected from it.
struct PlanCase {
    const char* name;
    int32_t mode;
    // In colour windowRows counts the rows of all three planes, so 9912 means 3304 raw lines,
    // while planeRowBytes is the row of a single plane.
    uint16_t windowRows, planeRowBytes;
    int32_t lineGap;
    uint16_t linesPerBlock;
    uint32_t bytesPerBlock;
    // The index counts from 0, so 78 means 79 blocks.
    uint16_t lastBlockIndex, lastBlockLines, imageLines;
};

class TransferPlanTest : public PipelineTest {
  protected:
    // Sets only the inputs the planning functions read in these tests and leaves the rest of the
    // scan state as it was, so a second call within a test keeps the resolutions and pixel counts
    // set before it. A raw colour line holds one row of each plane, hence three times the plane
    // row.
    void Window(int32_t mode, uint16_t windowRows, uint16_t planeRowBytes, int32_t lineGap = 0) {
        ScanState& s = gScanState;
        s.params.scanMode = mode;
        s.plan.windowRows = windowRows;
        s.plan.planeRowBytes = planeRowBytes;
        s.geometry.lineGap = lineGap;
        s.plan.bytesPerLine =
            static_cast<uint16_t>(mode == KOR_MODE_COLOR ? 3 * planeRowBytes : planeRowBytes);
    }
};

TEST_F(TransferPlanTest, WorkedPlans) {
    // Colour 300 traced: a raw line is 3 x 2550 = 7650 bytes, and 327680 bytes hold 42 whole
    // lines, or 321300 bytes. The 3304 raw lines make 78 full blocks (3276 lines) and a last one
    // of 28. The image has only 3300 lines because the colour offset costs 2 x 2 of them, yet
    // those four must still be read. In the even split, 256 lines in blocks of 128 end with a full
    // block at index 1, not an empty one at index 2.
    const PlanCase cases[] = {
        {"colour 300", KOR_MODE_COLOR, 9912, 2550, 2, 42, 321300, 78, 28, 3300},
        {"gray 150", KOR_MODE_GRAY, 3300, 2552, 0, 128, 326656, 25, 100, 3300},
        {"lineart 300", KOR_MODE_LINEART, 3300, 320, 0, 204, 65280, 16, 36, 3300},
        {"gray 100", KOR_MODE_GRAY, 300, 300, 0, 300, 90000, 0, 300, 300},
        {"small image", KOR_MODE_GRAY, 100, 100, 0, 327, 32700, 0, 100, 100},
        {"even split", KOR_MODE_GRAY, 256, 2560, 0, 128, 327680, 1, 128, 256},
    };
    for (const PlanCase& c : cases) {
        Window(c.mode, c.windowRows, c.planeRowBytes, c.lineGap);
        PlanBlocks(ChooseTransferSize(0));
        const ScanState& s = gScanState;
        EXPECT_EQ(s.plan.linesPerBlock, c.linesPerBlock) << c.name;
        EXPECT_EQ(s.plan.bytesPerBlock, c.bytesPerBlock) << c.name;
        EXPECT_EQ(s.plan.lastBlockIndex, c.lastBlockIndex) << c.name;
        EXPECT_EQ(s.plan.lastBlockLines, c.lastBlockLines) << c.name;
        EXPECT_EQ(s.plan.imageLines, c.imageLines) << c.name;
    }
}

TEST_F(TransferPlanTest, TransferSizeSettings) {
    // 3300 rows of 2552 bytes serve all the size checks below, and the last one divides by that
    // row.
    Window(KOR_MODE_GRAY, 3300, 2552);
    WriteSettings("MaxTransferLen=0\n");
    EXPECT_EQ(ChooseTransferSize(1u << 20), 1u << 20); // a sixteenth of the memory
    WriteSettings("MaxTransferLen=1000000\n");
    EXPECT_EQ(ChooseTransferSize(0), 1000000u);
    // The limit wins over the larger setting of 1000000, and halftone below brings the same 65536
    // without the flag.
    gScanState.params.limitTransfer = 1;
    EXPECT_EQ(ChooseTransferSize(0), 65536u);
    gScanState.params.limitTransfer = 0;
    gScanState.params.scanMode = KOR_MODE_HALFTONE;
    EXPECT_EQ(ChooseTransferSize(0), 65536u);
    // Below one raw line the block is one line.
    gScanState.params.scanMode = KOR_MODE_GRAY;
    WriteSettings("MaxTransferLen=1000\n");
    // 1000 / 2552 gives no whole line, so the count is raised to 1 and the block grows past the
    // size asked for. The 3300 lines then take 3300 blocks, the last at index 3299.
    PlanBlocks(ChooseTransferSize(0));
    EXPECT_EQ(gScanState.plan.linesPerBlock, 1);
    EXPECT_EQ(gScanState.plan.bytesPerBlock, 2552u);
    EXPECT_EQ(gScanState.plan.lastBlockIndex, 3299);
    EXPECT_EQ(gScanState.plan.lastBlockLines, 1);
}

TEST_F(TransferPlanTest, RefusedBlockBufferHalvesTheTransferSize) {
    Window(KOR_MODE_COLOR, 9912, 2550, 2);
    // The allocation count includes refused attempts, so the difference gives the number of sizes
    // tried.
    const uint32_t before = PlatformAllocCount();
    PlatformFailAllocAbove(50000); // 321300, 160650 and 76500 bytes are refused
    // Every halving is rounded down to whole lines of 7650 bytes again: 40960 holds 5 lines, 38250
    // bytes, the first size under the limit. The plan must follow the smaller block: 3304 raw
    // lines are 660 blocks of 5 and a last one of 4.
    ASSERT_EQ(ObtainBlockBuffer(327680), 0);
    EXPECT_EQ(PlatformAllocCount() - before, 4u);
    EXPECT_EQ(gScanState.plan.linesPerBlock, 5); // 40960 bytes aimed at
    EXPECT_EQ(gScanState.plan.bytesPerBlock, 38250u);
    EXPECT_EQ(gScanState.plan.lastBlockIndex, 660);
    EXPECT_EQ(gScanState.plan.lastBlockLines, 4);
    // Gives the block back so that the second run starts without a buffer and its null check means
    // something.
    ReleaseScanBuffers();

    // 327680, 163840, 81920, 40960, 20480, then it gives up.
    PlatformFailAllocAbove(1);
    const uint32_t start = PlatformAllocCount();
    EXPECT_EQ(ObtainBlockBuffer(327680), KOR_OUT_OF_MEMORY);
    EXPECT_EQ(PlatformAllocCount() - start, 5u);
    EXPECT_EQ(gScanState.plan.blockBuffer, nullptr);
}

TEST_F(TransferPlanTest, RingGeometry) {
    struct Case {
        uint16_t pixels;
        int32_t lineGap;
        uint16_t stride, half;
    } cases[] = {{5100, 4, 15300, 10}, {2550, 2, 7652, 8}, {1, 0, 4, 16384}, {5100, 8, 15300, 18}};
    for (const Case& c : cases) {
        gScanState.plan.ringPixels = c.pixels;
        gScanState.geometry.lineGap = c.lineGap;
        PlanRing();
        EXPECT_EQ(gScanState.ring.ringStride, c.stride) << c.pixels;
        EXPECT_EQ(gScanState.ring.ringHalfLines, c.half) << c.pixels;
    }
}

TEST_F(TransferPlanTest, StartInfoOfTheWorkedExamples) {
    ScanState& s = gScanState;
    // Colour 300 dpi, host alignment: same resolution.
    Window(KOR_MODE_COLOR, 9912, 2550, 2);
    // The window is in thousandths of an inch: 8500 at 300 dpi is 2550 pixels and 11000 is 3300
    // lines.
    s.params.xResolution = s.params.yResolution = s.geometry.hwXResolution =
        s.geometry.hwYResolution = 300;
    s.params.windowWidth = 8500;
    s.params.windowHeight = 11000;
    s.device.maxLength = 14000;
    s.plan.ringPixels = s.plan.copyPixels = 2550;
    s.geometry.outputBits = 24;
    // The ring and block plans come first, as the start info is computed from the state they fill
    // in.
    PlanRing();
    PlanBlocks(ChooseTransferSize(0));
    ScanStartInfo info{};
    ComputeStartInfo(&info);
    EXPECT_EQ(s.ring.ringHalfLines * s.ring.ringStride, 61216);
    EXPECT_EQ(info.planeRows, 9912);
    EXPECT_EQ(info.imageHeight, 3300);
    EXPECT_EQ(info.imageWidth, 2550);
    EXPECT_EQ(info.rowStride, 7652);
    EXPECT_EQ(info.rowBytes, 7650);
    EXPECT_EQ(s.plan.promisedLines, 3300);

    // Gray 150 dpi from 300: resampled.
    Window(KOR_MODE_GRAY, 3300, 2552);
    // The hardware resolution stays at 300 from the first example, so both directions are halved:
    // 2550 pixels become 1275 and 3300 lines become 1650. planeRows still reports the unscaled
    // 3300.
    s.params.xResolution = s.params.yResolution = 150;
    s.plan.ringPixels = s.plan.copyPixels = 2550;
    s.geometry.outputBits = 8;
    PlanBlocks(ChooseTransferSize(0));
    ComputeStartInfo(&info);
    EXPECT_EQ(info.planeRows, 3300);
    EXPECT_EQ(info.imageHeight, 1650);
    EXPECT_EQ(info.imageWidth, 1275);
    EXPECT_EQ(info.rowStride, 1276);
    EXPECT_EQ(info.rowBytes, 1275);
    ASSERT_TRUE(CreateScanScaler());
    const ScalerState* scaler = s.scalerCall.scaler;
    EXPECT_EQ(scaler->srcPixels, 2550u);
    EXPECT_EQ(scaler->srcLines, 3300u);
    // The source row is two bytes longer than its 2550 pixels, so the scaler must step by 2552 or
    // the lines would drift sideways.
    EXPECT_EQ(scaler->srcLineBytes, 2552u);
    EXPECT_EQ(scaler->dstPixels, 1275u);
    EXPECT_EQ(scaler->dstLines, 1650u);

    // Colour resampled (600 x 600 is never same-resolution): the colour
    // height of the geometry, cut by the bed's end.
    Window(KOR_MODE_COLOR, 3 * 8396, 5100, 4);
    s.params.xResolution = s.params.yResolution = s.geometry.hwXResolution =
        s.geometry.hwYResolution = 600;
    s.params.windowHeight = 14000;
    s.plan.ringPixels = s.plan.copyPixels = 5100;
    s.geometry.outputBits = 24;
    PlanRing();
    ComputeStartInfo(&info);
    EXPECT_FALSE(SameResolutionScan());
    // The bed length of 14000 set in the first example is 8400 lines at 600 dpi, and 8392 is 2 x 4
    // gap lines fewer. planeRows follows this height, not the 8396 rows per plane of the window.
    EXPECT_EQ(info.imageHeight, 8392);
    EXPECT_EQ(info.planeRows, 3 * 8392);
    EXPECT_EQ(info.rowStride, 15300);

    // Lineart 75 dpi: bits rounded up to bytes, rows to four bytes.
    Window(KOR_MODE_LINEART, 400, 16);
    s.params.xResolution = s.params.yResolution = 75;
    s.geometry.hwXResolution = s.geometry.hwYResolution = 100;
    s.params.windowWidth = 4000;
    s.params.windowHeight = 4000;
    s.geometry.outputBits = 1;
    // The pixel counts still hold 5100 from the colour case, so the expected width of 300 can only
    // come from the window: 4000 thousandths at 75 dpi. 300 bits need 38 bytes, padded to 40.
    ComputeStartInfo(&info);
    EXPECT_EQ(info.imageWidth, 300);
    EXPECT_EQ(info.rowBytes, 38);
    EXPECT_EQ(info.rowStride, 40);
    EXPECT_EQ(info.imageHeight, 300);
}

TEST_F(TransferPlanTest, ChannelOrders) {
    struct Case {
        uint16_t model;
        char revision;
        int32_t source;
        uint8_t lead, middle, last;
    } cases[] = {
        {4, '1', 0, 0, 2, 1}, {4, '2', 0, 0, 2, 1}, {4, '3', 0, 0, 1, 2}, {4, '4', 2, 0, 1, 2},
        {7, '1', 0, 2, 1, 0}, {1, '1', 0, 0, 1, 2}, {2, '1', 0, 0, 1, 2}, {3, '1', 0, 0, 1, 2},
        {5, '1', 2, 0, 1, 2}, {6, '1', 0, 0, 1, 2}, {1, '1', 2, 2, 1, 0}, {2, '1', 2, 2, 1, 0},
    };
    for (const Case& c : cases) {
        gScanState.device.model = c.model;
        gScanState.requests.getRequest.infoRevision[0] = c.revision;
        gScanState.geometry.scanSource = c.source;
        ChooseChannelOrder(gScanState.device.model, gScanState.geometry.scanSource,
                           static_cast<uint8_t>(gScanState.requests.getRequest.infoRevision[0]),
                           gScanState.ring.channelOrder);
        const uint8_t* o = gScanState.ring.channelOrder;
        EXPECT_EQ(o[0], c.lead) << c.model << c.revision << c.source;
        EXPECT_EQ(o[1], c.middle) << c.model << c.revision << c.source;
        EXPECT_EQ(o[2], c.last) << c.model << c.revision << c.source;
    }
}

} // namespace
