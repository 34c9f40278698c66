// Image data: windows converted the way the host converts them give the
// stated rows and bytes, and the samples are the document seen through the
// sensor, in every composition.
#include <algorithm>

#include "device_fixture.h"

namespace {

class ImageTest : public VirtualDeviceTest {};

struct GeometryCase {
    const char* preset;
    HostWindow host;
    uint32_t rows;      // rows of the window reply
    uint32_t lineBytes; // bytes of one raw line the device sends
    uint32_t lines;     // raw lines of the image
};

TEST_F(ImageTest, ConvertedWindowsYieldTheirRowsAndBytes) {
    const GeometryCase cases[] = {
        // 600 dpi lineart, full width: 5100 pixels padded to 640 bytes, sent
        // as 5120 pixels, 20 past the bed.
        {"mk4810", {600, 600, 0, 0, 8500, 100, 0, 128}, 60, 640, 60},
        // 100 dpi colour, the whole A4 bed: 3 x 1170 rows of 826 pixels.
        {"rv95", {100, 100, 0, 0, 8260, 11700, 5}, 3510, 2478, 1170},
        // 300 dpi gray with an offset: 750 pixels padded to 752.
        {"rv4", {300, 300, 1000, 2000, 2500, 1000, 2}, 300, 752, 300},
        // 1200 dpi along the page on a model that offers it.
        {"qx77p", {600, 1200, 0, 0, 1000, 100, 2}, 120, 600, 120},
        // 50 dpi halftone: 413 pixels, 52 bytes.
        {"rv8", {50, 50, 0, 0, 8260, 11700, 1}, 585, 52, 585},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.preset);
        Open(c.preset);
        ConvertedWindow w = StartScan(c.host);
        EXPECT_EQ(w.rows, c.rows);
        VirtualState st{};
        VirtualGetState(scanner, &st);
        EXPECT_EQ(st.windowRows, c.rows);
        std::vector<uint8_t> image = ReadImage(c.lineBytes, 64);
        EXPECT_EQ(image.size(), size_t(c.lineBytes) * c.lines);
    }
}

TEST_F(ImageTest, WindowsOutsideTheBedOrOpticsAreRejected) {
    struct Bad {
        const char* preset;
        HostWindow host;
    };
    const Bad cases[] = {
        {"rv4", {600, 600, 0, 0, 8500, 1000, 2}},     // wider than the 8.26-inch bed
        {"rv4", {300, 300, 4000, 0, 4500, 1000, 2}},  // runs past the right edge
        {"rv4", {300, 300, 0, 11000, 8000, 1000, 2}}, // runs past the bottom
        {"mk4810", {300, 300, 0, 0, 8500, 14100, 2}}, // longer than 14 inches
        {"rv4", {250, 250, 0, 0, 1000, 1000, 2}},     // no such resolution
        {"rv4", {600, 1200, 0, 0, 1000, 1000, 2}},    // 1200 along only on models 4, 7
        {"rv4", {1200, 600, 0, 0, 1000, 1000, 2}},    // never 1200 across
    };
    for (const Bad& c : cases) {
        Open(c.preset);
        Reply r = SetWindow(ConvertWindow(c.host));
        EXPECT_TRUE(r.check()) << c.host.resX << " " << c.host.width;
        EXPECT_EQ(r.key(), 5);
        EXPECT_EQ(r.asc(), 0x26);
    }
    // The full bed of each size, padding included, fits.
    Open("rv4");
    EXPECT_TRUE(SetWindow(ConvertWindow({600, 600, 0, 0, 8260, 11700, 0, 128})).good());
    Open("rv95");
    EXPECT_TRUE(SetWindow(ConvertWindow({600, 1200, 0, 0, 8260, 11700, 2})).good());
    // A wrong bits-per-pixel for the composition is refused too.
    ConvertedWindow w = ConvertWindow({300, 300, 0, 0, 1000, 1000, 2});
    w.list[8 + 26] = 1;
    EXPECT_TRUE(SetWindow(w).check());
    // So is a composition without a row layout (the host never converts one).
    w = ConvertWindow({300, 300, 0, 0, 1000, 1000, 2});
    w.list[8 + 25] = 3;
    const Reply r = SetWindow(w);
    EXPECT_TRUE(r.check());
    EXPECT_EQ(r.key(), 5);
    EXPECT_EQ(r.asc(), 0x26);
}

