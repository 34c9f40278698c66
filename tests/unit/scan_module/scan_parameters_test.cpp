// KOR_SCAN_SetParam as seen in ScanState: what is stored, and that a
// refused record stores nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "qv70_32.h"
#include "scan_state.h"

namespace {

// A record that is accepted as it stands. Tests start from it and change only what they are about,
// so a refusal can be put down to that change. Clearing it first gives the fields not named here a
// defined value of 0.
ScanParam GoodRecord() {
    ScanParam p;
    std::memset(&p, 0, sizeof(p));
    p.scanMode = KOR_MODE_GRAY;
    p.grayChannel = 1;
    p.xResolution = 300;
    p.yResolution = 300;
    p.left = 100;
    p.top = 200;
    // Right and bottom are edges, not sizes: the stored window is 4100 - 100 = 4000 wide and 5200
    // - 200 = 5000 high.
    p.right = 4100;
    p.bottom = 5200;
    return p;
}

class Parameters : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScanState();
        // The device limits supply the window when the record is null. They do not bound a window
        // that is given: the last test stores a width of 1310700.
        gScanState.device.maxWidth = 8500;
        gScanState.device.maxLength = 14000;
    }
};

TEST_F(Parameters, RecordIsCopied) {
    ScanParam p = GoodRecord();
    p.contrast = -5;
    p.brightness = 7;
    p.invert = 1;
    p.optionSelect = 1;
    p.halftonePattern = 3;
    p.vendorOption = 2;
    p.limitTransfer = 1;
    ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
    const ScanState& s = gScanState;
    EXPECT_EQ(s.params.contrast, -5);
    EXPECT_EQ(s.params.brightness, 7);
    EXPECT_EQ(s.params.invert, 1);
    EXPECT_EQ(s.params.optionSelect, 1);
    EXPECT_EQ(s.params.halftonePattern, 3);
    EXPECT_EQ(s.params.vendorOption, 2);
    EXPECT_EQ(s.params.limitTransfer, 1);
    EXPECT_EQ(s.params.windowLeft, 100);
    EXPECT_EQ(s.params.windowTop, 200);
    EXPECT_EQ(s.params.windowWidth, 4000);
    EXPECT_EQ(s.params.windowHeight, 5000);
}

TEST_F(Parameters, GrayChannelOutsideOneToThreeIsStoredAsTwo) {
    for (int32_t channel : {-1, 0, 1, 2, 3, 4, 99}) {
        ScanParam p = GoodRecord();
        p.grayChannel = channel;
        ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
        // A channel outside the range is corrected, not refused: -1, 0, 4 and 99 become 2, while
        // 1, 2 and 3 stay as they are.
        EXPECT_EQ(gScanState.params.grayChannel, channel >= 1 && channel <= 3 ? channel : 2)
            << channel;
    }
}

TEST_F(Parameters, NullRecordSetsDefaultsAndKeepsTheRest) {
    ScanParam p = GoodRecord();
    p.scanMode = KOR_MODE_COLOR;
    // These fields get values other than the defaults first, so that a field set back can be told
    // from one that is kept: brightness falls from 9 to 0, but limitTransfer and halftonePattern
    // stay.
    p.grayChannel = 3;
    p.limitTransfer = 1;
    p.halftonePattern = 4;
    p.brightness = 9;
    ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
    // Any non-zero value would do; a successful call has to clear it.
    gScanState.lastError = 64;
    ASSERT_EQ(KOR_SCAN_SetParam(nullptr), 0);
    const ScanState& s = gScanState;
    EXPECT_EQ(s.lastError, 0);
    EXPECT_EQ(s.params.scanMode, KOR_MODE_GRAY);
    // The default channel is 1, unlike the 2 that replaces a channel out of range.
    EXPECT_EQ(s.params.grayChannel, 1);
    EXPECT_EQ(s.params.xResolution, 100);
    EXPECT_EQ(s.params.yResolution, 100);
    EXPECT_EQ(s.params.windowLeft, 0);
    EXPECT_EQ(s.params.windowTop, 0);
    // The default window is the device's whole area.
    EXPECT_EQ(s.params.windowWidth, 8500);
    EXPECT_EQ(s.params.windowHeight, 14000);
    EXPECT_EQ(s.params.brightness, 0);
    EXPECT_EQ(s.params.limitTransfer, 1);
    EXPECT_EQ(s.params.halftonePattern, 4);
}

// A named change that turns the good record into one that must be refused.
struct Refusal {
    const char* name;
    std::function<void(ScanParam&)> spoil;
};

class Refusals : public Parameters, public ::testing::WithParamInterface<Refusal> {};

