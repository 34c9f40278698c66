// Request mirrors and the builders' buffers, without a scanner: the
// command module then answers every block with its no-scanner status.
#include <gtest/gtest.h>

#include <cstring>

#include "qv70_32.h"
#include "qv70_platform_testing.h"
#include "request_builders.h"
#include "scan_end.h"
#include "scan_state.h"

namespace {

// Wraps each test in a leak check: the live blocks counted after the reset must be the same again
// after the teardown. A test may end with one request mirror or the scan mirror held, since
// TearDown releases both, but nested obtains need their own matching releases.
class Mirrors : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetScanState();
        PlatformFailNthAlloc(0);
        baseline_ = PlatformLiveBlocks();
    }
    void TearDown() override {
        // Switches off any failure a test left armed.
        PlatformFailNthAlloc(0);
        ReleaseRequestMirror();
        ReleaseScanBuffers();
        EXPECT_EQ(PlatformLiveBlocks(), baseline_);
    }
    uint32_t baseline_ = 0;
};

TEST_F(Mirrors, BuilderCopiesItsBlockIntoTheExportsMirror) {
    ASSERT_TRUE(ObtainRequestMirror());
    // A recognisable value, looked for below at byte 133 of the mirror.
    gScanState.requests.getRequest.readType = 0x5A;
    SendGetRequest(kGetModeState);
    // The mirror holds the block as it was sent. The record's own mask is cleared after the call,
    // so the mirror is the place where the switches can still be seen, in byte 2 after the
    // function code in byte 0.
    const uint8_t* m = gScanState.requests.requestMirror;
    EXPECT_EQ(m[0], kFunctionGet);
    EXPECT_EQ(m[2], kGetModeState);
    EXPECT_EQ(m[117], 1);
    EXPECT_EQ(m[118], 2);
    EXPECT_EQ(m[133], 0x5A);
    // The switches are cleared after the call; the failed request still
    // leaves its page byte as feeder state.
    EXPECT_EQ(+gScanState.requests.getRequest.head.mask, 0);
    EXPECT_EQ(gScanState.requests.feederState, 2);
    EXPECT_EQ(+gScanState.requests.getRequest.head.status, kStatusNoScanner);
    ReleaseRequestMirror();
    EXPECT_EQ(gScanState.requests.requestMirror, nullptr);
}

TEST_F(Mirrors, NestedObtainSharesTheHeldMirror) {
    ASSERT_TRUE(ObtainRequestMirror());
    uint8_t* outer = gScanState.requests.requestMirror;
    ASSERT_TRUE(ObtainRequestMirror());
    EXPECT_EQ(gScanState.requests.requestMirror, outer);
    // Obtains are counted: the first release only undoes the inner obtain, and the block goes with
    // the second.
    ReleaseRequestMirror();
    EXPECT_EQ(gScanState.requests.requestMirror, outer);
    ReleaseRequestMirror();
    EXPECT_EQ(gScanState.requests.requestMirror, nullptr);
}

TEST_F(Mirrors, ScanReadsUseTheScansMirror) {
    ASSERT_TRUE(ObtainScanMirror());
    uint8_t line[16];
    // No request mirror is held here, so the read has to use the scan's. The 1 and the 16 turn up
    // at bytes 12 and 14.
    SendReadRequest(line, 1, 16);
    const uint8_t* m = gScanState.requests.scanMirror;
    EXPECT_EQ(m[0], kFunctionRead);
    EXPECT_EQ(m[2], kRequestRun);
    EXPECT_EQ(m[12], 1);
    EXPECT_EQ(m[14], 16);
}

// A status query or abort during a scan works in a mirror of its own and
// leaves the scan's in place, untouched.
TEST_F(Mirrors, StatusQueriesAndAbortLeaveTheScansMirror) {
    ASSERT_TRUE(ObtainScanMirror());
    uint8_t* scanMirror = gScanState.requests.scanMirror;
    // Filled with a marker so that a single byte written by one of the queries shows in the loop
    // below.
    std::memset(scanMirror, 0xAB, kRequestMirrorBytes);
    const uint32_t held = PlatformLiveBlocks();
    EXPECT_EQ(KOR_SCAN_IfADFWork(), kStatusNoScanner);
    EXPECT_EQ(KOR_SCAN_CheckAutoScanButton(), 0);
    EXPECT_EQ(KOR_SCAN_ResetAutoScanButton(), kStatusNoScanner);
    EXPECT_EQ(KOR_AbortSCAN(), 0);
    // The queries must have released their own mirror on return: the pointer is null again and the
    // block count is the same as before them.
    EXPECT_EQ(gScanState.requests.scanMirror, scanMirror);
    EXPECT_EQ(gScanState.requests.requestMirror, nullptr);
    EXPECT_EQ(PlatformLiveBlocks(), held);
    for (uint32_t i = 0; i < kRequestMirrorBytes; ++i)
        ASSERT_EQ(scanMirror[i], 0xAB) << i;

    // Out of memory for the query's own mirror: the scan's stays.
    PlatformFailNthAlloc(1);
    EXPECT_EQ(KOR_SCAN_IfADFWork(), KOR_MIRROR_OUT_OF_MEMORY);
    EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_MEMORY);
    EXPECT_EQ(gScanState.requests.scanMirror, scanMirror);
}

