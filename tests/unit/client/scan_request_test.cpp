// The scan area and the scan parameters built from a scan request.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "lengths.h"
#include "scan_request.h"

namespace {

// Checks how a scan request becomes an area on the bed, a permitted resolution, a parameter record
// and a gamma table. Bed sizes and areas are in thousandths of an inch, and each test builds its
// device limits from a zeroed record that holds just the fields it needs. The error texts are
// tested as well as the verdicts, because one test reads the bed size back out of the message and
// requests it again.
DriverCaps Bed(uint32_t width, uint32_t length) {
    DriverCaps caps{};
    caps.maxWidth = width;
    caps.maxLength = length;
    return caps;
}

TEST(ScanArea, DefaultsToTheWholeBedAndChecksItsEdges) {
    DriverCaps caps = Bed(8500, 14000);
    ScanRequest o;
    ScanArea area{};
    std::string error;
    ASSERT_TRUE(ResolveArea(o, caps, &area, &error));
    EXPECT_EQ(area.left, 0);
    EXPECT_EQ(area.right, 8500);
    EXPECT_EQ(area.bottom, 14000);

    // Only the corner moves; width and height keep their defaults, so the far edges must stay at
    // the end of the bed.
    o.left = 1000;
    o.top = 2000;
    ASSERT_TRUE(ResolveArea(o, caps, &area, &error));
    EXPECT_EQ(area.right, 8500); // to the end of the bed
    EXPECT_EQ(area.bottom, 14000);

    // The cases sit on the limits: 8500 wide just fits and 8501 does not; starting at 8500 leaves
    // no width; starting at 13999 leaves one thousandth, which is enough; 4000 + 10001 ends at
    // 14001, one too far.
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
    // The last case is a refused one, so error holds its message: 8500 thousandths are 215.9 mm
    // and 14000 are 355.6 mm.
    EXPECT_NE(error.find("215.9 x 355.6 mm"), std::string::npos) << error;
}

TEST(ScanArea, TheBedSizeTheErrorPrintsFitsTheBed) {
    // A user who types the size the message shows gets a scan: 297.18 mm
    // must not show as 297.2, which is 11701 thousandths.
    for (DriverCaps caps : {Bed(8260, 11700), Bed(8500, 14000), Bed(8259, 11701)}) {
        ScanRequest o;
        o.width = 1;
        o.height = 1;
        // A left edge at the full bed width puts even a 1 wide area outside, which forces the
        // message with the bed size.
        o.left = static_cast<int32_t>(caps.maxWidth);
        ScanArea area{};
        std::string error;
        ASSERT_FALSE(ResolveArea(o, caps, &area, &error));
        char mmWidth[16], mmLength[16], inWidth[16], inLength[16];
        // Each %15s leaves room for the terminating null in its 16 characters; a count of 4 shows
        // that every size was found.
        ASSERT_EQ(std::sscanf(error.c_str(),
                              "the scan area does not lie on the bed, which is %15s x "
                              "%15s mm (%15s x %15s in)",
                              mmWidth, mmLength, inWidth, inLength),
                  4)
            << error;
        // Millimetres are typed without a unit and inches with "in", so both forms of the printed
        // size go through the parser.
        const char* sizes[][3] = {{mmWidth, mmLength, ""}, {inWidth, inLength, "in"}};
        for (const auto& size : sizes) {
            ScanRequest fit;
            ASSERT_TRUE(ParseLength(std::string(size[0]) + size[2], &fit.width)) << size[0];
            ASSERT_TRUE(ParseLength(std::string(size[1]) + size[2], &fit.height)) << size[1];
            // The corner keeps its default, so the printed size alone decides whether the area
            // fits.
            EXPECT_TRUE(ResolveArea(fit, caps, &area, &error))
                << size[0] << " x " << size[1] << ": " << error;
        }
    }
}

TEST(ScanResolution, AlongThePageAtMostTheHighestOfTheSecondList) {
    // A 600 dpi model (lists up to 300 and 600) and a 1200 dpi one; across
    // the page the module resamples up to 1200 on both.
    DriverCaps fine = Bed(8260, 11700);
    // The count must match the entries copied below; the highest entry is what limits the
    // resolution along the page.
    fine.resCountB = 6;
    const uint32_t fineList[] = {50, 50, 100, 300, 600, 1200};
    std::memcpy(fine.resListB, fineList, sizeof fineList);
    DriverCaps coarse = Bed(8500, 14000);
    coarse.resCountB = 5;
    const uint32_t coarseList[] = {50, 100, 200, 300, 600};
    std::memcpy(coarse.resListB, coarseList, sizeof coarseList);
    // 601 is one above the coarse limit, while 1199 passes on the fine model without being in its
    // list: the limit is a maximum, not a choice of listed values. 1200 across passes on the
    // coarse model although its list ends at 600.
    struct Case {
        const DriverCaps* caps;
        int32_t x, y;
        bool fits;
    } cases[] = {{&coarse, 1200, 600, true},
                 {&coarse, 100, 601, false},
                 {&coarse, 1200, 1200, false},
                 {&fine, 1200, 1200, true},
                 {&fine, 50, 1199, true}};
    for (const Case& c : cases) {
        ScanRequest o;
        o.xResolution = c.x;
        o.yResolution = c.y;
        std::string error;
        EXPECT_EQ(CheckResolution(o, *c.caps, &error), c.fits) << c.x << " x " << c.y;
        // The message names only the resolution along the page, even when the one across is 1200
        // too.
        if (!c.fits) {
            EXPECT_EQ(error, "the scanner scans at most 600 dpi along the page, not " +
                                 std::to_string(c.y));
        }
    }
}

TEST(ScanParamRecord, CarriesTheOptionsAndSharedGammaTables) {
    // Nearly every option gets a value of its own, so a field filled from the wrong option shows
    // up.
    ScanRequest o;
    o.scanMode = 3;
    o.xResolution = 300;
    o.yResolution = 600;
    o.brightness = -20;
    o.contrast = 15;
    o.invert = true;
    o.gamma = 2.2;
    ScanParam param{};
    uint8_t gamma[kGammaEntries];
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
    // The record points at the caller's array instead of holding a copy, so the array must live as
    // long as the record is used.
    EXPECT_EQ(param.gammaTable1, gamma);
    EXPECT_EQ(param.gammaTable3, gamma);
    EXPECT_EQ(param.halftoneData, nullptr);
    // A gamma above 1 lifts the middle: input 2048 of 4095 is at 50%.
    EXPECT_EQ(gamma[0], 0);
    EXPECT_EQ(gamma[4095], 255);
    // (2048 / 4095) to the power 1 / 2.2 is about 0.7297, or 186 of 255; the tolerance allows for
    // rounding to a whole level.
    EXPECT_NEAR(gamma[2048], 255 * 0.7297, 1.0);
}

TEST(GammaTables, OneIsTheStraightRampOfTwelveBitInput) {
    // The loop below demands rounding to the nearest level: input 4088 scales to 254.56 and must
    // give 255, while input 8 scales to 0.498 and must give 0.
    uint8_t table[kGammaEntries];
    BuildGammaTable(1.0, table);
    // An 8-bit level v arrives as the 12-bit input 16 v + 8 and must leave as v.
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(table[16 * v + 8], v) << v;
}

} // namespace
