/*
 * Checks the in-place conversion of a scan window from thousandths of an inch to big-endian pixel
 * values. Each table row holds a window and its expected result; the test fills a WindowBuffer,
 * converts it and reads the sent fields back through BigEndian32 and BigEndian16, the row counts
 * as plain host values. Separate tests pin the byte position of the left edge, the refusals, the
 * largest fitting window and the swap helpers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "packed_value.h"
#include "window_conversion.h"

namespace {

// widthSent can exceed pixels, since it covers whole bytes and any row padding. For composition 5
// rows is three times lengthSent.
struct WindowCase {
    const char* name;
    uint16_t dpiX, dpiY;
    uint32_t left, top, width, length; // thousandths of an inch
    uint8_t composition;
    uint8_t padRows;
    // Expected after conversion.
    uint32_t leftPx, topPx, widthSent, lengthSent;
    uint16_t rows, pixels, bytesPerRow, paddedBytesPerRow;
};

// Lineart600: 8500 thousandths at 600 dpi are 5100 pixels, which need 638 bytes at 8 pixels a
// byte, so 638 x 8 = 5104 is sent as the width. With padRows the row grows to 640 bytes, a
// multiple of 4, and the width to 5120.
const WindowCase kWindows[] = {
    {"Gray300", 300, 300, 1000, 0, 8500, 1000, 2, 0, 300, 0, 2550, 300, 300, 2550, 2550, 2550},
    {"Lineart600", 600, 600, 0, 0, 8500, 100, 0, 0, 0, 0, 5104, 60, 60, 5100, 638, 638},
    {"Lineart600Padded", 600, 600, 0, 0, 8500, 100, 0, 1, 0, 0, 5120, 60, 60, 5100, 638, 640},
    {"Halftone600Padded", 600, 600, 0, 0, 8500, 100, 1, 1, 0, 0, 5120, 60, 60, 5100, 638, 640},
    {"Colour100", 100, 100, 0, 0, 8500, 11700, 5, 0, 0, 0, 850, 1170, 3510, 850, 850, 850},
    {"Colour100Padded", 100, 100, 0, 0, 8510, 100, 5, 1, 0, 0, 852, 10, 30, 851, 851, 852},
    {"GrayPaddedExact", 100, 100, 0, 0, 8000, 100, 2, 1, 0, 0, 800, 10, 10, 800, 800, 800},
    {"HalfRoundsDown", 1, 1, 1499, 1499, 1499, 1499, 2, 0, 1, 1, 1, 1, 1, 1, 1, 1},
    {"HalfRoundsUp", 1, 1, 1500, 1500, 1500, 1500, 2, 0, 2, 2, 2, 2, 2, 2, 2, 2},
    {"AxesApart", 50, 1200, 2000, 3000, 4000, 500, 2, 0, 100, 3600, 200, 600, 600, 200, 200, 200},
    // 1200 x 4000000 does not fit 32 bits; the pixel value does.
    {"TallOffset", 1200, 1200, 0, 4000000, 1000, 100, 2, 0, 0, 4800000, 1200, 120, 120, 1200, 1200,
     1200},
    {"Empty", 300, 300, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Reads the bytes in memory order, so the result does not depend on the host: 00 00 01 2C gives
// 300.
uint32_t BigEndian32(uint32_t stored) {
    const auto* b = reinterpret_cast<const uint8_t*>(&stored);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
uint16_t BigEndian16(uint16_t stored) {
    const auto* b = reinterpret_cast<const uint8_t*>(&stored);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

class WindowConversion : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowConversion, ConvertsToPixels) {
    const WindowCase& c = GetParam();
    WindowBuffer w{};
    // A nonzero fill, so that a field cleared by mistake differs from the copy in before.
    std::memset(&w, 0x5C, sizeof(w));
    w.padRows = c.padRows;
    w.resolutionX = c.dpiX;
    w.resolutionY = c.dpiY;
    w.upperLeftX = c.left;
    w.upperLeftY = c.top;
    w.areaWidth = c.width;
    w.areaLength = c.length;
    w.composition = c.composition;
    // Two unlike bytes each, because the uniform fill would read the same swapped or not.
    w.halftonePattern = 0x0102;
    w.bitOrdering = 0x0304;
    // Taken after the last input is set, since the conversion overwrites w itself.
    WindowBuffer before = w;

    ASSERT_TRUE(Convert_window(&w));
    EXPECT_EQ(BigEndian32(Val(w.upperLeftX)), c.leftPx);
    EXPECT_EQ(BigEndian32(Val(w.upperLeftY)), c.topPx);
    EXPECT_EQ(BigEndian32(Val(w.areaWidth)), c.widthSent);
    EXPECT_EQ(BigEndian32(Val(w.areaLength)), c.lengthSent);
    EXPECT_EQ(BigEndian16(Val(w.resolutionX)), c.dpiX);
    EXPECT_EQ(BigEndian16(Val(w.resolutionY)), c.dpiY);
    EXPECT_EQ(BigEndian16(Val(w.halftonePattern)), 0x0102);
    EXPECT_EQ(BigEndian16(Val(w.bitOrdering)), 0x0304);
    // The host header stays in host order.
    EXPECT_EQ(Val(w.rows), c.rows);
    // The true pixel count without filler: 5100 in Lineart600Padded, where areaWidth is 5120.
    EXPECT_EQ(Val(w.pixelsPerRow), c.pixels);
    EXPECT_EQ(Val(w.bytesPerRow), c.bytesPerRow);
    EXPECT_EQ(Val(w.paddedBytesPerRow), c.paddedBytesPerRow);
    // Everything else is sent as the caller set it.
    EXPECT_EQ(Val(w.padRows), Val(before.padRows));
    EXPECT_EQ(Val(w.descriptorLength), Val(before.descriptorLength));
    EXPECT_EQ(Val(w.windowId), Val(before.windowId));
    EXPECT_EQ(Val(w.brightness), Val(before.brightness));
    EXPECT_EQ(Val(w.composition), Val(before.composition));
    EXPECT_EQ(Val(w.rifPadding), Val(before.rifPadding));
    EXPECT_EQ(std::memcmp(w.vendor, before.vendor, sizeof(w.vendor)), 0);
    EXPECT_EQ(std::memcmp(w.reserved10, before.reserved10, sizeof(w.reserved10)), 0);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowConversion, testing::ValuesIn(kWindows),
                         [](const auto& info) { return std::string(info.param.name); });

// 1000 thousandths at 300 dpi are 300 pixels, 0x0000012C. Fixed offsets catch a shifted layout,
// which reading by field name would miss.
TEST(WindowConversionTest, ThreeHundredDpiLeftEdgeBytes) {
    WindowBuffer w{};
    w.resolutionX = w.resolutionY = 300;
    w.upperLeftX = 1000;
    w.composition = 2;
    ASSERT_TRUE(Convert_window(&w));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&w);
    EXPECT_EQ(bytes[24], 0x00);
    EXPECT_EQ(bytes[25], 0x00);
    EXPECT_EQ(bytes[26], 0x01);
    EXPECT_EQ(bytes[27], 0x2C);
}

// Windows the fields cannot describe: refused with the window as it was.
TEST(WindowConversionTest, RefusedWindowsAreLeftUntouched) {
    struct Refused {
        const char* why;
        uint16_t dpi;
        uint32_t left, width, length;
        uint8_t composition, padRows;
    };
    // At 1000 dpi a thousandth is one pixel, so 65536 is the first count too big for 16 bits.
    // 21846 colour lines make 65538 rows, and a 65535-byte row padded to a multiple of 4 makes
    // 65536.
    const Refused cases[] = {
        {"composition 3", 300, 0, 8500, 1000, 3, 0},
        {"composition 4", 300, 0, 8500, 1000, 4, 0},
        {"composition 6", 300, 0, 8500, 1000, 6, 0},
        {"composition 255", 300, 0, 8500, 1000, 255, 0},
        {"65536 pixels a row", 1000, 0, 65536, 100, 2, 0},
        {"65536 rows", 1000, 0, 1000, 65536, 2, 0},
        {"65536 colour rows", 1000, 0, 1000, 21846, 5, 0},
        {"65536 padded bytes a row", 1000, 0, 65535, 100, 2, 1},
        {"left edge past 32 bits", 65535, 0xFFFFFFFFu, 1000, 100, 2, 0},
        {"length past 32 bits", 65535, 0, 1000, 0xFFFFFFFFu, 0, 0},
    };
    for (const Refused& c : cases) {
        WindowBuffer w{};
        std::memset(&w, 0x5C, sizeof(w));
        w.padRows = c.padRows;
        w.resolutionX = w.resolutionY = c.dpi;
        w.upperLeftX = c.left;
        w.upperLeftY = 0;
        w.areaWidth = c.width;
        w.areaLength = c.length;
        w.composition = c.composition;
        // Compared byte for byte below, so a refusal that had already converted one field would
        // fail.
        const WindowBuffer before = w;
        EXPECT_FALSE(Convert_window(&w)) << c.why;
        EXPECT_EQ(std::memcmp(&w, &before, sizeof(w)), 0) << c.why;
    }
}

// The largest values that still fit go through whole, none cut to 16 bits.
TEST(WindowConversionTest, LargestFittingWindow) {
    // padRows stays 0 here; padding would take the 65535-byte row to 65536. The length is chosen
    // so that 21845 x 3 = 65535 rows.
    WindowBuffer w{};
    w.resolutionX = w.resolutionY = 1000;
    w.areaWidth = 65535;
    w.areaLength = 21845;
    w.composition = 5;
    ASSERT_TRUE(Convert_window(&w));
    EXPECT_EQ(Val(w.pixelsPerRow), 65535);
    EXPECT_EQ(Val(w.rows), 65535);
    EXPECT_EQ(BigEndian32(Val(w.areaLength)), 21845u);
}

TEST(WindowConversionTest, SwapsReverseByteOrder) {
    EXPECT_EQ(Swap_word(0x1234), 0x3412);
    EXPECT_EQ(Swap_word(0x00FF), 0xFF00);
    EXPECT_EQ(Swap_dword(0x12345678u), 0x78563412u);
    EXPECT_EQ(Swap_dword(0xFF000001u), 0x010000FFu);
}

} // namespace
