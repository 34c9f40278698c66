// Colour rows: with the host aligning, each channel arrives lineGap lines
// late in the model's order; the device aligns when its line memory holds the
// row; feeder scans of models 1 and 2 send line-sequential planes.
#include "device_fixture.h"

namespace {

class ColourTest : public VirtualDeviceTest {};

struct OrderCase {
    const char* preset;
    uint16_t resY;
    int lead, middle, last;
    uint32_t gap;
};

TEST_F(ColourTest, HostAlignedRowsLagByTheGapInTheModelsOrder) {
    const OrderCase cases[] = {
        {"rv95", 600, 0, 1, 2, 4},        {"rv95-old", 600, 0, 2, 1, 8},
        {"rv95-old", 300, 0, 2, 1, 4},    {"qx77p", 600, 2, 1, 0, 4},
        {"qx77p", 1200, 2, 1, 0, 8},      {"rv4", 300, 0, 1, 2, 2},
        {"mk4810-plus", 600, 0, 1, 2, 4}, {"pixa47781", 100, 2, 1, 0, 0},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.preset << " at " << c.resY);
        Open(c.preset);
        const uint16_t resX = c.resY > 600 ? 600 : c.resY;
        // The band whose colour changes from line to line, 5.1 inches down.
        ConvertedWindow w = StartScan({resX, c.resY, 0, 5100, 1000, 100, 5});
        std::vector<uint8_t> image = ReadImage(3 * w.areaWidth);
        ASSERT_EQ(image.size(), size_t(3) * w.areaWidth * w.areaLength);
        const uint32_t top = w.upperLeftY;
        for (uint32_t i = 0; i < w.areaLength; ++i) {
            const uint8_t* p = &image[size_t(i) * 3 * w.areaWidth];
            for (uint32_t x = 0; x < w.areaWidth; x += 37) {
                ASSERT_EQ(p[3 * x + c.lead], Expected(c.lead, x, top + i, resX, c.resY)) << i;
                ASSERT_EQ(p[3 * x + c.middle], Expected(c.middle, x, top + i - c.gap, resX, c.resY))
                    << i;
                ASSERT_EQ(p[3 * x + c.last], Expected(c.last, x, top + i - 2 * c.gap, resX, c.resY))
                    << i;
            }
        }
    }
}

TEST_F(ColourTest, Model4RevisionDecidesRowGapAndOrder) {
    // Revision "2.99" on the new preset: the old rows, 8 apart, R B G.
    Open("rv95");
    VirtualSetIdentity(scanner, nullptr, nullptr, "2.99");
    ConvertedWindow w = StartScan({600, 600, 0, 5100, 1000, 100, 5});
    std::vector<uint8_t> image = ReadImage(3 * w.areaWidth);
    const uint8_t* p = &image[size_t(20) * 3 * w.areaWidth];
    EXPECT_EQ(p[2], Expected(2, 0, 3060 + 20 - 8, 600, 600));
    EXPECT_EQ(p[1], Expected(1, 0, 3060 + 20 - 16, 600, 600));
    // And "3" on the old one: 4 apart, R G B.
    Open("rv95-old");
    VirtualSetIdentity(scanner, nullptr, nullptr, "3");
    w = StartScan({600, 600, 0, 5100, 1000, 100, 5});
    image = ReadImage(3 * w.areaWidth);
    p = &image[size_t(20) * 3 * w.areaWidth];
    EXPECT_EQ(p[1], Expected(1, 0, 3060 + 20 - 4, 600, 600));
    EXPECT_EQ(p[2], Expected(2, 0, 3060 + 20 - 8, 600, 600));
}

TEST_F(ColourTest, RowsAboveTheBedReadAsWhitePaper) {
    Open("rv95-old"); // gap 8 at 600 dpi
    ConvertedWindow w = StartScan({600, 600, 0, 0, 1000, 100, 5});
    std::vector<uint8_t> image = ReadImage(3 * w.areaWidth);
    // Raw line 3: red from line 3 (white margin), blue and green from above
    // the bed: white paper as the sensor sees it.
    const uint8_t* p = &image[size_t(3) * 3 * w.areaWidth];
    EXPECT_EQ(p[0], 252);
    EXPECT_EQ(p[1], 252);
    EXPECT_EQ(p[2], 252);
}

TEST_F(ColourTest, DeviceAlignsWhenTheRowFitsItsLineMemory) {
    // 826 pixels at 100 dpi: 2478 bytes a row, within 128 KiB / 42 rows.
    Open("rv4");
    HostWindow host{100, 100, 0, 5100, 8260, 100, 5};
    host.deviceAligns = true;
    ConvertedWindow w = StartScan(host);
    std::vector<uint8_t> image = ReadImage(3 * w.areaWidth);
    ASSERT_EQ(image.size(), size_t(3) * 826 * 10);
    for (uint32_t i = 0; i < 10; ++i)
        for (uint32_t x = 0; x < 826; x += 11)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(image[(i * 826 + x) * 3 + k], Expected(k, x, 510 + i, 100, 100));
    // The old model-4 rows are 8 lines apart: only 2427 bytes fit.
    Open("rv95-old");
    ASSERT_TRUE(SetWindow(ConvertWindow(host)).good());
    Reply scan = Scan();
    EXPECT_TRUE(scan.check());
    EXPECT_EQ(scan.key(), 5);
    host.width = 8000; // 800 pixels, 2400 bytes
    StartScan(host);
}

TEST_F(ColourTest, FeederScansOfTheMk4810FamilySendPlanes) {
    for (const char* preset : {"mk4810", "mk4810-plus-190"}) {
        SCOPED_TRACE(preset);
        Open(preset);
        VirtualSetFeederPages(scanner, 1, 0);
        ASSERT_TRUE(ModeSelect(0).good());
        ConvertedWindow w = StartScan({300, 300, 0, 5100, 1000, 100, 5}); // gap 2
        const uint32_t width = w.areaWidth, top = w.upperLeftY;
        std::vector<uint8_t> image = ReadImage(3 * width);
        ASSERT_EQ(image.size(), size_t(3) * width * w.areaLength);
        for (uint32_t i = 0; i < w.areaLength; ++i) {
            const uint8_t* line = &image[size_t(i) * 3 * width];
            for (uint32_t x = 0; x < width; x += 13) {
                ASSERT_EQ(line[2 * width + x], Expected(2, x, top + i, 300, 300));
                ASSERT_EQ(line[width + x], Expected(1, x, top + i - 2, 300, 300));
                ASSERT_EQ(line[x], Expected(0, x, top + i - 4, 300, 300));
            }
        }
    }
    // Other models, and the flatbed, stay pixel-interleaved.
    Open("rv4");
    VirtualSetFeederPages(scanner, 1, 0);
    ASSERT_TRUE(ModeSelect(0).good());
    ConvertedWindow w = StartScan({300, 300, 0, 5100, 1000, 100, 5});
    std::vector<uint8_t> image = ReadImage(3 * w.areaWidth);
    EXPECT_EQ(image[2], Expected(2, 0, 1530 - 4, 300, 300));
}

} // namespace
