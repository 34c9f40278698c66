// Reading ScanSettings: what the client's units and elements become, and
// what is refused. The statuses of whole requests are in the protocol tests.
#include "escl/escl_settings.h"

#include <gtest/gtest.h>

#include "qv70_32.h"

namespace {

// The bed of the qx77p: 8.26 x 11.7 in, 2478 x 3510 in 1/300 inch.
ScannerModel Model(bool feeder = true) {
    ScannerModel model{};
    model.bedWidth = 8260;
    model.bedLength = 11700;
    model.resolutions = {50, 100, 200, 300, 600};
    model.maxYResolution = 1200;
    model.hasFeeder = feeder;
    return model;
}

std::string Settings(const std::string& inner, const std::string& scan = "scan",
                     const std::string& pwg = "pwg") {
    return "<" + scan + ":ScanSettings xmlns:" + scan +
           "=\"http://schemas.hp.com/imaging/escl/2011/05/03\" xmlns:" + pwg +
           "=\"http://www.pwg.org/schemas/2010/12/sm\">" + inner + "</" + scan + ":ScanSettings>";
}

std::string Region(const std::string& x, const std::string& y, const std::string& w,
                   const std::string& h) {
    return "<pwg:ScanRegions><pwg:ScanRegion><pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches"
           "</pwg:ContentRegionUnits><pwg:XOffset>" +
           x + "</pwg:XOffset><pwg:YOffset>" + y + "</pwg:YOffset><pwg:Width>" + w +
           "</pwg:Width><pwg:Height>" + h + "</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>";
}

// An A4-like region whose ScanRegion carries MustHonor.
std::string MustHonorRegion(const std::string& honor, const std::string& w, const std::string& h) {
    std::string region = Region("0", "0", w, h);
    return region.replace(region.find("<pwg:ScanRegion>"), 16,
                          "<pwg:ScanRegion pwg:MustHonor=\"" + honor + "\">");
}

bool Parse(const std::string& text, EsclJobSettings* s, SettingsRefusal* refusal,
           const ScannerModel& model = Model()) {
    return ParseScanSettings(text.data(), text.size(), model, s, refusal);
}

TEST(ScanSettings, RegionBecomesThousandthsWithTheBedEndExact) {
    struct Case {
        std::string region;
        int32_t left, top, width, height;
    };
    const Case cases[] = {
        // The whole bed: 2478 x 3510 ends at the bed's end, not at 8260 +/- 1.
        {Region("0", "0", "2478", "3510"), 0, 0, 8260, 11700},
        {Region("300", "600", "900", "450"), 1000, 2000, 3000, 1500},
        // 1/300 in does not divide into thousandths: to the nearest.
        {Region("1", "2", "10", "20"), 3, 7, 37 - 3, 73 - 7},
        // Reaching the bed's end from an offset.
        {Region("478", "10", "2000", "3500"), 1593, 33, 8260 - 1593, 11700 - 33},
        // No region: the whole bed.
        {"", 0, 0, 8260, 11700},
        // Paper presets just past the bed are clipped to it: A4, Letter,
        // and A4 that the client marks as needing no exact match.
        {Region("0", "0", "2480", "3508"), 0, 0, 8260, 11693},
        {Region("0", "0", "2550", "3300"), 0, 0, 8260, 11000},
        {MustHonorRegion("false", "2480", "3508"), 0, 0, 8260, 11693},
        {Region("2000", "3000", "2550", "3300"), 6667, 10000, 8260 - 6667, 1700},
    };
    for (const Case& c : cases) {
        EsclJobSettings s{};
        SettingsRefusal refusal{};
        ASSERT_TRUE(Parse(Settings(c.region), &s, &refusal)) << c.region << ": " << refusal.reason;
        EXPECT_EQ(s.left, c.left) << c.region;
        EXPECT_EQ(s.top, c.top) << c.region;
        EXPECT_EQ(s.width, c.width) << c.region;
        EXPECT_EQ(s.height, c.height) << c.region;
    }
}

TEST(ScanSettings, DefaultsAndTheClientsDifferentSpellings) {
    EsclJobSettings s{};
    SettingsRefusal refusal{};
    ASSERT_TRUE(Parse(Settings(""), &s, &refusal));
    EXPECT_FALSE(s.feeder);
    EXPECT_EQ(s.scanMode, KOR_MODE_COLOR);
    EXPECT_EQ(s.xResolution, 300);
    EXPECT_EQ(s.format, "image/png");

    // Other prefixes, none at all, blanks around values, the newer format element.
    std::string text = "<ScanSettings xmlns=\"http://schemas.hp.com/imaging/escl/2011/05/03\">"
                       "<InputSource> Feeder </InputSource><ColorMode>BlackAndWhite1</ColorMode>"
                       "<XResolution>600</XResolution><YResolution>600</YResolution>"
                       "<DocumentFormat>image/jpeg</DocumentFormat>"
                       "<DocumentFormatExt>image/png</DocumentFormatExt>"
                       "<Intent>Document</Intent><Unknown>kept out</Unknown></ScanSettings>";
    ASSERT_TRUE(Parse(text, &s, &refusal)) << refusal.reason;
    EXPECT_TRUE(s.feeder);
    EXPECT_EQ(s.scanMode, KOR_MODE_LINEART);
    EXPECT_EQ(s.xResolution, 600);
    EXPECT_EQ(s.format, "image/png");
    ASSERT_TRUE(Parse(Settings("<e:ColorMode>Grayscale8</e:ColorMode>", "e", "p"), &s, &refusal));
    EXPECT_EQ(s.scanMode, KOR_MODE_GRAY);
}

TEST(ScanSettings, LevelsQualityIntentAndTheResampledResolutions) {
    struct Case {
        std::string inner;
        int32_t dpi, brightness, contrast, quality;
    };
    const Case cases[] = {
        {"", 300, 0, 0, 85},
        {"<scan:Brightness>-40</scan:Brightness><scan:Contrast>+20</scan:Contrast>"
         "<scan:CompressionFactor>50</scan:CompressionFactor>",
         300, -40, 20, 50},
        {"<scan:Brightness>127</scan:Brightness><scan:CompressionFactor>0</scan:CompressionFactor>",
         300, 127, 0, 100},
        // A preview without a resolution is quick; one with a resolution keeps it.
        {"<scan:Intent>Preview</scan:Intent>", 50, 0, 0, 85},
        {"<scan:Intent>Preview</scan:Intent><scan:XResolution>200</scan:XResolution>"
         "<scan:YResolution>200</scan:YResolution>",
         200, 0, 0, 85},
        // 75 and 150 dpi are not the model's own, and are offered all the same.
        {"<scan:XResolution>150</scan:XResolution><scan:YResolution>150</scan:YResolution>", 150, 0,
         0, 85},
        {"<scan:XResolution>75</scan:XResolution><scan:YResolution>75</scan:YResolution>", 75, 0, 0,
         85},
    };
    for (const Case& c : cases) {
        EsclJobSettings s{};
        SettingsRefusal refusal{};
        ASSERT_TRUE(Parse(Settings(c.inner), &s, &refusal)) << c.inner << ": " << refusal.reason;
        EXPECT_EQ(s.xResolution, c.dpi) << c.inner;
        EXPECT_EQ(s.yResolution, c.dpi) << c.inner;
        EXPECT_EQ(s.brightness, c.brightness) << c.inner;
        EXPECT_EQ(s.contrast, c.contrast) << c.inner;
        EXPECT_EQ(s.jpegQuality, c.quality) << c.inner;
        ScanRequest request = ScanRequestOf(s);
        EXPECT_EQ(request.brightness, c.brightness);
        EXPECT_EQ(request.contrast, c.contrast);
    }
}

TEST(ScanSettings, Refusals) {
    struct Case {
        std::string text;
        int status;
        bool feeder;
    };
    const Case cases[] = {
        {Settings("<pwg:InputSource>Feeder</pwg:InputSource>"), 409, false},
        {Settings("<scan:Duplex>true</scan:Duplex>"), 409, true},
        {Settings("<scan:XResolution>300</scan:XResolution>"), 400, true},
        {Settings(
             "<scan:XResolution>3e2</scan:XResolution><scan:YResolution>300</scan:YResolution>"),
         400, true},
        {Settings("<scan:XResolution>99999999999</scan:XResolution>"
                  "<scan:YResolution>300</scan:YResolution>"),
         400, true},
        {Settings("<pwg:ScanRegions><pwg:ScanRegion/><pwg:ScanRegion/></pwg:ScanRegions>"), 409,
         true},
        {Settings("<pwg:ScanRegions><pwg:ScanRegion><pwg:ContentRegionUnits>escl:Millimeters"
                  "</pwg:ContentRegionUnits></pwg:ScanRegion></pwg:ScanRegions>"),
         400, true},
        // Offsets that overflow when added to the size.
        {Settings(Region("999999", "0", "999999", "10")), 409, true},
        {Settings("<pwg:DocumentFormat>png</pwg:DocumentFormat>"), 400, true},
        // JPEG holds gray and colour only, however the format is named.
        {Settings("<scan:ColorMode>BlackAndWhite1</scan:ColorMode>"
                  "<scan:DocumentFormatExt>image/jpeg</scan:DocumentFormatExt>"),
         409, true},
        // Below one pixel at 50 dpi: 1/300 in.
        {Settings(Region("0", "0", "1", "1") + "<scan:XResolution>50</scan:XResolution>"
                                               "<scan:YResolution>50</scan:YResolution>"),
         409, true},
        {"<!DOCTYPE x [<!ENTITY a \"aaaa\">]><x>&a;</x>", 400, true},
        // A region wholly off the bed, and one past it that must be met.
        {Settings(Region("2478", "0", "10", "10")), 409, true},
        {Settings(Region("0", "3510", "10", "10")), 409, true},
        {Settings(MustHonorRegion("true", "2480", "3508")), 409, true},
        {Settings(MustHonorRegion("1", "2550", "3300")), 409, true},
        // Levels beyond the scan module's range, or no number.
        {Settings("<scan:Brightness>128</scan:Brightness>"), 409, true},
        {Settings("<scan:Contrast>-128</scan:Contrast>"), 409, true},
        {Settings("<scan:Brightness>-</scan:Brightness>"), 400, true},
        {Settings("<scan:Contrast>1.5</scan:Contrast>"), 400, true},
        {Settings("<scan:CompressionFactor>100</scan:CompressionFactor>"), 409, true},
        {Settings(
             "<scan:XResolution>250</scan:XResolution><scan:YResolution>250</scan:YResolution>"),
         409, true},
    };
    for (const Case& c : cases) {
        EsclJobSettings s{};
        SettingsRefusal refusal{};
        EXPECT_FALSE(Parse(c.text, &s, &refusal, Model(c.feeder))) << c.text;
        EXPECT_EQ(refusal.status, c.status) << c.text << ": " << refusal.reason;
        EXPECT_FALSE(refusal.reason.empty());
    }
}

} // namespace