TEST_F(Mirrors, ButtonResetKeepsItsSwitch) {
    ASSERT_TRUE(ObtainRequestMirror());
    SendSetRequest(kSetButtonReset);
    EXPECT_EQ(gScanState.requests.requestMirror[0], kFunctionSet);
    EXPECT_EQ(gScanState.requests.requestMirror[2], kSetButtonReset);
    EXPECT_EQ(+gScanState.requests.setRequest.head.mask, 0);
}

TEST_F(Mirrors, HalftoneSwitchOnlyForHalftoneScans) {
    ASSERT_TRUE(ObtainRequestMirror());
    gScanState.params.scanMode = KOR_MODE_GRAY;
    // Outside halftone mode the halftone switch is dropped and the other one still goes out, so
    // byte 2 holds kSetSourceMode alone.
    SendSetRequest(kSetHalftone | kSetSourceMode);
    EXPECT_EQ(gScanState.requests.requestMirror[2], kSetSourceMode);
    gScanState.params.scanMode = KOR_MODE_HALFTONE;
    SendSetRequest(kSetHalftone);
    EXPECT_EQ(gScanState.requests.requestMirror[2], kSetHalftone);
}

TEST_F(Mirrors, EmptySwitchesSendMaskZero) {
    ASSERT_TRUE(ObtainRequestMirror());
    // Without the marker, a mirror that was never written could pass for one with mask zero.
    std::memset(gScanState.requests.requestMirror, 0xAB, kRequestMirrorBytes);
    SendSetRequest(0);
    EXPECT_EQ(gScanState.requests.requestMirror[0], kFunctionSet);
    EXPECT_EQ(gScanState.requests.requestMirror[2], 0);
}

// Which builder to call, with which switches, and which of its allocations fails, counted from 1.
struct BufferFailure {
    bool set;
    uint8_t switches;
    uint32_t failingAllocation;
};

class BuilderBuffers : public Mirrors, public ::testing::WithParamInterface<BufferFailure> {};

// Each buffer failing in turn: 57346, nothing sent (the mirror stays as it
// was), and the buffers obtained before it are released again.
TEST_P(BuilderBuffers, FailureSendsNothingAndKeepsNothing) {
    const BufferFailure& c = GetParam();
    // In any other mode the halftone switch would be dropped, the builder would ask for only two
    // buffers, and the case that fails the third would never fail.
    gScanState.params.scanMode = KOR_MODE_HALFTONE;
    gScanState.params.halftoneSize = 2;
    ASSERT_TRUE(ObtainRequestMirror());
    std::memset(gScanState.requests.requestMirror, 0xAB, kRequestMirrorBytes);
    const uint32_t held = PlatformLiveBlocks();
    // Armed only after the mirror is obtained, so the count starts with the builder's own buffers.
    PlatformFailNthAlloc(c.failingAllocation);
    const int32_t result = c.set ? SendSetRequest(c.switches) : SendGetRequest(c.switches);
    PlatformFailNthAlloc(0);
    EXPECT_EQ(result, KOR_OUT_OF_MEMORY);
    EXPECT_EQ(gScanState.requests.requestMirror[0], 0xAB);
    EXPECT_EQ(PlatformLiveBlocks(), held);
    // Both pointers are checked whichever builder ran; the other one is still null from the reset.
    EXPECT_EQ(+gScanState.requests.setRequest.window, nullptr);
    EXPECT_EQ(+gScanState.requests.getRequest.bit04Buffer, nullptr);
}

// Three set switches mean three buffers and so three cases, and two get switches mean two.
// Together they cover failure at each step, with none, one or two buffers to give back.
INSTANTIATE_TEST_SUITE_P(
    Table, BuilderBuffers,
    ::testing::Values(BufferFailure{true, kSetWindow, 1},
                      BufferFailure{true, kSetWindow | kSetHalftone | kSetGamma, 1},
                      BufferFailure{true, kSetWindow | kSetHalftone | kSetGamma, 2},
                      BufferFailure{true, kSetWindow | kSetHalftone | kSetGamma, 3},
                      BufferFailure{false, kGetBit04Buffer, 1},
                      BufferFailure{false, kGetBit04Buffer | kGetDataRead, 1},
                      BufferFailure{false, kGetBit04Buffer | kGetDataRead, 2}));

TEST_F(Mirrors, CalibrationBufferPassesToTheCaller) {
    ASSERT_TRUE(ObtainRequestMirror());
    const uint32_t held = PlatformLiveBlocks();
    gScanState.requests.getRequest.readType = 7;
    SendGetRequest(kGetDataRead);
    // The buffer outlives the call even though the request found no scanner. It stays allocated
    // until ReleaseCalibrationBuffer is called.
    ASSERT_NE(+gScanState.requests.getRequest.readBuffer, nullptr);
    EXPECT_EQ(PlatformLiveBlocks(), held + 1);
    // A second read without a release does not lose the first buffer.
    SendGetRequest(kGetDataRead);
    EXPECT_EQ(PlatformLiveBlocks(), held + 1);
    ReleaseCalibrationBuffer();
    EXPECT_EQ(+gScanState.requests.getRequest.readBuffer, nullptr);
    EXPECT_EQ(PlatformLiveBlocks(), held);
}

} // namespace
