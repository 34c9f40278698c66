// Hardware resolutions, colour row offset and the alignment decision of
// KOR_SCAN_GetInfo, as left in ScanState.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "qv70_32.h"
#include "scan_state.h"

namespace {

// Puts a colour scan on a known device into the shared state; Info then sets the resolutions, runs
// KOR_SCAN_GetInfo and leaves its results in gScanState.geometry for the tests. State carries over
// between Info calls within a test, and several tests depend on that.
class Geometry : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScanState();
        ScanState& s = gScanState;
        s.device.model = 2;
        s.device.lineGap600 = 4;
        s.device.lineGap1200 = 8;
        s.device.maxWidth = 8500;
        s.device.maxLength = 14000;
        s.params.scanMode = KOR_MODE_COLOR;
        // Window sizes are in thousandths of an inch: 8500 at 100 dpi makes 850 pixels.
        s.params.windowWidth = 8500;
        s.params.windowHeight = 11000;
    }
    ScanInfo Info(int32_t x, int32_t y) {
        gScanState.params.xResolution = x;
        gScanState.params.yResolution = y;
        ScanInfo info{};
        EXPECT_EQ(KOR_SCAN_GetInfo(0, &info), 0);
        return info;
    }
};

// A requested resolution and the hardware values it must lead to. Requests are raised to a
// hardware step, 51 to 100 and 301 to 600, and zero or negative ones to 50. Horizontally the
// hardware stops at 600, vertically it goes on to 1200. The gap shrinks with the vertical step and
// is rounded down: 4 x 300 / 600 is 2, while 4 x 100 / 600 is 0.
struct ResolutionCase {
    int32_t x, y;
    int32_t hwX, hwY, lineGap;
};

class Resolutions : public Geometry, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(Resolutions, HardwareResolutionAndLineGap) {
    const ResolutionCase& c = GetParam();
    Info(c.x, c.y);
    EXPECT_EQ(gScanState.geometry.hwXResolution, c.hwX) << c.x << " x " << c.y;
    EXPECT_EQ(gScanState.geometry.hwYResolution, c.hwY) << c.x << " x " << c.y;
    EXPECT_EQ(gScanState.geometry.lineGap, c.lineGap) << c.x << " x " << c.y;
}

// lineGap600 4, lineGap1200 8. The offset follows the vertical hardware
// resolution; a horizontal request above 600 takes the 1200 figure.
INSTANTIATE_TEST_SUITE_P(
    Table, Resolutions,
    ::testing::Values(ResolutionCase{301, 300, 600, 300, 2}, ResolutionCase{300, 300, 300, 300, 2},
                      ResolutionCase{51, 51, 100, 100, 0}, ResolutionCase{50, 50, 50, 50, 0},
                      ResolutionCase{25, 25, 50, 50, 0}, ResolutionCase{0, 0, 50, 50, 0},
                      ResolutionCase{-7, -7, 50, 50, 0}, ResolutionCase{600, 600, 600, 600, 4},
                      ResolutionCase{600, 601, 600, 1200, 8}, ResolutionCase{300, 600, 300, 600, 4},
                      ResolutionCase{601, 300, 600, 300, 2},
                      ResolutionCase{601, 1200, 600, 1200, 8},
                      ResolutionCase{1200, 1200, 600, 1200, 8},
                      ResolutionCase{100, 301, 100, 600, 4},
                      ResolutionCase{65535, 65535, 600, 1200, 8}));

TEST_F(Geometry, LineGap1200BranchScalesByVerticalResolution) {
    // With the fixture's 4 and 8, both figures give 2 at 300 rows, so the table above cannot tell
    // which was used. With 16 they differ: 4 from lineGap1200, 2 from lineGap600.
    gScanState.device.lineGap1200 = 16;
    Info(601, 300);
    EXPECT_EQ(gScanState.geometry.lineGap, 4); // 16 x 300 / 1200
}

