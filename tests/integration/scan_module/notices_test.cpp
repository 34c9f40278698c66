// The wait dialog procedure and the notice of a failed calibration read.
#include "qv70_platform_testing.h"
#include "scan_bench.h"

namespace {

// Checks what the module shows to the user: where the wait dialog procedure puts its window, which
// messages it answers, and the notice shown when the dark read fails during an open. The placement
// cases register a window, send the initialisation message and read the rectangle back. The notice
// case plants a device fault, captures the notice and compares its text, caption and style.
struct PlacementCase {
    int32_t screenWidth, screenHeight;
    PlatformRect rect;
    int32_t x, y;
};

class WaitDialog : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(WaitDialog, InitialisationPlacesTheDialog) {
    const PlacementCase c = GetParam();
    RunInChild([c] {
        PlatformSetScreenSize(c.screenWidth, c.screenHeight);
        const PlatformWindow dialog = PlatformRegisterWindow(&c.rect);
        EXPECT_EQ(WaitProc(dialog, 0x0110, 0, 0), 1);
        PlatformRect moved{};
        ASSERT_TRUE(PlatformGetWindowRect(dialog, &moved));
        EXPECT_EQ(moved.left, c.x);
        EXPECT_EQ(moved.top, c.y);
        EXPECT_EQ(moved.right - moved.left, c.rect.right - c.rect.left); // size kept
        EXPECT_EQ(moved.bottom - moved.top, c.rect.bottom - c.rect.top);
    });
}

// x is half of the free width and y a third of the free height: (1024 - 400) / 2 = 312 and (768 -
// 300) / 3 = 156, wherever the window stood before. For the last case -161 / 2 gives -80 and -305
// / 3 gives -101.
INSTANTIATE_TEST_SUITE_P(
    Table, WaitDialog,
    ::testing::Values(PlacementCase{1024, 768, {0, 0, 400, 300}, 312, 156},
                      PlacementCase{1024, 768, {50, 70, 450, 370}, 312, 156},
                      PlacementCase{1280, 1024, {0, 0, 401, 301}, 439, 241},
                      // Larger than the screen: negative, truncated toward zero.
                      PlacementCase{640, 480, {0, 0, 801, 785}, -80, -101}));

// 0x10110 has the low half 0x0110 and is answered with 1, whereas 0x0111FFFF has the low half
// 0xFFFF and gets 0. The two other arguments are non-zero to show that they play no part.
TEST(WaitDialog, AnswersByTheLow16BitsOfTheMessage) {
    const PlatformRect rect{0, 0, 400, 300};
    const PlatformWindow dialog = PlatformRegisterWindow(&rect);
    struct {
        uint32_t message;
        intptr_t result;
    } const cases[] = {{0x0110, 1},     {0x0111, 1},     {0x10110, 1},   {0xFFFF0111, 1},
                       {0x0112, 0},     {0x0000, 0},     {0x0010, 0},    {0x1100, 0},
                       {0x00010112, 0}, {0xFFFF0000, 0}, {0x0111FFFF, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(WaitProc(dialog, c.message, 0x1234, 0x5678), c.result) << std::hex << c.message;
    PlatformUnregisterWindow(dialog);
}

// The answer is 1 even when there is no window to place.
TEST(WaitDialog, UnknownWindowIsNotMoved) {
    EXPECT_EQ(WaitProc(0, 0x0110, 0, 0), 1);
    EXPECT_EQ(WaitProc(987654, 0x0110, 0, 0), 1);
}

// A dark read that fails at module open shows the module's notice, and the
// open goes on.
TEST(Notices, FailedDarkReadShowsProcessing) {
    RunInChild([] {
        Bench bench("mk4810-plus", "DO_DARK=1\n");
        // LC_ALL takes precedence over LANG, so it has to go before the German locale can count.
        // The notice is expected in English all the same.
        SetTestEnv("LC_ALL", nullptr);
        SetTestEnv("LANG", "de_DE.UTF-8");
        PlatformCaptureNotices(true);
        // The first READ of the open belongs to the dark read, so the fault hits that one.
        VirtualFaultCheckCondition(bench.scanner(), kOpRead, 1, 0x04);
        EXPECT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        ASSERT_EQ(PlatformCapturedNoticeCount(), 1u);
        CapturedNotice notice{};
        ASSERT_TRUE(PlatformLastNotice(&notice));
        EXPECT_STREQ(notice.text, "Processing...");
        EXPECT_STREQ(notice.caption, "DIRUVIV32");
        EXPECT_EQ(notice.style, 0x30u);
        EXPECT_EQ(KOR_SCAN_GetDllCount(), 1);
    });
}

} // namespace