// Nothing of a refused record reaches ScanState, not even lastError's
// neighbours: the whole record compares equal.
TEST_P(Refusals, StoreNothing) {
    ScanParam good = GoodRecord();
    // A good record goes in first, so the state holds real values that a partly stored record
    // would overwrite.
    ASSERT_EQ(KOR_SCAN_SetParam(&good), 0);
    ScanState before;
    // Copied byte by byte because memcmp below also compares padding, which a plain assignment
    // need not copy.
    std::memcpy(&before, &gScanState, sizeof(before));
    ScanParam p = GoodRecord();
    p.brightness = 50; // would show if anything were stored
    GetParam().spoil(p);
    EXPECT_EQ(KOR_SCAN_SetParam(&p), KOR_REFUSED) << GetParam().name;
    EXPECT_EQ(gScanState.lastError, KOR_ERR_DEVICE);
    // lastError is the one field a refusal may change. It is put back so that the comparison can
    // cover the whole state.
    gScanState.lastError = before.lastError;
    EXPECT_EQ(std::memcmp(&before, &gScanState, sizeof(before)), 0) << GetParam().name;
}

// Long enough for a 6 x 6 pattern, so the size 6 case is refused for its size and not for lack of
// data.
const uint8_t kPattern[36] = {};

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(Refusal{"mode -1", [](ScanParam& p) { p.scanMode = -1; }},
                      Refusal{"mode 4", [](ScanParam& p) { p.scanMode = 4; }},
                      Refusal{"x 0", [](ScanParam& p) { p.xResolution = 0; }},
                      Refusal{"y 0", [](ScanParam& p) { p.yResolution = 0; }},
                      Refusal{"y negative", [](ScanParam& p) { p.yResolution = -300; }},
                      Refusal{"x 65536", [](ScanParam& p) { p.xResolution = 65536; }},
                      Refusal{"y 65536", [](ScanParam& p) { p.yResolution = 65536; }},
                      Refusal{"right below left", [](ScanParam& p) { p.right = p.left - 1; }},
                      Refusal{"bottom below top", [](ScanParam& p) { p.bottom = p.top - 1; }},
                      Refusal{"negative left", [](ScanParam& p) { p.left = -1; }},
                      Refusal{"negative top", [](ScanParam& p) { p.top = -1; }},
                      // 65536 pixels across at the requested resolution.
                      Refusal{"too wide",
                              [](ScanParam& p) {
                                  p.left = 0;
                                  p.right = 65536000;
                                  p.xResolution = 1;
                              }},
                      Refusal{"too long at 65535 dpi",
                              [](ScanParam& p) {
                                  p.yResolution = 65535;
                                  p.top = 0;
                                  // 1001 thousandths at 65535 dpi make about 65600 lines, just
                                  // over the 16-bit limit; 1000 would make exactly 65535.
                                  p.bottom = 1001;
                              }},
                      // Fits as output, but the device's colour rows (3 per line) would not.
                      Refusal{"too many device rows",
                              [](ScanParam& p) {
                                  p.scanMode = KOR_MODE_COLOR;
                                  p.yResolution = 1200;
                                  p.top = 0;
                                  // 20000 thousandths at 1200 dpi are 24000 lines, which fit, but
                                  // three colour rows for each make 72000, which do not.
                                  p.bottom = 20000;
                              }},
                      Refusal{"halftone size 6",
                              [](ScanParam& p) {
                                  p.scanMode = KOR_MODE_HALFTONE;
                                  // The size is checked only when the pattern would be downloaded,
                                  // which takes halftone mode together with pattern 0.
                                  p.halftonePattern = 0;
                                  p.halftoneSize = 6;
                                  p.halftoneData = kPattern;
                              }},
                      Refusal{"halftone size negative",
                              [](ScanParam& p) {
                                  p.scanMode = KOR_MODE_HALFTONE;
                                  p.halftoneSize = -2;
                                  p.halftoneData = kPattern;
                              }}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
        // Test names may hold only letters, digits and underscores, so the index is used and the
        // readable name goes into the failure messages.
        return "case" + std::to_string(info.index);
    });

// A halftone size that no download would use is not checked.
TEST_F(Parameters, UnusedHalftoneSizeIsAccepted) {
    ScanParam p = GoodRecord();
    p.halftoneSize = 9;
    p.halftoneData = kPattern;
    EXPECT_EQ(KOR_SCAN_SetParam(&p), 0); // gray: no download
    p.scanMode = KOR_MODE_HALFTONE;
    p.halftonePattern = 2;
    EXPECT_EQ(KOR_SCAN_SetParam(&p), 0); // a built-in pattern
}

// The largest areas that fit are taken.
TEST_F(Parameters, AreaAtTheSixteenBitLimitIsAccepted) {
    ScanParam p = GoodRecord();
    p.xResolution = 1;
    p.yResolution = 1;
    p.left = 0;
    p.top = 0;
    // At 1 dpi this is exactly 65535 pixels, so the request itself is within the limit. The device
    // scans at 50 dpi at least, where the same width is 3276750 pixels.
    p.right = 65535000;
    p.bottom = 65535000;
    EXPECT_EQ(KOR_SCAN_SetParam(&p), KOR_REFUSED); // 50 dpi at the device: too many pixels
    p.xResolution = 50;
    p.yResolution = 50;
    p.right = 1310700; // 65535 pixels at 50 dpi
    // 65535 lines fit because the scan is gray; in colour the three device rows per line would go
    // over the limit.
    p.bottom = 1310700;
    EXPECT_EQ(KOR_SCAN_SetParam(&p), 0);
    EXPECT_EQ(gScanState.params.windowWidth, 1310700);
}

} // namespace