TEST_F(Geometry, DeviceAlignsFollowsRowLengthAndModel) {
    gScanState.params.windowWidth = 8500;
    Info(100, 100); // 850 pixels, 2550-byte rows against a limit of 3120
    EXPECT_EQ(gScanState.geometry.deviceAligns, 1);
    gScanState.device.lineGap600 = 8; // limit 2427
    Info(100, 100);
    EXPECT_EQ(gScanState.geometry.deviceAligns, 0);
    // The gap goes back to 4 first, so that the model is the only difference from the call that
    // gave 1.
    gScanState.device.lineGap600 = 4;
    gScanState.device.model = 7;
    Info(100, 100);
    EXPECT_EQ(gScanState.geometry.deviceAligns, 0);
    gScanState.device.model = 2;
    // The width that fitted at 100 dpi now makes 2550 pixels, or 7650 bytes a row.
    Info(300, 300);
    EXPECT_EQ(gScanState.geometry.deviceAligns, 0);
    gScanState.params.windowWidth = 1000; // 300 pixels, 900 bytes
    Info(300, 300);
    EXPECT_EQ(gScanState.geometry.deviceAligns, 1);
}

TEST_F(Geometry, GrayLeavesTheColourDecision) {
    Info(100, 100);
    ASSERT_EQ(gScanState.geometry.deviceAligns, 1);
    gScanState.params.scanMode = KOR_MODE_GRAY;
    gScanState.params.windowWidth = 8500;
    // In colour, this width and gap gave 0 at 100 dpi in the test above. A 1 after the gray call
    // is therefore the decision left by the colour call, not a new one.
    gScanState.device.lineGap600 = 8;
    Info(600, 600);
    EXPECT_EQ(gScanState.geometry.deviceAligns, 1);
    EXPECT_EQ(gScanState.geometry.outputBits, 8);
}

TEST_F(Geometry, SourceByte) {
    ScanInfo info{};
    KOR_SCAN_GetInfo(0x100, &info); // only the low 8 bits count
    EXPECT_EQ(gScanState.geometry.sourceByte, 0);
    EXPECT_EQ(gScanState.geometry.scanSource, 0);
    KOR_SCAN_GetInfo(0x1FF, &info);
    EXPECT_EQ(gScanState.geometry.sourceByte, 0xFF);
    EXPECT_EQ(gScanState.geometry.scanSource, 2);
}

// A module that was never given parameters or capabilities still answers.
TEST_F(Geometry, ZeroStateGivesAnEmptyImage) {
    // Drops what SetUp stored, so resolutions, window and device limits are all zero. The 0xCC
    // fill below shows that the zeros in the record were written by the call.
    ResetScanState();
    ScanInfo info;
    std::memset(&info, 0xCC, sizeof(info));
    EXPECT_EQ(KOR_SCAN_GetInfo(0, &info), 0);
    // The unary plus passes a temporary copy, since EXPECT_EQ binds its arguments by reference and
    // a packed member cannot be bound that way.
    EXPECT_EQ(+info.imageHeight, 0);
    EXPECT_EQ(+info.imageWidth, 0);
    EXPECT_EQ(+info.rowStride, 0);
    gScanState.params.scanMode = KOR_MODE_COLOR;
    EXPECT_EQ(KOR_SCAN_GetInfo(0, &info), 0);
    EXPECT_EQ(+info.imageHeight, 0);
    EXPECT_EQ(+info.planeRows, 0);
}

// Extreme stored values stay within 32 bits.
TEST_F(Geometry, ExtremeValuesDoNotOverflow) {
    // INT32_MAX times 65535 is about 1.4e14, far beyond 32 bits. A product that wrapped could come
    // out negative, which is what the sign checks look for.
    gScanState.params.windowWidth = INT32_MAX;
    gScanState.params.windowHeight = INT32_MAX;
    gScanState.device.maxLength = INT32_MAX;
    ScanInfo info = Info(65535, 65535);
    EXPECT_GE(+info.imageHeight, 0);
    EXPECT_GE(+info.imageWidth, 0);
    gScanState.params.scanMode = KOR_MODE_GRAY;
    info = Info(65535, 65535);
    EXPECT_GE(+info.imageHeight, 0);
}

TEST_F(Geometry, NullRecordIsRefusedAndChangesNothing) {
    Info(300, 300);
    ScanState before;
    std::memcpy(&before, &gScanState, sizeof(before));
    // The new resolution and source 1 would turn hwYResolution from 300 to 600 and sourceByte from
    // 0 to 1 if the refused call did any work.
    gScanState.params.yResolution = 600;
    EXPECT_EQ(KOR_SCAN_GetInfo(1, nullptr), KOR_REFUSED);
    EXPECT_EQ(gScanState.lastError, KOR_ERR_DEVICE);
    EXPECT_EQ(gScanState.geometry.hwYResolution, before.geometry.hwYResolution);
    EXPECT_EQ(gScanState.geometry.sourceByte, before.geometry.sourceByte);
}

} // namespace
