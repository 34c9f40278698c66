// The block reader: piece sizes, the image end, failures and retries.
#include <vector>

#include "block_reader.h"
#include "delivery.h"
#include "pipeline_fixture.h"
#include "qv70_32.h"
#include "scaler.h"
#include "scan_stages.h"
#include "shading.h"

namespace {

// Drives ReadBlock on a hand-made plan against the fake device, which logs each request in
// gFake.reads. The plan and the reading position both live in the global gScanState, so a test
// changes them there between calls.
class BlockReaderTest : public PipelineTest {
  protected:
    // A gray scan of raw lines of bpl bytes, blocks of linesPerBlock lines.
    void Plan(uint16_t bpl, uint16_t linesPerBlock, uint32_t rawLines, int32_t source = 0) {
        ScanState& s = gScanState;
        s.params.scanMode = KOR_MODE_GRAY;
        s.geometry.scanSource = source;
        s.plan.bytesPerLine = bpl;
        s.plan.planeRowBytes = bpl;
        s.plan.linesPerBlock = linesPerBlock;
        s.plan.bytesPerBlock = static_cast<uint32_t>(bpl) * linesPerBlock;
        // The last index is counted from rawLines - 1 so that an exact multiple gets no empty
        // block at the end: 80 lines in blocks of 40 give index 1 with 40 lines, and 90 lines give
        // index 2 with 10. rawLines must be at least 1, as the subtraction is unsigned.
        s.plan.lastBlockIndex = static_cast<uint16_t>((rawLines - 1) / linesPerBlock);
        s.plan.lastBlockLines =
            static_cast<uint16_t>(rawLines - s.plan.lastBlockIndex * linesPerBlock);
        s.plan.imageLines = static_cast<uint16_t>(rawLines);
        s.plan.blockBuffer =
            ObtainHeldBuffer(s.plan.bytesPerBlock, true, &s.plan.blockBufferHandle);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_NE(s.plan.blockBuffer, nullptr);
        gFake.lineBytes = bpl;
        // Each line is filled with its own number, so a byte in the buffer tells which line landed
        // there. Numbers repeat after 256 lines.
        gFake.makeLine = [bpl](uint32_t line, uint8_t* out) {
            std::memset(out, static_cast<int>(line & 0xFF), bpl);
        };
    }
    std::vector<uint16_t> PieceLines() {
        std::vector<uint16_t> lines;
        for (const FakeRead& r : gFake.reads)
            lines.push_back(r.lines);
        return lines;
    }
    // The first byte of line i of the loaded block, counted from the block's start and not from
    // the image's.
    uint8_t LineValue(uint32_t i) {
        return gScanState.plan.blockBuffer[static_cast<size_t>(i) * gScanState.plan.bytesPerLine];
    }
};

TEST_F(BlockReaderTest, PiecesNeverExceed64KiB) {
    // A piece holds as many whole lines as fit in 65536 bytes. At 15300 bytes four lines make
    // 61200 and a fifth would make 76500, so ten lines are read as 4, 4 and 2.
    struct Case {
        uint16_t bpl, linesPerBlock;
        std::vector<uint16_t> pieces;
        std::vector<uint32_t> bytes;
    } cases[] = {
        {4096, 16, {16}, {65536}}, // exactly 64 KiB: one full piece
        {15300, 10, {4, 4, 2}, {61200, 61200, 30600}},
        {2550, 25, {25}, {63750}}, // below 64 KiB: one request
        {15300, 1, {1}, {15300}},
    };
    for (const Case& c : cases) {
        ResetFake();
        // Plan keeps the buffer's handle in gScanState, so the buffers are released before the
        // reset clears that state.
        ReleaseScanBuffers();
        ResetScanState();
        Plan(c.bpl, c.linesPerBlock, 3 * c.linesPerBlock);
        ASSERT_EQ(ReadBlock(ScanBlockReader()), 0);
        EXPECT_EQ(PieceLines(), c.pieces) << c.bpl;
        // The second bound keeps the loop inside the log when fewer requests were made than
        // expected.
        for (size_t i = 0; i < c.bytes.size() && i < gFake.reads.size(); ++i)
            EXPECT_EQ(gFake.reads[i].bytes, c.bytes[i]);
        EXPECT_EQ(gScanState.progress.blockLine, gScanState.plan.blockBuffer);
        EXPECT_EQ(gScanState.progress.blockLines, c.linesPerBlock);
        // The index already names the next block to read.
        EXPECT_EQ(gScanState.progress.blockIndex, 1);
        // Pieces lie one behind the other.
        EXPECT_EQ(LineValue(c.linesPerBlock - 1), c.linesPerBlock - 1);
    }
}

TEST_F(BlockReaderTest, LoadedBlockIsNotReadAgainAndTheLastBlockIsShort) {
    Plan(100, 40, 90);
    ASSERT_EQ(ReadBlock(ScanBlockReader()), 0);
    // A blockLine that is not null means the block is still in use, so this call succeeds without
    // asking the device.
    ASSERT_EQ(ReadBlock(ScanBlockReader()), 0);
    EXPECT_EQ(gFake.reads.size(), 1u);
    for (int b = 0; b < 2; ++b) {
        // Clearing blockLine marks the block as used up, which is what lets the next call read on.
        gScanState.progress.blockLine = nullptr;
        ASSERT_EQ(ReadBlock(ScanBlockReader()), 0);
    }
    EXPECT_EQ(PieceLines(), (std::vector<uint16_t>{40, 40, 10}));
    EXPECT_EQ(gScanState.progress.blockLines, 10);
    EXPECT_EQ(LineValue(9), 89);
    // Past the last block nothing is asked of the device.
    gScanState.progress.blockLine = nullptr;
    // The status is 0 at the end of the image too. A caller recognises the end by the null
    // blockLine, not by an error.
    EXPECT_EQ(ReadBlock(ScanBlockReader()), 0);
    EXPECT_EQ(gScanState.progress.blockLine, nullptr);
    EXPECT_EQ(gScanState.progress.blockLines, 0);
    EXPECT_EQ(gFake.reads.size(), 3u);
}

TEST_F(BlockReaderTest, FailedPieceIsAskedAgainByTheNextCall) {
    Plan(15300, 10, 20);
    gFake.failNthRead = 3;
    gFake.failStatus = static_cast<int32_t>(0x81000000u);
    // The device's status comes back unchanged, and the block is not offered while it is
    // incomplete.
    EXPECT_EQ(ReadBlock(ScanBlockReader()), static_cast<int32_t>(0x81000000u));
    EXPECT_EQ(gScanState.progress.blockLine, nullptr);
    EXPECT_EQ(gFake.reads.size(), 3u);
    // The pieces already read stay; the block goes on with the failed one.
    ASSERT_EQ(ReadBlock(ScanBlockReader()), 0);
    EXPECT_EQ(PieceLines(), (std::vector<uint16_t>{4, 4, 2, 2}));
    // Only the failed piece is asked for again. The index moves on once the block is whole, so the
    // retry neither skips nor repeats a line.
    EXPECT_EQ(gFake.reads[3].firstLine, 8u);
    EXPECT_EQ(gScanState.progress.blockIndex, 1);
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(LineValue(i), i);
    gScanState.progress.blockLine = nullptr;
    ASSERT_EQ(ReadBlock(ScanBlockReader()), 0);
    EXPECT_EQ(LineValue(0), 10);
}

TEST_F(BlockReaderTest, EndOfDocumentInAPieceEndsTheImage) {
    Plan(15300, 10, 30, 2);
    // The first block takes 10 lines and the next piece 4, so the piece after that asks for 4 and
    // gets 2.
    gFake.endAfterLines = 16; // the second block ends in its second piece
    ASSERT_EQ(ReadBlock(ScanBlockReader()), 0);
    gScanState.progress.blockLine = nullptr;
    ASSERT_EQ(ReadBlock(ScanBlockReader()), 0);
    EXPECT_EQ(PieceLines(), (std::vector<uint16_t>{4, 4, 2, 4, 4}));
    EXPECT_EQ(gScanState.progress.endOfData, 1);
    EXPECT_EQ(gScanState.progress.blockLines, 6);
    // The plan itself is cut down, from three blocks to two and from 30 lines to 16. Later calls
    // then stop at the new end without a special case.
    EXPECT_EQ(gScanState.plan.lastBlockLines, 6);
    EXPECT_EQ(gScanState.plan.lastBlockIndex, 1);
    EXPECT_EQ(gScanState.plan.imageLines, 16);
    EXPECT_EQ(LineValue(5), 15);
    // Nothing more is read.
    gScanState.progress.blockLine = nullptr;
    EXPECT_EQ(ReadBlock(ScanBlockReader()), 0);
    EXPECT_EQ(gFake.reads.size(), 5u);
}

TEST_F(BlockReaderTest, FlatbedScansIgnoreAnEndReply) {
    Plan(100, 40, 80, 0);
    // The fake would report the end after 10 lines, but with source 0 the block keeps its full 40
    // lines and endOfData stays clear.
    gFake.endAfterLines = 10;
    ASSERT_EQ(ReadBlock(ScanBlockReader()), 0);
    EXPECT_EQ(gScanState.progress.endOfData, 0);
    EXPECT_EQ(gScanState.progress.blockLines, 40);
}

TEST_F(BlockReaderTest, ColourImageEndCountsAlignedLines) {
    Plan(300, 50, 100, 2);
    // Set after Plan, which makes every scan gray.
    gScanState.params.scanMode = KOR_MODE_COLOR;
    gScanState.geometry.lineGap = 2;
    gFake.endAfterLines = 30;
    ASSERT_EQ(ReadBlock(ScanBlockReader()), 0);
    EXPECT_EQ(gScanState.progress.endOfData, 1);
    EXPECT_EQ(gScanState.progress.blockLines, 30);
    // The colours of one image line lie up to two gaps of 2 lines apart, so the last 4 of the 30
    // raw lines have no complete partner: 30 - 4 = 26. blockLines goes on counting raw lines.
    EXPECT_EQ(gScanState.plan.imageLines, 26);
}

TEST_F(BlockReaderTest, BlocksAreShadedWhenShadingIsOn) {
    Plan(8, 4, 8);
    HoldReferences(false);
    gScanState.settings.shadingTop = 255;
    std::memset(gScanState.shading.whiteRef, 0, 15300);
    // The reference for the first column stands at position 2, matching the refOffset set below.
    // With any other offset some columns would meet the zeros around it.
    std::memset(gScanState.shading.whiteRef + 2, 200, 8);
    gScanState.geometry.refOffset = 2;
    ASSERT_TRUE(EnsureGainTable(gScanState.shading, 200, gScanState.settings.shadingTop));
    gFake.makeLine = [](uint32_t, uint8_t* out) { std::memset(out, 100, 8); };
    ASSERT_EQ(ReadBlock(ScanBlockReader()), 0);
    // A raw value of 100 against a white of 200 is scaled to the top of 255: 100 * 255 / 200 =
    // 127.5, rounded up to 128.
    EXPECT_EQ(LineValue(3), 128);
    // Lineart is never shaded.
    gScanState.params.scanMode = KOR_MODE_LINEART;
    // Without this the shaded block would still count as loaded, and the mode change would have
    // nothing new to act on.
    gScanState.progress.blockLine = nullptr;
    ASSERT_EQ(ReadBlock(ScanBlockReader()), 0);
    EXPECT_EQ(LineValue(0), 100);
}

} // namespace

