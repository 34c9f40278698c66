// The SET WINDOW buffer, byte by byte.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "qv70_32.h"
#include "request_builders.h"
#include "scan_state.h"

namespace {

using Bytes = std::array<uint8_t, sizeof(WindowBuffer)>;

// FillWindow takes its input from the global gScanState, so a test sets that state first and then
// calls this. The buffer is zeroed beforehand, so a byte FillWindow does not write comes back as 0
// and not as leftover stack content.
Bytes Fill() {
    WindowBuffer w;
    std::memset(&w, 0, sizeof(w));
    FillWindow(&w);
    Bytes b;
    std::memcpy(b.data(), &w, sizeof(w));
    return b;
}

// Low byte first: 600 is 0x0258, so b[at] gets 0x58 and b[at + 1] gets 0x02. Bits above the lowest
// 16 are dropped.
void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The inverse of Put32. The top byte is widened to uint32_t before its shift because a uint8_t
// promotes to int, where a value of 0x80 or more shifted by 24 would not fit.
uint32_t Get32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

class WindowFill : public ::testing::Test {
  protected:
    // Runs before each test and each table row, those of the derived fixtures included, so nothing
    // set in the global state carries over. Tests then change only what they vary from this
    // baseline.
    void SetUp() override {
        ResetScanState();
        ScanState& s = gScanState;
        s.device.maxWidth = 8260;
        s.device.maxLength = 11700;
        s.device.maxLengthInches = 11;
        s.geometry.hwXResolution = 300;
        s.geometry.hwYResolution = 300;
        s.params.grayChannel = 2;
        s.params.windowLeft = 500;
        s.params.windowTop = 1000;
        s.params.windowWidth = 4000;
        s.params.windowHeight = 5000;
    }
};

// Every byte of a gray window with all options set: whatever is not named
// stays 0.
TEST_F(WindowFill, GrayWindowHasEveryFieldAtItsOffsetAndNothingElse) {
    ScanState& s = gScanState;
    s.params.scanMode = KOR_MODE_GRAY;
    s.geometry.hwXResolution = 600;
    s.geometry.hwYResolution = 1200;
    s.params.brightness = -20;
    s.params.contrast = 35;
    s.params.invert = 1;
    s.params.halftonePattern = 0x0203;
    s.params.grayChannel = 3;
    s.geometry.deviceAligns = 1;
    s.params.vendorOption = 2;

    Bytes want{};
    want[0] = 1; // padRows
    want[18] = 1;
    Put16(want, 20, 600);
    Put16(want, 22, 1200);
    Put32(want, 24, 500);
    Put32(want, 28, 1000);
    Put32(want, 32, 4000);
    Put32(want, 36, 5000);
    want[40] = 128;
    want[41] = 0;
    want[42] = 35 + 128;
    want[43] = 2;
    want[44] = 8;
    Put16(want, 45, 0x0203);
    want[47] = 0x80;
    want[58] = 3;
    // The signed level is stored as its low byte, -20 as 236, in three neighbouring bytes.
    // Contrast appears in two forms: offset by 128 in byte 42 (163) and raw in bytes 62 to 64.
    want[59] = want[60] = want[61] = static_cast<uint8_t>(-20);
    want[62] = want[63] = want[64] = 35;
    want[73] = 0x80;
    want[75] = 0x80;
    EXPECT_EQ(Fill(), want);
}

struct ModeCase {
    int32_t mode;
    int32_t brightness;
    int32_t contrast;
    uint8_t padRows, threshold, contrastByte, composition, bits;
};

class WindowFillModes : public WindowFill, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(WindowFillModes, ModeBytes) {
    const ModeCase& c = GetParam();
    gScanState.params.scanMode = c.mode;
    gScanState.params.brightness = c.brightness;
    gScanState.params.contrast = c.contrast;
    gScanState.geometry.deviceAligns = 1; // keeps the colour window unextended
    const Bytes b = Fill();
    EXPECT_EQ(b[0], c.padRows);
    EXPECT_EQ(b[41], c.threshold);
    EXPECT_EQ(b[42], c.contrastByte);
    EXPECT_EQ(b[43], c.composition);
    EXPECT_EQ(b[44], c.bits);
    // Bytes 59 and 62 hold the low byte of the raw levels in every mode, even where bytes 41 and
    // 42 are derived differently or stay 0.
    EXPECT_EQ(b[59], static_cast<uint8_t>(c.brightness));
    EXPECT_EQ(b[62], static_cast<uint8_t>(c.contrast));
}

// Lineart puts brightness + 128 in both the threshold and the contrast byte, whatever the
// contrast: -103 gives 25 and 25, while -104 gives 24 and 0. Halftone takes its 30 directly as the
// threshold, and the modes other than lineart store contrast + 128, so -28 gives 100. For
// INT32_MAX the low byte of the sum is 0xFF + 0x80 = 0x17F, cut to 0x7F.
INSTANTIATE_TEST_SUITE_P(Table, WindowFillModes,
                         ::testing::Values(
                             // Lineart: threshold from brightness; no contrast at -104 and below.
                             ModeCase{KOR_MODE_LINEART, -104, 10, 1, 24, 0, 0, 1},
                             ModeCase{KOR_MODE_LINEART, -103, 10, 1, 25, 25, 0, 1},
                             ModeCase{KOR_MODE_LINEART, 0, -50, 1, 128, 128, 0, 1},
                             ModeCase{KOR_MODE_LINEART, 127, 0, 1, 255, 255, 0, 1},
                             ModeCase{KOR_MODE_HALFTONE, 30, -28, 1, 30, 100, 1, 1},
                             ModeCase{KOR_MODE_GRAY, 30, 0, 1, 0, 128, 2, 8},
                             ModeCase{KOR_MODE_COLOR, -5, 127, 0, 0, 255, 5, 8},
                             // Outside 0..3: no threshold, composition or depth.
                             ModeCase{4, 30, 0, 1, 0, 128, 0, 0},
                             // Values the front end passes unchecked still give their low
                             // 8 bits.
                             ModeCase{KOR_MODE_LINEART, INT32_MAX, INT32_MAX, 1, 0x7F, 0x7F, 0, 1},
                             ModeCase{KOR_MODE_GRAY, INT32_MIN, INT32_MAX, 1, 0, 0x7F, 2, 8}));

TEST_F(WindowFill, VendorOptionBits) {
    gScanState.params.scanMode = KOR_MODE_GRAY;
    // Option 3 sets neither byte, so the option counts as a whole value and is not read as two bit
    // flags.
    for (int32_t option : {0, 1, 2, 3}) {
        gScanState.params.vendorOption = option;
        const Bytes b = Fill();
        EXPECT_EQ(b[74], option == 1 ? 0x80 : 0) << option;
        EXPECT_EQ(b[75], option == 2 ? 0x80 : 0) << option;
    }
}

// deviceAligns goes into the window in every mode.
TEST_F(WindowFill, DeviceAlignsByteInEveryMode) {
    for (int32_t mode = 0; mode <= 3; ++mode) {
        gScanState.params.scanMode = mode;
        gScanState.geometry.deviceAligns = 1;
        EXPECT_EQ(Fill()[73], 0x80) << mode;
        gScanState.geometry.deviceAligns = 0;
        EXPECT_EQ(Fill()[73], 0) << mode;
    }
}

struct AreaCase {
    const char* name;
    int32_t mode, deviceAligns, scanSource, lineGap, hwY;
    int32_t left, top, width, height;
    uint32_t x, y, w, l;
};

class WindowArea : public WindowFill, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(WindowArea, Area) {
    const AreaCase& c = GetParam();
    ScanState& s = gScanState;
    s.params.scanMode = c.mode;
    s.geometry.deviceAligns = c.deviceAligns;
    s.geometry.scanSource = c.scanSource;
    s.geometry.lineGap = c.lineGap;
    // In colour without deviceAligns the length grows by 2 x lineGap lines, turned into
    // thousandths of an inch at this resolution: 4 lines at 300 dpi are 13.3, stored as 13, so
    // 11000 becomes 11013. A resolution of 0 leaves the length as it is.
    s.geometry.hwYResolution = c.hwY;
    s.params.windowLeft = c.left;
    s.params.windowTop = c.top;
    s.params.windowWidth = c.width;
    // On the bed a zero width or height selects the whole bed and drops the offsets; the feeder
    // rows (scanSource 2) keep the area as given. The colour length is cut to what the bed has
    // left below top: 11700 - 1000 = 10700.
    s.params.windowHeight = c.height;
    const Bytes b = Fill();
    EXPECT_EQ(Get32(b, 24), c.x) << c.name;
    EXPECT_EQ(Get32(b, 28), c.y) << c.name;
    EXPECT_EQ(Get32(b, 32), c.w) << c.name;
    EXPECT_EQ(Get32(b, 36), c.l) << c.name;
}

// Bed 8260 x 11700, 11 whole inches.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowArea,
    ::testing::Values(
        AreaCase{"colour 300 dpi grows by 2 x lineGap", 3, 0, 0, 2, 300, 0, 0, 8500, 11000, 0, 0,
                 8500, 11013},
        AreaCase{"bed ends sooner", 3, 0, 0, 2, 300, 0, 1000, 8000, 11000, 0, 1000, 8000, 10700},
        AreaCase{"device aligns: no growth", 3, 1, 0, 2, 300, 0, 0, 8500, 11000, 0, 0, 8500, 11000},
        AreaCase{"gray: no growth", 2, 0, 0, 2, 300, 10, 20, 8500, 11000, 10, 20, 8500, 11000},
        AreaCase{"whole bed gray", 2, 0, 0, 2, 300, 10, 20, 0, 5000, 0, 0, 8260, 11700},
        AreaCase{"whole bed colour from whole inches", 3, 0, 0, 2, 300, 0, 0, 8260, 0, 0, 0, 8260,
                 11013},
        AreaCase{"whole bed colour 1200 dpi", 3, 0, 0, 8, 1200, 0, 0, 0, 0, 0, 0, 8260, 11013},
        AreaCase{"whole bed cut to the bed length", 3, 0, 0, 2000, 100, 0, 0, 0, 0, 0, 0, 8260,
                 11700},
        AreaCase{"feeder keeps an empty area", 2, 0, 2, 2, 300, 100, 200, 0, 0, 100, 200, 0, 0},
        AreaCase{"feeder colour grows", 3, 0, 2, 4, 600, 0, 0, 8000, 0, 0, 0, 8000, 13},
        AreaCase{"top beyond the bed gives no length", 3, 0, 0, 2, 300, 0, 12000, 1000, 1000, 0,
                 12000, 1000, 0},
        AreaCase{"no geometry yet", 3, 0, 0, 0, 0, 0, 0, 100, 100, 0, 0, 100, 100}),
    [](const ::testing::TestParamInfo<AreaCase>& info) {
        // gtest accepts only letters, digits and underscores in a parameter's name, so the row's
        // index is used here; the readable name goes into the failure messages.
        return "case" + std::to_string(info.index);
    });

} // namespace
