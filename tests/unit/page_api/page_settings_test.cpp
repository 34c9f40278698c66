// The scan page's job settings: defaults, every key, and what is refused.
#include <gtest/gtest.h>

#include <string>

#include "page/page_settings.h"
#include "qv70_32.h"

namespace {

// A scanner with a bed of 8.26 by 11.7 inches, in thousandths of an inch. Only the feeder differs
// between tests.
ScannerModel Model(bool feeder) {
    ScannerModel m{};
    m.bedWidth = 8260;
    m.bedLength = 11700;
    m.resolutions = {50, 75, 100, 150, 200, 300, 600};
    m.maxYResolution = 1200;
    m.hasFeeder = feeder;
    return m;
}

// The body goes in as a pointer and a length. The feeder is there by default, so a test that is
// not about the feeder cannot fail for want of one.
bool Parse(const std::string& body, PageJobSettings* s, std::string* reason, bool feeder = true) {
    return ParsePageJob(body.data(), body.size(), Model(feeder), s, reason);
}

TEST(PageSettings, AnEmptyObjectIsAGray150PngOfTheWholeBed) {
    PageJobSettings s;
    std::string reason;
    ASSERT_TRUE(Parse("{}", &s, &reason)) << reason;
    EXPECT_FALSE(s.preview);
    EXPECT_FALSE(s.feeder);
    EXPECT_EQ(s.scanMode, KOR_MODE_GRAY);
    // The default resolution is in the model's list; the width and height below are the full bed.
    EXPECT_EQ(s.resolution, 150);
    EXPECT_EQ(s.left, 0);
    EXPECT_EQ(s.top, 0);
    EXPECT_EQ(s.width, 8260);
    EXPECT_EQ(s.height, 11700);
    EXPECT_EQ(s.brightness, 0);
    EXPECT_EQ(s.contrast, 0);
    EXPECT_EQ(s.format, kFormatPng);
}

TEST(PageSettings, ReadsEveryKey) {
    PageJobSettings s;
    std::string reason;
    // The area ends exactly on both far edges: 1000 + 7260 = 8260 and 500 + 11200 = 11700.
    // Brightness and contrast sit at opposite ends of their range, so these are the largest values
    // that must still pass.
    ASSERT_TRUE(Parse(R"({"mode":"color","resolution":300,"source":"adf",
                          "area":{"left":1000,"top":500,"width":7260,"height":11200},
                          "brightness":-127,"contrast":127,"format":"pdf","preview":false})",
                      &s, &reason))
        << reason;
    EXPECT_EQ(s.scanMode, KOR_MODE_COLOR);
    EXPECT_EQ(s.resolution, 300);
    EXPECT_TRUE(s.feeder);
    EXPECT_EQ(s.left, 1000);
    EXPECT_EQ(s.top, 500);
    EXPECT_EQ(s.width, 7260); // to the bed's right edge exactly
    EXPECT_EQ(s.height, 11200);
    EXPECT_EQ(s.brightness, -127);
    EXPECT_EQ(s.contrast, 127);
    EXPECT_EQ(s.format, kFormatPdf);
}

TEST(PageSettings, APreviewIsTheWholeBedAtPreviewResolution) {
    PageJobSettings s;
    std::string reason;
    // The mode is one of the keys a preview does accept; the size, resolution and format are fixed
    // for it.
    ASSERT_TRUE(Parse(R"({"preview":true,"mode":"color"})", &s, &reason)) << reason;
    EXPECT_TRUE(s.preview);
    EXPECT_EQ(s.scanMode, KOR_MODE_COLOR);
    EXPECT_EQ(s.resolution, kPreviewResolution);
    EXPECT_EQ(s.width, 8260);
    EXPECT_EQ(s.height, 11700);
    EXPECT_EQ(s.format, kFormatPng);
}

