// The line functions: worked pixel results, the choices for enlargement by
// two or more, and exact-size lines of every size.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "scaler.h"
#include "scaler_test_support.h"

namespace {

// Runs the scaler's line function from an exact-size source line into an
// output line of dstLineBytes prefilled with fill.
std::vector<uint8_t> ScaleOne(ScalerState* scaler, const std::vector<uint8_t>& src,
                              uint8_t fill = 0xEE) {
    std::vector<uint8_t> dst(scaler->dstLineBytes, fill);
    scaler->scaleLine(scaler, dst.data(), src.data());
    return dst;
}

std::vector<uint8_t> Pixels(const std::vector<uint8_t>& line, size_t bytes) {
    return std::vector<uint8_t>(line.begin(), line.begin() + bytes);
}

struct PixelCase {
    const char* name;
    uint32_t bits, srcPixels, dstPixels;
    std::vector<uint8_t> src;
    std::vector<uint8_t> expected; // pixel bytes of the output line
};

TEST(ScalerLines, WorkedPixelResults) {
    const PixelCase cases[] = {
        {"8-bit 10->4 averages the runs after each kept pixel",
         8,
         10,
         4,
         {0, 10, 20, 30, 40, 50, 60, 70, 80, 90},
         {0, 20, 50, 80}},
        {"8-bit to one pixel takes pixel 0", 8, 3, 1, {5, 200, 200}, {5}},
        {"24-bit 10->4, channels alike",
         24,
         10,
         4,
         {0,  90, 7, 10, 80, 7, 20, 70, 7, 30, 60, 7, 40, 50, 7,
          50, 40, 7, 60, 30, 7, 70, 20, 7, 80, 10, 7, 90, 0,  7},
         {0, 90, 7, 20, 70, 7, 50, 40, 7, 80, 10, 7}},
        // bits 1000 1110 01: kept bits 0, 3, 6, 9 are 1, 0, 1, 1
        {"1-bit 10->4 selects bits 0, 3, 6, 9", 1, 10, 4, {0x8E, 0x40}, {0xB0}},
        {"8-bit 4->6 interpolates and truncates",
         8,
         4,
         6,
         {10, 20, 41, 50},
         {10, 20, 30, 41, 45, 50}},
        {"24-bit 4->6, channels alike",
         24,
         4,
         6,
         {10, 50, 0, 20, 41, 0, 41, 20, 0, 50, 10, 0},
         {10, 50, 0, 20, 41, 0, 30, 30, 0, 41, 20, 0, 45, 15, 0, 50, 10, 0}},
        // bits 1011 -> 100111
        {"1-bit 4->6", 1, 4, 6, {0xB0}, {0x9C}},
        // runs 2, 4 and the closing 1 make 7 pixels; the 8th repeats the last
        {"8-bit 3->8 fills past the runs with the last pixel",
         8,
         3,
         8,
         {0, 100, 200},
         {0, 50, 100, 125, 150, 175, 200, 200}},
        // 2n - 1: the last pixel's run of 2 stays on it
        {"8-bit 3->5 never interpolates past the line",
         8,
         3,
         5,
         {0, 100, 200},
         {0, 100, 150, 200, 200}},
        {"24-bit 3->5 never interpolates past the line",
         24,
         3,
         5,
         {0, 1, 2, 100, 101, 102, 200, 201, 202},
         {0, 1, 2, 100, 101, 102, 150, 151, 152, 200, 201, 202, 200, 201, 202}},
        {"8-bit 1->3 repeats the only pixel", 8, 1, 3, {77}, {77, 77, 77}},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScalerPtr scaler = MakeLineScaler(c.bits, c.srcPixels, c.dstPixels);
        ASSERT_NE(scaler, nullptr);
        ASSERT_EQ(c.src.size(), ScalerPixelBytes(c.srcPixels, c.bits));
        std::vector<uint8_t> dst = ScaleOne(scaler.get(), c.src);
        EXPECT_EQ(Pixels(dst, c.expected.size()), c.expected);
        // Padding after the pixel bytes is left as it was.
        for (size_t i = c.expected.size(); i < dst.size(); ++i)
            EXPECT_EQ(dst[i], 0xEE);
    }
}

// Enlargement by two or more: the pixels after the last run repeat the last
// source pixel in every channel, whatever the output line held before.
TEST(ScalerLines, WideEnlargementEndsOnTheLastPixel) {
    std::mt19937 rng(7);
    for (uint32_t bits : {8u, 24u}) {
        for (uint32_t dstPixels : {200u, 400u, 1200u}) {
            SCOPED_TRACE(testing::Message() << bits << "-bit 100 -> " << dstPixels);
            ScalerPtr scaler = MakeLineScaler(bits, 100, dstPixels);
            std::vector<uint8_t> src = RandomBytes(rng, ScalerPixelBytes(100, bits));
            std::vector<uint8_t> dst = ScaleOne(scaler.get(), src);
            const uint32_t pixelBytes = bits / 8;
            for (uint32_t c = 0; c < pixelBytes; ++c) {
                EXPECT_EQ(dst[(dstPixels - 1) * pixelBytes + c], src[99 * pixelBytes + c]);
                EXPECT_EQ(dst[c], src[c]);
            }
        }
    }
}

TEST(ScalerLines, CopyLineClearsTheBitsAfterTheLastPixel) {
    ScalerPtr scaler = MakeLineScaler(1, 10, 10);
    std::vector<uint8_t> dst = ScaleOne(scaler.get(), {0xA5, 0xFF});
    EXPECT_EQ(dst[0], 0xA5);
    EXPECT_EQ(dst[1], 0xC0);
    EXPECT_EQ(dst[2], 0xEE);
}

// Every line function on exact-size lines (AddressSanitizer sees any byte
// read past the source pixels or written past the output line): the pixel
// bytes are all made, whatever the line held, and the padding keeps it.
TEST(ScalerLines, ExactSizeLinesOfEverySize) {
    std::mt19937 rng(99);
    std::vector<std::pair<uint32_t, uint32_t>> sizes = {
        {1, 1},     {1, 2},         {2, 1},       {7, 9},       {9, 7},         {8, 32},
        {33, 31},   {31, 33},       {32, 64},     {64, 127},    {127, 64},      {65535, 1},
        {1, 65535}, {65535, 65535}, {5100, 2550}, {2550, 5100}, {65535, 32768}, {32768, 65535}};
    for (int i = 0; i < 40; ++i) {
        uint32_t limit = i < 30 ? 100 : 5000;
        sizes.emplace_back(1 + rng() % limit, 1 + rng() % limit);
    }
    for (uint32_t bits : {1u, 8u, 24u}) {
        for (auto [srcPixels, dstPixels] : sizes) {
            SCOPED_TRACE(testing::Message() << bits << "-bit " << srcPixels << " -> " << dstPixels);
            ScalerPtr scaler = MakeLineScaler(bits, srcPixels, dstPixels);
            ASSERT_NE(scaler, nullptr);
            std::vector<uint8_t> src = RandomBytes(rng, ScalerPixelBytes(srcPixels, bits));
            std::vector<uint8_t> low = ScaleOne(scaler.get(), src, 0x00);
            std::vector<uint8_t> high = ScaleOne(scaler.get(), src, 0xFF);
            const uint32_t pixelBytes = ScalerPixelBytes(dstPixels, bits);
            ASSERT_EQ(Pixels(low, pixelBytes), Pixels(high, pixelBytes));
            for (size_t b = pixelBytes; b < low.size(); ++b) {
                ASSERT_EQ(low[b], 0x00);
                ASSERT_EQ(high[b], 0xFF);
            }
            if (bits == 1 && dstPixels % 8 != 0) {
                ASSERT_EQ(low[pixelBytes - 1] & (0xFF >> (dstPixels % 8)), 0);
            }
        }
    }
}

} // namespace
