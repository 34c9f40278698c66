// Common set-up: a clean scan state, the scripted device, default settings
// from an empty settings folder, captured notices.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fake_device.h"
#include "held_buffer.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "scan_end.h"
#include "scan_state.h"
#include "test_process.h"

// Derived fixtures that override SetUp have to call this one first, because it resets the state
// and takes the memory count that TearDown compares against.
class PipelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScanState();
        ResetFake();
        dir_ = MakeTestDir("qv70-pipe");
        PlatformSetConfigDir(dir_.c_str());
        PlatformCaptureNotices(true);
        PlatformFailNthAlloc(0);
        PlatformFailAllocAbove(0);
        // Taken last, so blocks obtained from here on have to be given back by the end of the
        // test.
        liveBefore_ = PlatformLiveBlocks();
    }
    void TearDown() override {
        ScanState& s = gScanState;
        // The releases come before the count is compared. They cover the scan's buffers and the
        // three references; anything else a test obtains it must release itself.
        ReleaseScanBuffers();
        ReleaseHeldBuffer(&s.shading.whiteRefHandle, &s.shading.whiteRef);
        ReleaseHeldBuffer(&s.shading.darkRefHandle, &s.shading.darkRef);
        ReleaseHeldBuffer(&s.shading.darkRefScaledHandle, &s.shading.darkRefScaled);
        EXPECT_EQ(PlatformLiveBlocks(), liveBefore_) << "memory left held";
        PlatformFailNthAlloc(0);
        PlatformFailAllocAbove(0);
        PlatformCaptureNotices(false);
        PlatformSetConfigDir(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    void WriteSettings(const std::string& body) {
        // Each call replaces the whole file, and the temporary stream is closed at the end of the
        // statement, so the settings can be read at once.
        std::ofstream(dir_ + "/qv70_32.ini") << "[Control]\n" << body;
    }
    // The module open's reference buffers.
    void HoldReferences(bool dark) {
        ScanState& s = gScanState;
        s.settings.doShading = 1;
        s.shading.whiteRef = ObtainHeldBuffer(15300, false, &s.shading.whiteRefHandle);
        if (dark) {
            s.settings.doDark = 1;
            s.shading.darkRef = ObtainHeldBuffer(15300, true, &s.shading.darkRefHandle);
            s.shading.darkRefScaled =
                ObtainHeldBuffer(15300, false, &s.shading.darkRefScaledHandle);
        }
    }

    std::string dir_;
    // Count of live blocks at the end of SetUp.
    uint32_t liveBefore_ = 0;
};