TEST(PageSettings, OffersTheScannersResolutionsAnd75And150) {
    ScannerModel m = Model(false);
    // 75 and 150 are missing from the scanner's own list and are slotted in by value, keeping the
    // list ascending.
    m.resolutions = {50, 100, 300, 600};
    EXPECT_EQ(PageResolutions(m), (std::vector<int32_t>{50, 75, 100, 150, 300, 600}));
    m.resolutions = {50, 100};
    // 150 is left out because it lies above the scanner's highest resolution, 100.
    EXPECT_EQ(PageResolutions(m), (std::vector<int32_t>{50, 75, 100}));
    m.resolutions = {150, 300};
    m.maxYResolution = 100; // along the page no finer than this
    // The limit of 100 still lets 75 in, even below the lowest listed value. It does not remove
    // 150 and 300, which the scanner lists itself.
    EXPECT_EQ(PageResolutions(m), (std::vector<int32_t>{75, 150, 300}));
}

TEST(PageSettings, RefusesWithAReason) {
    // Several numbers sit just past a limit: left 1 with width 8260 ends at 8261, and height 11701
    // is one over. 18446744073709551615 fits an unsigned 64-bit integer but would turn into -1 if
    // narrowed before the range check. Two values of 2147483647 would overflow a 32-bit sum, so
    // each is checked by itself before they are added.
    struct Case {
        const char* body;
        // A fragment of the message, enough to show that the request failed for the intended cause
        // and not for another one. In the pixel cases, 9 thousandths of an inch at 50 dpi is 0.45
        // of a pixel, and 1 at the default 150 dpi is 0.15.
        const char* reason;
    } cases[] = {
        {"", "not JSON"},
        {"{\"mode\":", "not JSON"},
        {"[]", "JSON object"},
        {"{\"path\":\"/etc/passwd\"}", "unknown key path"},
        {"{\"mode\":\"sepia\"}", "mode must be"},
        {"{\"mode\":3}", "mode must be a string"},
        {"{\"resolution\":123}", "no resolution 123"},
        {"{\"resolution\":150.5}", "whole number"},
        {"{\"resolution\":\"150\"}", "whole number"},
        {"{\"resolution\":99999999999999999999}", "whole number"},
        {"{\"resolution\":18446744073709551615}", "from 1 to"},
        {"{\"resolution\":-5}", "from 1 to"},
        {"{\"source\":\"tray\"}", "flatbed or adf"},
        {"{\"area\":{\"left\":1,\"top\":0,\"width\":8260,\"height\":100}}",
         "does not lie on the bed"},
        {"{\"area\":{\"left\":0,\"top\":0,\"width\":100,\"height\":11701}}",
         "does not lie on the bed"},
        {"{\"area\":{\"left\":-1,\"top\":0,\"width\":100,\"height\":100}}", "left must lie"},
        {"{\"area\":{\"left\":0,\"top\":0,\"width\":0,\"height\":100}}", "width must lie"},
        {"{\"area\":{\"left\":2147483647,\"top\":0,\"width\":2147483647,\"height\":1}}",
         "must lie"},
        // Less than a pixel at the resolution: refused now, not by a failed job.
        {"{\"area\":{\"left\":0,\"top\":0,\"width\":1,\"height\":1}}", "smaller than one pixel"},
        {"{\"resolution\":50,\"area\":{\"left\":0,\"top\":0,\"width\":9,\"height\":500}}",
         "smaller than one pixel"},
        {"{\"area\":{\"depth\":1}}", "unknown area key"},
        {"{\"area\":[0,0,1,1]}", "area must be an object"},
        {"{\"brightness\":128}", "brightness must lie from -127 to 127"},
        {"{\"contrast\":-128}", "contrast must lie"},
        {"{\"format\":\"gif\"}", "format must be"},
        {"{\"format\":\"jpeg\",\"mode\":\"lineart\"}", "JPEG holds gray or colour"},
        {"{\"preview\":\"yes\"}", "true or false"},
        {"{\"preview\":true,\"resolution\":600}", "a preview takes no resolution"},
        {"{\"preview\":true,\"mode\":\"lineart\"}", "gray or color"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so a message left by the previous refusal cannot satisfy the check.
        PageJobSettings s;
        std::string reason;
        EXPECT_FALSE(Parse(c.body, &s, &reason)) << c.body;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.body << ": " << reason;
    }
    PageJobSettings s;
    std::string reason;
    // The same source is accepted when the model has a feeder, so here the refusal depends on the
    // scanner and not on the wording of the request.
    EXPECT_FALSE(Parse("{\"source\":\"adf\"}", &s, &reason, false));
    EXPECT_NE(reason.find("no document feeder"), std::string::npos) << reason;
}

} // namespace
