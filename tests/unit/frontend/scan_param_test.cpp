// The scan area and the scan parameters qv70scan builds from its options.
#include <gtest/gtest.h>

#include "scan_param.h"

namespace {

// Sizes are in thousandths of an inch: 8500 by 14000 is 8.5 by 14 inches, the 215.9 x 355.6 mm the
// refusal message quotes. The other capabilities stay zero.
DriverCaps Bed(uint32_t width, uint32_t length) {
    DriverCaps caps{};
    caps.maxWidth = width;
    caps.maxLength = length;
    return caps;
}

TEST(ScanArea, DefaultsToTheWholeBedAndChecksItsEdges) {
    DriverCaps caps = Bed(8500, 14000);
    FrontendOptions o;
    ScanArea area{};
    std::string error;
    ASSERT_TRUE(ResolveArea(o, caps, &area, &error));
    EXPECT_EQ(area.left, 0);
    EXPECT_EQ(area.right, 8500);
    EXPECT_EQ(area.bottom, 14000);

    // Only the corner moves; width and height keep their defaults, which stretch to the far edges.
    o.left = 1000;
    o.top = 2000;
    ASSERT_TRUE(ResolveArea(o, caps, &area, &error));
    EXPECT_EQ(area.right, 8500); // to the end of the bed
    EXPECT_EQ(area.bottom, 14000);

    // The cases sit one unit either side of the limit. A left of 8500 leaves no width and is
    // refused, a top of 13999 leaves one unit and fits, and 4000 + 10001 ends at 14001, one past
    // the bed.
    struct Case {
        int32_t left, top, width, height;
        bool fits;
    } cases[] = {{0, 0, 8500, 14000, true},
                 {0, 0, 8501, 100, false},
                 {8500, 0, kToBedEnd, 10, false},
                 {0, 13999, kToBedEnd, kToBedEnd, true},
                 {0, 4000, 100, 10001, false}};
    for (const Case& c : cases) {
        o.left = c.left;
        o.top = c.top;
        o.width = c.width;
        o.height = c.height;
        EXPECT_EQ(ResolveArea(o, caps, &area, &error), c.fits) << c.left << " " << c.width;
    }
    // error still holds the text of the last case, which is a refused one; a fitting case added at
    // the end would change what this line checks.
    EXPECT_NE(error.find("215.9 x 355.6 mm"), std::string::npos) << error;
}

TEST(ScanParamRecord, CarriesTheOptionsAndSharedGammaTables) {
    FrontendOptions o;
    o.scanMode = 3;
    o.xResolution = 300;
    o.yResolution = 600;
    o.brightness = -20;
    o.contrast = 15;
    o.invert = true;
    o.gamma = 2.2;
    ScanParam param{};
    uint8_t gamma[kGammaEntries];
    // The area is given as edges, not as a size: 5200 is the bottom itself. The gamma array is the
    // caller's.
    BuildScanParam(o, ScanArea{100, 200, 4100, 5200}, &param, gamma);
    EXPECT_EQ(param.scanMode, 3);
    EXPECT_EQ(param.xResolution, 300);
    EXPECT_EQ(param.yResolution, 600);
    EXPECT_EQ(param.brightness, -20);
    EXPECT_EQ(param.contrast, 15);
    EXPECT_EQ(param.invert, 1);
    EXPECT_EQ(param.left, 100);
    EXPECT_EQ(param.bottom, 5200);
    EXPECT_EQ(param.gammaChannel, 0);
    // The record points into the caller's array instead of holding a copy, so the array must
    // outlive the record.
    EXPECT_EQ(param.gammaTable1, gamma);
    EXPECT_EQ(param.gammaTable3, gamma);
    EXPECT_EQ(param.halftoneData, nullptr);
    // A gamma above 1 lifts the middle: input 2048 of 4095 is at 50%.
    EXPECT_EQ(gamma[0], 0);
    EXPECT_EQ(gamma[4095], 255);
    // 0.5 to the power 1/2.2 is about 0.7297, which gives about 186 of 255.
    EXPECT_NEAR(gamma[2048], 255 * 0.7297, 1.0);
}

TEST(GammaTables, OneIsTheStraightRampOfTwelveBitInput) {
    // A straight ramp gives 255 * 8 / 4095 = 0.498 for the lowest input and 255 * 4088 / 4095 =
    // 254.56 for the highest. They come out as 0 and 255 when rounded to nearest; cutting off the
    // fraction would turn the top level into 254.
    uint8_t table[kGammaEntries];
    BuildGammaTable(1.0, table);
    // An 8-bit level v arrives as the 12-bit input 16 v + 8 and must leave as v.
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(table[16 * v + 8], v) << v;
}

} // namespace
