// The stages work on the parts they are handed: a block read and a delivery
// over records of the test's own, with a scripted line source, leave the
// module's scan state as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "delivery.h"
#include "qv70_32.h"
#include "scaler.h"
#include "scan_state.h"

namespace {

struct Source {
    std::vector<uint16_t> pieces; // lines of each read
    ReadRequest reply{};
    uint32_t nextLine = 0;
};
Source gSource;

int32_t ReadLines(uint8_t* dst, uint16_t lines, uint32_t bytes) {
    gSource.pieces.push_back(lines);
    const uint32_t bpl = bytes / lines;
    for (uint16_t i = 0; i < lines; ++i)
        std::memset(dst + static_cast<size_t>(i) * bpl, static_cast<int>(gSource.nextLine++), bpl);
    gSource.reply.lines = lines;
    gSource.reply.bytes = bytes;
    return 0;
}

TEST(StageParts, DeliveryReadsAndScalesFromTheRecordsItIsGiven) {
    ResetScanState();
    std::vector<uint8_t> before(sizeof(ScanState));
    std::memcpy(before.data(), &gScanState, sizeof(ScanState));
    gSource = {};

    // A gray scan of 6 raw lines of 4 bytes, blocks of 4 lines, halved in
    // both directions.
    ScanParameters params{};
    params.scanMode = KOR_MODE_GRAY;
    ScanGeometry geometry{};
    DeviceLimits device{};
    ShadingReferences refs{};
    TransferPlan plan{};
    plan.bytesPerLine = plan.planeRowBytes = 4;
    plan.linesPerBlock = 4;
    plan.bytesPerBlock = 16;
    plan.lastBlockIndex = 1;
    plan.lastBlockLines = 2;
    plan.imageLines = 6;
    plan.promisedLines = 3;
    std::vector<uint8_t> block(plan.bytesPerBlock);
    plan.blockBuffer = block.data();
    ScanProgress progress{};
    AlignmentRing ring{};

    BlockReader reader{};
    reader.params = &params;
    reader.geometry = &geometry;
    reader.device = &device;
    reader.shading.refs = &refs;
    reader.source.read = ReadLines;
    reader.source.reply = &gSource.reply;
    reader.plan = &plan;
    reader.progress = &progress;

    ScalerCall call{};
    ASSERT_EQ(CreateScaler(8, 4, 4, 6, 2, 3, &call.scaler), 0);
    std::vector<uint8_t> out(3 * call.scaler->dstLineBytes, 0xEE);
    EXPECT_EQ(DeliverLines(reader, ring, call, out.data(), 10), 3);
    DestroyScaler(call.scaler);

    // Lines 0, 3 and 5 of the six (the last row ends on the last line), two
    // pixels each, in rows of 4 bytes whose padding is left alone.
    const std::vector<uint8_t> expected = {0, 0, 0xEE, 0xEE, 3, 3, 0xEE, 0xEE, 5, 5, 0xEE, 0xEE};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(gSource.pieces, (std::vector<uint16_t>{4, 2}));
    EXPECT_EQ(progress.linesDelivered, 3);
    EXPECT_EQ(progress.blockIndex, 2);
    EXPECT_EQ(std::memcmp(before.data(), &gScanState, sizeof(ScanState)), 0);
}

} // namespace
