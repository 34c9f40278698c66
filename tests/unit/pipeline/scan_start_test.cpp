// The scan start against the scripted device: the requests it sends, and
// what each failing request leaves behind.
#include "pipeline_fixture.h"
#include "qv70_32.h"
#include "qv70_platform_testing.h"
#include "request_builders.h"

namespace {

// Each test starts from the same small scan and changes one condition, so the expected counts can
// be worked out by hand.
class ScanStartTest : public PipelineTest {
  protected:
    // A gray 100 dpi scan of 3 x 3 inches (the worked example).
    void Gray100() {
        ScanState& s = gScanState;
        s.params.scanMode = KOR_MODE_GRAY;
        s.params.xResolution = s.params.yResolution = s.geometry.hwXResolution =
            s.geometry.hwYResolution = 100;
        // The window is in thousandths of an inch: 3000 x 100 / 1000 = 300 pixels, which the
        // fake's window reply below has to match.
        s.params.windowWidth = s.params.windowHeight = 3000;
        s.device.maxLength = 14000;
        s.params.grayChannel = 2;
        gFake.rows = 300;
        gFake.pixels = gFake.bytes = gFake.paddedBytes = 300;
        gFake.lineBytes = 300;
    }
};

TEST_F(ScanStartTest, RequestsAndPlanOfAGrayScan) {
    Gray100();
    gScanState.params.optionSelect = 1;
    ScanStartInfo info{};
    ASSERT_EQ(KOR_SCAN_StartScan(0, 0, &info), 0);
    const ScanState& s = gScanState;
    EXPECT_EQ(gFake.setRequests, 3); // window, source mode, option mode
    EXPECT_EQ(s.requests.optionMode, 1);
    EXPECT_EQ(gFake.startRequests, 1);
    EXPECT_EQ(s.progress.scannerStarted, 1);
    // The whole image fits one block: 300 lines of 300 bytes are 90000 bytes.
    EXPECT_EQ(s.plan.linesPerBlock, 300);
    EXPECT_EQ(s.plan.bytesPerBlock, 90000u);
    EXPECT_EQ(info.planeRows, 300);
    EXPECT_EQ(info.imageHeight, 300);
    EXPECT_EQ(info.rowStride, 300);
    EXPECT_EQ(s.requests.requestMirror, nullptr); // the start's own mirror is gone
    EXPECT_NE(s.requests.scanMirror, nullptr);    // the scan's stays for the reads
    EXPECT_NE(s.scalerCall.scaler, nullptr);
    std::vector<uint8_t> image(300 * 300);
    EXPECT_EQ(KOR_SCAN_GetData(image.data(), 0, 0, 300), 300);
    EXPECT_EQ(KOR_SCAN_EndScan(), 0);
    // All 300 rows were taken, so the scan ended by itself and EndScan has nothing to stop.
    EXPECT_EQ(gFake.abortRequests, 0);
}

TEST_F(ScanStartTest, FeederScanSendsNoOptionRequest) {
    Gray100();
    gScanState.params.optionSelect = 1;
    gScanState.geometry.scanSource = 2;
    ScanStartInfo info{};
    ASSERT_EQ(KOR_SCAN_StartScan(0, 0, &info), 0);
    // Only the window and source mode requests go out, although optionSelect is set as in the test
    // above.
    EXPECT_EQ(gFake.setRequests, 2);
    EXPECT_EQ(gScanState.requests.optionMode, 0);
}

TEST_F(ScanStartTest, FailingRequestsEndTheStart) {
    Gray100();
    // The fake fails every set request, so the start ends at the first one and has to give back
    // all it obtained.
    gFake.setStatus = -2;
    ScanStartInfo info{};
    EXPECT_EQ(KOR_SCAN_StartScan(0, 0, &info), -2);
    EXPECT_EQ(gScanState.lastError, KOR_ERR_DEVICE);
    EXPECT_EQ(gFake.setRequests, 1);
    EXPECT_EQ(gScanState.requests.requestMirror, nullptr);
    EXPECT_EQ(PlatformLiveBlocks(), liveBefore_);

    gFake.setStatus = 0;
    // Now the set requests pass and the start request itself fails. This later failure leaves the
    // block buffer in place, so the live count returns to its starting value only after EndScan.
    gFake.startStatus = static_cast<int32_t>(0x81000000u);
    EXPECT_EQ(KOR_SCAN_StartScan(0, 0, &info), static_cast<int32_t>(0x81000000u));
    EXPECT_EQ(gScanState.lastError, KOR_ERR_DEVICE);
    EXPECT_NE(gScanState.plan.blockBuffer, nullptr); // held until the scan end
    EXPECT_EQ(gScanState.requests.scanMirror, nullptr);
    EXPECT_EQ(gScanState.progress.scannerStarted, 0);
    EXPECT_EQ(KOR_SCAN_EndScan(), 0);
    EXPECT_EQ(gFake.abortRequests, 0); // never started, so nothing to stop
    EXPECT_EQ(PlatformLiveBlocks(), liveBefore_);
}

TEST_F(ScanStartTest, WindowThatMakesNoLineIsRefused) {
    Gray100();
    gFake.rows = 0;
    ScanStartInfo info{};
    EXPECT_EQ(KOR_SCAN_StartScan(0, 0, &info), KOR_REFUSED);
    // The refusal comes after the window reply but before the device is told to start, so no abort
    // is needed.
    EXPECT_EQ(gFake.startRequests, 0);
    EXPECT_EQ(PlatformLiveBlocks(), liveBefore_);
}

TEST_F(ScanStartTest, EndScanAbortsAScanStoppedEarly) {
    Gray100();
    ScanStartInfo info{};
    ASSERT_EQ(KOR_SCAN_StartScan(0, 0, &info), 0);
    std::vector<uint8_t> image(300 * 300);
    // Ten of 300 rows leave the scan unfinished, so EndScan has to send one abort as well as
    // release the buffers.
    EXPECT_EQ(KOR_SCAN_GetData(image.data(), 0, 0, 10), 10);
    EXPECT_EQ(KOR_SCAN_EndScan(), 0);
    EXPECT_EQ(gFake.abortRequests, 1);
    EXPECT_EQ(PlatformLiveBlocks(), liveBefore_);
}

} // namespace