namespace {

// Delivery of a gray scan through an equal-size resampler when a read fails
// after the call has written rows: the failure is reported and the rows come
// with the next call.
TEST_F(BlockReaderTest, RowsWrittenBeforeAFailedReadComeWithTheNextCall) {
    Plan(8, 4, 20);
    ScanState& s = gScanState;
    s.plan.promisedLines = 20;
    ASSERT_EQ(CreateScaler(8, 8, 8, 20, 8, 20, &s.scalerCall.scaler), 0);
    ASSERT_NE(s.scalerCall.scaler, nullptr);
    // Two blocks of 4 lines arrive and the third read fails, so 8 of the 10 requested rows are
    // already done by then.
    gFake.failNthRead = 3;
    // The fill value 0xEE lies outside the row numbers 0 to 19, so a row that was never written
    // shows up in the final check.
    std::vector<uint8_t> image(20 * 8, 0xEE);
    EXPECT_EQ(
        DeliverLines(ScanBlockReader(), gScanState.ring, gScanState.scalerCall, image.data(), 10),
        -1);
    // The 8 finished rows do not count as delivered, because the caller was told of a failure. It
    // therefore passes the same start address again.
    EXPECT_EQ(s.progress.linesDelivered, 0);
    EXPECT_EQ(
        DeliverLines(ScanBlockReader(), gScanState.ring, gScanState.scalerCall, image.data(), 10),
        10);
    EXPECT_EQ(DeliverLines(ScanBlockReader(), gScanState.ring, gScanState.scalerCall,
                           image.data() + 80, 10),
              10);
    // The last byte of each row is checked, so a row cut short would be noticed as well as one
    // lost or doubled.
    for (uint32_t r = 0; r < 20; ++r)
        EXPECT_EQ(image[r * 8 + 7], r) << r;
    // Each line left the device once: the 8 rows were kept over the failure and not scanned again,
    // and none are still waiting at the end.
    EXPECT_EQ(gFake.linesSent, 20u);
    EXPECT_EQ(s.progress.carryLines, 0u);
}

} // namespace