TEST_F(ImageTest, GrayIsTheChosenChannelAveragedOverEachPixel) {
    Open("mk4810");
    for (uint16_t res : {600, 100}) {
        for (uint8_t channel : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << res << " dpi channel " << int(channel));
            // Across the colour patches (second inch), 4 inches wide.
            HostWindow host{res, res, 0, 1100, 4000, 100, 2};
            host.grayChannel = channel;
            ConvertedWindow w = StartScan(host);
            std::vector<uint8_t> image = ReadImage(w.areaWidth);
            ASSERT_EQ(image.size(), size_t(w.areaWidth) * w.areaLength);
            uint32_t y0 = w.upperLeftY;
            for (uint32_t y = 0; y < w.areaLength; ++y)
                for (uint32_t x = 0; x < w.areaWidth; x += 7)
                    ASSERT_EQ(image[y * w.areaWidth + x],
                              Expected(channel - 1, x, y0 + y, res, res))
                        << x << "," << y;
        }
    }
}

TEST_F(ImageTest, FlatSensorAndDefaultWhiteReproduceTheDocument) {
    Open("rv4");
    Reply white = Read(7, 15300), dark = Read(8, 15300);
    ASSERT_TRUE(white.good());
    ASSERT_TRUE(dark.good());
    for (int i = 0; i < 15300; ++i) {
        ASSERT_EQ(white.data[i], 252);
        ASSERT_EQ(dark.data[i], 0);
    }
    // Shading every sample by 255 / 252, as a host with its default constant
    // white does, gives the document back within one level.
    HostWindow host{600, 600, 0, 0, 8260, 600, 2};
    ConvertedWindow w = StartScan(host);
    std::vector<uint8_t> image = ReadImage(w.areaWidth);
    for (uint32_t y = 0; y < w.areaLength; y += 5)
        for (uint32_t x = 0; x < 4956; x += 3) {
            int shaded = std::min(255, int(image[y * w.areaWidth + x] * 255.0 / 252.0 + 0.5));
            ASSERT_NEAR(shaded, VirtualDocumentSample(scanner, 1, x, y), 1) << x << "," << y;
        }
}

TEST_F(ImageTest, UnevenSensorShowsInCalibrationAndImage) {
    Open("mk4810");
    VirtualSetUnevenSensor(scanner, true);
    Reply white = Read(7, 15300), dark = Read(8, 15300);
    // Brighter in the middle than at the ends, with some dark offset.
    EXPECT_GT(white.data[3 * 2550 + 1], white.data[1] + 20);
    EXPECT_GT(white.data[3 * 2550 + 1], white.data[3 * 5099 + 1] + 20);
    int darkSum = 0;
    for (int i = 0; i < 15300; ++i)
        darkSum += dark.data[i];
    EXPECT_GT(darkSum, 15300 * 2);
    // White paper (the chart's margin above the wedge) reads as the white line.
    ConvertedWindow w = StartScan({600, 600, 0, 0, 8500, 40, 5});
    std::vector<uint8_t> image = ReadImage(3 * w.areaWidth);
    ASSERT_EQ(image.size(), size_t(3) * 5100 * 24); // 0.04 inch
    for (int c = 0; c < 15300; ++c)
        ASSERT_EQ(image[15300 * 10 + c], white.data[c]) << c;
    // Back to flat.
    VirtualSetUnevenSensor(scanner, false);
    EXPECT_EQ(Read(7, 15300).data[0], 252);
}

TEST_F(ImageTest, LineartThresholdsAndInverts) {
    Open("rv4");
    for (bool invert : {false, true}) {
        // The gray wedge at 300 dpi: 2500 x 200 thousandths, 750 pixels in
        // 96-byte padded rows.
        HostWindow host{300, 300, 0, 200, 2500, 200, 0, 128, invert};
        ConvertedWindow w = StartScan(host);
        ASSERT_EQ(w.paddedBytesPerRow, 96u);
        std::vector<uint8_t> image = ReadImage(w.paddedBytesPerRow);
        ASSERT_EQ(image.size(), size_t(96) * 60);
        for (uint32_t y = 0; y < 60; y += 7)
            for (uint32_t x = 0; x < 750; ++x) {
                bool black = (image[y * 96 + x / 8] >> (7 - x % 8)) & 1;
                bool dark = Expected(1, x, 60 + y, 300, 300) < 128;
                ASSERT_EQ(black, dark != invert) << x << "," << y;
            }
    }
}

