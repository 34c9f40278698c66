// The halftone and gamma download buffers, byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "request_builders.h"
#include "scan_state.h"

namespace {

// Resets the shared state, stores the size and pattern where FillHalftone reads them, and hands
// back the filled record. The record is zeroed first, so bytes the fill leaves alone read as 0.
// The vector's own length sets how much is copied, so it must fit halftoneCopy whatever n says.
HalftoneBuffer FillPattern(int32_t n, const std::vector<uint8_t>& pattern) {
    ResetScanState();
    gScanState.params.halftoneSize = n;
    std::memcpy(gScanState.params.halftoneCopy, pattern.data(), pattern.size());
    HalftoneBuffer h;
    std::memset(&h, 0, sizeof(h));
    FillHalftone(&h);
    return h;
}

TEST(HalftoneFill, TwoByTwoIsTiledThreeTimesEachWay) {
    const HalftoneBuffer h = FillPattern(2, {1, 2, 3, 4});
    EXPECT_EQ(h.typeCode, 0);
    EXPECT_EQ(h.patternInfo, 0x11);
    for (uint8_t b : h.reserved2)
        EXPECT_EQ(b, 0);
    const uint8_t rows[2][6] = {{1, 2, 1, 2, 1, 2}, {3, 4, 3, 4, 3, 4}};
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(h.pattern[i], rows[(i / 6) % 2][i % 6]) << i;
    for (int i = 36; i < 256; ++i)
        ASSERT_EQ(h.pattern[i], 0) << i;
}

// Each size tiles its own rows; 5 x 5 fills 225 of the 256 bytes.
TEST(HalftoneFill, EverySizeTilesRowAfterRow) {
    for (int32_t n = 1; n <= 5; ++n) {
        std::vector<uint8_t> pattern(static_cast<size_t>(n * n));
        for (size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<uint8_t>(10 + i);
        const HalftoneBuffer h = FillPattern(n, pattern);
        // Multiplying by 17 puts n - 1 into both hex digits: 2 gives 0x11 and 5 gives 0x44.
        EXPECT_EQ(h.patternInfo, 17 * (n - 1)) << n;
        const int side = 3 * n;
        for (int i = 0; i < 256; ++i) {
            // For n = 3 the side is 9, so byte 40 is row 4, column 4. Both reduce to 1 modulo 3,
            // which picks pattern[1 * 3 + 1], the value 14.
            const uint8_t want =
                i < side * side ? pattern[static_cast<size_t>((i / side) % n * n + (i % side) % n)]
                                : 0;
            ASSERT_EQ(h.pattern[i], want) << "n " << n << " byte " << i;
        }
    }
}

// A size that cannot fit never writes past the pattern.
TEST(HalftoneFill, OversizeSendsNoPattern) {
    // Tiled three times each way, 6 x 6 would need 18 * 18 = 324 bytes, more than the 256 there
    // are.
    const HalftoneBuffer h = FillPattern(6, std::vector<uint8_t>(36, 7));
    for (uint8_t b : h.pattern)
        ASSERT_EQ(b, 0);
}

TEST(GammaFill, TypeCodeAndTable) {
    ResetScanState();
    gScanState.params.gammaCode = 12;
    for (int i = 0; i < 4096; ++i)
        gScanState.params.gammaCopy[i] = static_cast<uint8_t>(i * 7);
    GammaBuffer g;
    // Filled with a non-zero byte so that the tableInfo of 0 below must have been written by
    // FillGamma.
    std::memset(&g, 0xEE, sizeof(g));
    FillGamma(&g);
    EXPECT_EQ(g.typeCode, 12);
    EXPECT_EQ(g.tableInfo, 0);
    EXPECT_EQ(std::memcmp(g.table, gScanState.params.gammaCopy, 4096), 0);
}

} // namespace
