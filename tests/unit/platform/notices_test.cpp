/*
 * Checks message boxes and the small window registry behind their placement tests. With capture
 * on, a box is recorded instead of shown and only the newest can be read back; with it off, the
 * text goes to standard error. Windows are plain rectangles under a handle, which can be moved,
 * made active and unregistered. Capture, active window and screen size are process-wide, so the
 * tests put them back.
 */
#include <gtest/gtest.h>

#include <string>

#include "qv70_platform.h"
#include "qv70_platform_testing.h"

namespace {

TEST(Notices, CaptureRecordsTheLastBox) {
    PlatformCaptureNotices(true);
    EXPECT_EQ(PlatformCapturedNoticeCount(), 0u);
    CapturedNotice notice{};
    EXPECT_FALSE(PlatformLastNotice(&notice));

    EXPECT_EQ(PlatformMessageBox(3, "first", "Scanner", kBoxIconStop), 1);
    // Longer than the notice's text field, so the record must be cut, leaving room for the
    // terminator.
    std::string longText(2000, 'x');
    EXPECT_EQ(PlatformMessageBox(4, longText.c_str(), nullptr, kBoxIconExclamation), 1);
    EXPECT_EQ(PlatformCapturedNoticeCount(), 2u);
    ASSERT_TRUE(PlatformLastNotice(&notice));
    EXPECT_EQ(notice.owner, 4);
    EXPECT_EQ(std::string(notice.text), longText.substr(0, sizeof notice.text - 1));
    // A null caption is recorded as an empty string.
    EXPECT_STREQ(notice.caption, "");
    EXPECT_EQ(notice.style, kBoxIconExclamation);
    // A box is on record here, so the refusal is due to the null pointer alone.
    EXPECT_FALSE(PlatformLastNotice(nullptr));

    PlatformCaptureNotices(true); // clears
    EXPECT_EQ(PlatformCapturedNoticeCount(), 0u);
    PlatformCaptureNotices(false);
}

#if !defined(_WIN32) // Windows shows a real box
TEST(Notices, WithoutCaptureTheBoxGoesToStandardError) {
    PlatformCaptureNotices(false);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(PlatformMessageBox(0, "Calibration failed.", "QV70", kBoxIconStop), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "QV70: Calibration failed.\n");
}
#endif

class Windows : public ::testing::Test {
  protected:
    void TearDown() override {
        PlatformSetActiveWindow(0);
        // Zero sizes bring back the default of 1024 x 768.
        PlatformSetScreenSize(0, 0);
    }
};

TEST_F(Windows, RegistryHoldsRectanglesAndMoveKeepsTheSize) {
    // 300 wide and 200 high; the move below may change only the corner.
    PlatformRect rect{10, 20, 310, 220};
    PlatformWindow w = PlatformRegisterWindow(&rect);
    ASSERT_NE(w, 0);
    PlatformSetActiveWindow(w);
    EXPECT_EQ(PlatformActiveWindow(), w);

    ASSERT_TRUE(PlatformMoveWindow(w, 362, 284));
    PlatformRect moved{};
    ASSERT_TRUE(PlatformGetWindowRect(w, &moved));
    EXPECT_EQ(moved.left, 362);
    EXPECT_EQ(moved.top, 284);
    EXPECT_EQ(moved.right - moved.left, 300);
    EXPECT_EQ(moved.bottom - moved.top, 200);
    EXPECT_FALSE(PlatformGetWindowRect(w, nullptr));

    PlatformUnregisterWindow(w);
    // Unregistering the active window also clears it, so no stale handle stays active.
    EXPECT_EQ(PlatformActiveWindow(), 0);
    EXPECT_FALSE(PlatformGetWindowRect(w, &moved));
    EXPECT_FALSE(PlatformMoveWindow(w, 0, 0));
}

TEST_F(Windows, UnknownWindowsAreRefused) {
    PlatformRect rect{};
    for (PlatformWindow w : {PlatformWindow(0), PlatformWindow(-1), PlatformWindow(100000)}) {
        EXPECT_FALSE(PlatformGetWindowRect(w, &rect)) << w;
        EXPECT_FALSE(PlatformMoveWindow(w, 1, 1)) << w;
    }
    // A handle that was never registered does not become active.
    PlatformSetActiveWindow(12345);
    EXPECT_EQ(PlatformActiveWindow(), 0);
}

TEST_F(Windows, ScreenSizeDefaultsAndCanBeSet) {
    int32_t width = 0, height = 0;
    PlatformGetScreenSize(&width, &height);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    PlatformSetScreenSize(1920, 1080);
    PlatformGetScreenSize(&width, &height);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    PlatformSetScreenSize(0, 0);
    PlatformGetScreenSize(&width, &height);
    EXPECT_EQ(width, 1024);
}

TEST(PlatformVersion, IsAccepted) {
    EXPECT_TRUE(PlatformVersionAccepted());
}

} // namespace