TEST_F(ImageTest, HalftoneUsesTheDownloadedOrABuiltInPattern) {
    Open("rv4");
    // A 2 x 2 cell sent the way the host tiles it: 3 x 3 copies, info 0x11.
    const uint8_t cell[4] = {64, 192, 128, 32};
    std::vector<uint8_t> halftone(264, 0);
    halftone[1] = 0x11;
    for (int ty = 0; ty < 3; ++ty)
        for (int r = 0; r < 2; ++r)
            for (int tx = 0; tx < 3; ++tx)
                for (int c = 0; c < 2; ++c)
                    halftone[8 + (ty * 2 + r) * 6 + tx * 2 + c] = cell[r * 2 + c];
    ASSERT_TRUE(Send(halftone).good());
    ConvertedWindow w = StartScan({300, 300, 0, 200, 2500, 200, 1});
    std::vector<uint8_t> image = ReadImage(w.paddedBytesPerRow);
    for (uint32_t y = 0; y < 60; ++y)
        for (uint32_t x = 0; x < 750; ++x) {
            bool black = (image[y * 96 + x / 8] >> (7 - x % 8)) & 1;
            uint8_t t = cell[((60 + y) % 2) * 2 + x % 2];
            ASSERT_EQ(black, Expected(1, x, 60 + y, 300, 300) < t) << x << "," << y;
        }

    // Pattern 1 on the mid-gray patch: half of every 4 x 4 block is black.
    HostWindow host{600, 600, 7000, 1100, 480, 480, 1};
    host.halftonePattern = 1;
    w = StartScan(host);
    image = ReadImage(w.paddedBytesPerRow);
    int black = 0;
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            black += (image[y * w.paddedBytesPerRow] >> (7 - x)) & 1;
    EXPECT_EQ(black, 8);
}

TEST_F(ImageTest, GammaTablesApplyPerChannel) {
    Open("rv95");
    std::vector<uint8_t> gamma(4104, 0);
    gamma[0] = 12; // green only
    for (int i = 0; i < 4096; ++i)
        gamma[8 + i] = static_cast<uint8_t>(255 - i / 16);
    ASSERT_TRUE(Send(gamma).good());
    HostWindow host{100, 100, 0, 1100, 4000, 100, 5};
    host.deviceAligns = true;
    ConvertedWindow w = StartScan(host);
    std::vector<uint8_t> image = ReadImage(3 * w.areaWidth);
    for (uint32_t y = 0; y < w.areaLength; ++y)
        for (uint32_t x = 0; x < w.areaWidth; x += 5) {
            const uint8_t* p = &image[(y * w.areaWidth + x) * 3];
            ASSERT_EQ(p[0], Expected(0, x, 110 + y, 100, 100));
            ASSERT_EQ(p[1], 255 - Expected(1, x, 110 + y, 100, 100));
            ASSERT_EQ(p[2], Expected(2, x, 110 + y, 100, 100));
        }
}

TEST_F(ImageTest, ReversedGrayAndColourAreNegatives) {
    Open("rv4");
    for (uint8_t composition : {2, 5}) {
        SCOPED_TRACE(int(composition));
        HostWindow host{100, 100, 0, 1100, 4000, 100, composition, 0, true};
        host.deviceAligns = true;
        ConvertedWindow w = StartScan(host);
        const uint32_t samples = composition == 5 ? 3 : 1;
        std::vector<uint8_t> image = ReadImage(samples * w.areaWidth);
        ASSERT_EQ(image.size(), size_t(samples) * w.areaWidth * w.areaLength);
        for (uint32_t y = 0; y < w.areaLength; ++y)
            for (uint32_t x = 0; x < 400; x += 9)
                for (uint32_t k = 0; k < samples; ++k) {
                    const int channel = composition == 5 ? int(k) : 1;
                    ASSERT_EQ(image[(y * w.areaWidth + x) * samples + k],
                              255 - Expected(channel, x, 110 + y, 100, 100));
                }
    }
}

TEST_F(ImageTest, ContrastStretchesGrayAboutMidScale) {
    Open("rv4");
    for (uint8_t contrast : {64, 192}) {
        SCOPED_TRACE(int(contrast));
        HostWindow host{100, 100, 0, 1100, 4000, 100, 2};
        host.contrast = contrast;
        ConvertedWindow w = StartScan(host);
        std::vector<uint8_t> image = ReadImage(w.areaWidth);
        for (uint32_t y = 0; y < w.areaLength; ++y)
            for (uint32_t x = 0; x < 400; x += 9) {
                const int v = Expected(1, x, 110 + y, 100, 100);
                ASSERT_EQ(image[y * w.areaWidth + x],
                          std::clamp(128 + (v - 128) * contrast / 128, 0, 255));
            }
    }
}

} // namespace
