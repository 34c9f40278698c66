// The TWAIN tests' shared parts: the virtual scanner attached for the
// whole process, the settings a test negotiates, the reference pages a
// front end's page loop reads with the same settings, and the fixture that
// opens the source through wine's source manager.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "qv70_virtual.h"
#include "twain_session.h"

constexpr uint8_t kSenseHardwareError = 0x04;
constexpr uint32_t kWaitMs = 20000;

extern VirtualScanner* gScanner;

struct Settings {
    TW_UINT16 pixelType = TWPT_GRAY;
    bool halftone = false;
    int32_t xDpi = 100, yDpi = 100;
    // The area in inches (TWUN_INCHES), and the same in thousandths.
    double left = 0, top = 0, right = 0, bottom = 0; // 0 width: the whole bed
    int32_t twainBrightness = 0, twainContrast = 0;
    int32_t moduleBrightness = 0, moduleContrast = 0; // what the source must ask of the module
};

int32_t ModeOf(const Settings& s);

// The rows of a page as a front end's page loop reads them: the parameters
// qv70scan builds for the same settings, SetParam, GetInfo, StartScan,
// GetData in chunks until the image is complete or the device ends it.
struct Reference {
    int32_t width = 0, height = 0, bits = 0;
    std::vector<uint8_t> rows;
};

// The pages of one scan (a feeder batch: feederPages pages laid in).
std::vector<Reference> ScanReference(const Settings& s, int feederPages);

// kMemoryHandle: memory strips into a buffer the application passes as a handle.
enum Mechanism { kNative, kMemory, kFile, kMemoryHandle, kFileTiff };

// The source opened through the manager, torn down on every way out.
class TwainSource : public ::testing::Test {
  protected:
    void SetUp() override {
        if (gScanner == nullptr) GTEST_SKIP() << "no scanner in this process";
        VirtualClearFaults(gScanner);
        VirtualSetFeederPages(gScanner, 0, 0);
        liveBlocks_ = PlatformLiveBlocks();
        std::string error;
        ASSERT_TRUE(session_.OpenManager(&error)) << error;
        ASSERT_TRUE(session_.OpenSource(&error)) << error;
    }
    void TearDown() override {
        session_.CloseSource();
        session_.CloseManager();
        // Nothing of the scan module's is left once the source is closed.
        EXPECT_EQ(PlatformLiveBlocks(), liveBlocks_);
    }

    void Negotiate(const Settings& s, Mechanism mechanism) {
        ASSERT_EQ(session_.SetCap(ICAP_XFERMECH, TWTY_UINT16,
                                  mechanism == kNative                           ? TWSX_NATIVE
                                  : mechanism == kFile || mechanism == kFileTiff ? TWSX_FILE
                                                                                 : TWSX_MEMORY),
                  TWRC_SUCCESS);
        ASSERT_EQ(session_.SetCap(ICAP_PIXELTYPE, TWTY_UINT16, s.pixelType), TWRC_SUCCESS);
        ASSERT_EQ(session_.SetCap(ICAP_BITDEPTHREDUCTION, TWTY_UINT16,
                                  s.halftone ? TWBR_HALFTONE : TWBR_THRESHOLD),
                  TWRC_SUCCESS);
        ASSERT_EQ(session_.SetFix(ICAP_XRESOLUTION, s.xDpi), TWRC_SUCCESS);
        ASSERT_EQ(session_.SetFix(ICAP_YRESOLUTION, s.yDpi), TWRC_SUCCESS);
        ASSERT_EQ(session_.SetFix(ICAP_BRIGHTNESS, s.twainBrightness), TWRC_SUCCESS);
        ASSERT_EQ(session_.SetFix(ICAP_CONTRAST, s.twainContrast), TWRC_SUCCESS);
        if (s.right > 0) {
            TW_IMAGELAYOUT layout{};
            layout.Frame = {ToFix32(s.left), ToFix32(s.top), ToFix32(s.right), ToFix32(s.bottom)};
            ASSERT_EQ(session_.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
        }
    }

    TW_UINT16 Transfer(Mechanism mechanism, TwainImage* image) {
        switch (mechanism) {
        case kNative:
            return session_.TransferNative(image);
        case kMemory:
            return session_.TransferMemory(image);
        case kMemoryHandle:
            return session_.TransferMemory(image, -1, true);
        default: {
            char dir[MAX_PATH];
            GetTempPathA(sizeof dir, dir);
            // One file per test process: ctest runs the cases side by side.
            std::string base =
                std::string(dir) + "qv70-twain-test-" + std::to_string(GetCurrentProcessId());
            if (mechanism == kFileTiff)
                return session_.TransferFile(base + ".tif", image, TWFF_TIFF);
            return session_.TransferFile(base + ".bmp", image);
        }
        }
    }

    void ExpectSameImage(const TwainImage& image, const Reference& reference, Mechanism mechanism,
                         int32_t xDpi) {
        EXPECT_EQ(image.width, reference.width);
        EXPECT_EQ(image.height, reference.height);
        EXPECT_EQ(image.bits, reference.bits);
        EXPECT_TRUE(image.rows == reference.rows) << "the pixels differ";
        if (mechanism != kMemory && mechanism != kMemoryHandle) {
            EXPECT_EQ(image.xPelsPerMeter, static_cast<int32_t>(std::lround(xDpi / 0.0254)));
        }
    }

    TwainSession session_;
    uint32_t liveBlocks_ = 0;
};
