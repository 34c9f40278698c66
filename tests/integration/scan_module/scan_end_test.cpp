// Ending and aborting a scan: the abort rule, the abort codes, and that the
// end gives back everything a scan held.
#include <vector>

#include "qv70_platform_testing.h"
#include "scan_bench.h"

namespace {

struct Scan {
    ScanStartInfo start{};
    std::vector<uint8_t> buffer;
};

// Starts a scan of mode at dpi over a small area, or a whole page that the
// device is still sending when the front end stops.
bool StartScan(Scan& scan, int32_t mode, int32_t dpi, int32_t source = 0, int32_t option = 0,
               bool wholePage = false) {
    ScanParam p = Param(mode, dpi, dpi, wholePage ? 8000 : 2000, wholePage ? 11000 : 1000);
    p.optionSelect = option;
    EXPECT_EQ(KOR_SCAN_SetParam(&p), 0);
    ScanInfo info{};
    EXPECT_EQ(KOR_SCAN_GetInfo(source, &info), 0);
    const int32_t result = KOR_SCAN_StartScan(0, 0, &scan.start);
    EXPECT_EQ(result, 0);
    if (result != 0 || scan.start.imageHeight <= 0 || scan.start.rowStride <= 0) return false;
    scan.buffer.resize(static_cast<size_t>(scan.start.rowStride) *
                       static_cast<size_t>(scan.start.imageHeight));
    return true;
}

int32_t Read(Scan& scan, int32_t fromLine, int32_t lines) {
    return KOR_SCAN_GetData(
        scan.buffer.data() + static_cast<size_t>(fromLine) * scan.start.rowStride, 0, 0, lines);
}

struct EndCase {
    const char* name;
    int32_t mode;
    bool readAll;
    int earlyEnd; // a feeder page that ends after this many raw lines (0: none)
    bool abortSent;
};

class ScanEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ScanEnd, AbortsOnlyAScanStoppedEarly) {
    const EndCase c = GetParam();
    RunInChild([c] {
        Bench bench;
        OpenModule();
        const uint32_t live = PlatformLiveBlocks();
        if (c.earlyEnd > 0) {
            VirtualSetFeederPages(bench.scanner(), 1, 0);
            VirtualFaultEarlyEnd(bench.scanner(), c.earlyEnd);
        }
        Scan scan;
        ASSERT_TRUE(
            StartScan(scan, c.mode, c.readAll ? 100 : 300, c.earlyEnd > 0 ? 1 : 0, 0, !c.readAll));
        const int32_t total = scan.start.imageHeight;
        if (c.readAll) {
            for (int32_t done = 0; done < total;) {
                const int32_t got = Read(scan, done, std::min(total - done, 17));
                ASSERT_GE(got, 0);
                if (got == 0) break;
                done += got;
            }
        } else {
            ASSERT_EQ(Read(scan, 0, 3), 3);
        }
        VirtualClearLog(bench.scanner());
        EXPECT_EQ(KOR_SCAN_EndScan(), 0);
        EXPECT_EQ(KOR_SCAN_GetLastError(), 0);
        EXPECT_EQ(bench.State().aborted, c.abortSent) << c.name;
        EXPECT_EQ(bench.Sent(kOpModeSelect), c.abortSent ? 1u : 0u) << c.name;
        EXPECT_EQ(PlatformLiveBlocks(), live) << c.name;
        // A second end has nothing left to do.
        VirtualClearLog(bench.scanner());
        EXPECT_EQ(KOR_SCAN_EndScan(), 0);
        EXPECT_EQ(VirtualLogCount(bench.scanner()), 0u);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanEnd,
    ::testing::Values(EndCase{"gray read to the end", KOR_MODE_GRAY, true, 0, false},
                      EndCase{"gray stopped early", KOR_MODE_GRAY, false, 0, true},
                      EndCase{"colour read to the end", KOR_MODE_COLOR, true, 0, false},
                      EndCase{"colour stopped early", KOR_MODE_COLOR, false, 0, true},
                      EndCase{"lineart stopped early", KOR_MODE_LINEART, false, 0, true},
                      EndCase{"the document ended first", KOR_MODE_GRAY, true, 40, false}),
    [](const ::testing::TestParamInfo<EndCase>& info) {
        return "case" + std::to_string(info.index);
    });

TEST(ScanEnd, WithoutAScanSendsAndReleasesNothing) {
    RunInChild([] {
        Bench bench;
        OpenModule();
        const uint32_t live = PlatformLiveBlocks();
        VirtualClearLog(bench.scanner());
        EXPECT_EQ(KOR_SCAN_EndScan(), 0);
        EXPECT_EQ(VirtualLogCount(bench.scanner()), 0u);
        EXPECT_EQ(PlatformLiveBlocks(), live);
    });
}

// A start that failed before the device was started is not aborted.
TEST(ScanEnd, FailedStartIsNotAborted) {
    RunInChild([] {
        Bench bench;
        OpenModule();
        const uint32_t live = PlatformLiveBlocks();
        ScanParam p = Param(KOR_MODE_GRAY, 100, 100, 2000, 1000);
        ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
        ScanInfo info{};
        KOR_SCAN_GetInfo(0, &info);
        VirtualFaultCheckCondition(bench.scanner(), kOpSetWindow, 1, 0x05);
        ScanStartInfo start{};
        EXPECT_LT(KOR_SCAN_StartScan(0, 0, &start), 0);
        VirtualClearLog(bench.scanner());
        EXPECT_EQ(KOR_SCAN_EndScan(), 0);
        EXPECT_EQ(bench.Sent(kOpModeSelect), 0u);
        EXPECT_EQ(PlatformLiveBlocks(), live);
    });
}

struct AbortCase {
    int32_t source;   // GetInfo's source argument before the abort
    int32_t option;   // optionSelect of the scan
    uint8_t pageByte; // byte 6 of the abort page: abort code OR 2
};

class AbortCodes : public ::testing::TestWithParam<AbortCase> {};

// The code is 4 x option mode + 2 for a feeder source, + 3 for the glass.
TEST_P(AbortCodes, CodeFromSourceAndOptionMode) {
    const AbortCase c = GetParam();
    RunInChild([c] {
        Bench bench;
        OpenModule();
        Scan scan;
        ASSERT_TRUE(StartScan(scan, KOR_MODE_GRAY, 300, 0, c.option, true));
        ScanInfo info{};
        KOR_SCAN_GetInfo(c.source, &info); // the source byte of the abort
        EXPECT_EQ(KOR_AbortSCAN(), 0);
        EXPECT_EQ(bench.State().lastAbortByte, c.pageByte);
        // The front end aborted: the end sends no second abort.
        VirtualClearLog(bench.scanner());
        EXPECT_EQ(KOR_SCAN_EndScan(), 0);
        EXPECT_EQ(bench.Sent(kOpModeSelect), 0u);
    });
}

INSTANTIATE_TEST_SUITE_P(Table, AbortCodes,
                         ::testing::Values(AbortCase{0, 0, 3}, AbortCase{1, 0, 2},
                                           AbortCase{0, 1, 7}, AbortCase{1, 1, 6}));

TEST(AbortScan, OutsideAScanAndWithoutMemory) {
    RunInChild([] {
        Bench bench;
        OpenModule();
        VirtualClearLog(bench.scanner());
        PlatformFailNthAlloc(1);
        EXPECT_EQ(KOR_AbortSCAN(), KOR_MIRROR_OUT_OF_MEMORY);
        EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_MEMORY);
        EXPECT_EQ(VirtualLogCount(bench.scanner()), 0u);
        // Outside a scan the abort page is sent all the same; its status is
        // not reported.
        EXPECT_EQ(KOR_AbortSCAN(), 0);
        EXPECT_EQ(KOR_SCAN_GetLastError(), 0);
        EXPECT_EQ(bench.State().lastAbortByte, 3);
    });
}

// Status queries during a scan use their own mirror: the scan reads on to
// its end, and the end gives everything back.
TEST(ScanEnd, StatusQueriesDuringAScan) {
    RunInChild([] {
        Bench bench;
        OpenModule();
        const uint32_t live = PlatformLiveBlocks();
        Scan scan;
        ASSERT_TRUE(StartScan(scan, KOR_MODE_GRAY, 100));
        const uint32_t scanning = PlatformLiveBlocks();
        ASSERT_EQ(Read(scan, 0, 5), 5);
        EXPECT_EQ(KOR_SCAN_IfADFWork(), 0);
        EXPECT_EQ(KOR_SCAN_CheckAutoScanButton(), 0);
        PlatformFailNthAlloc(1);
        EXPECT_EQ(KOR_SCAN_IfADFWork(), KOR_MIRROR_OUT_OF_MEMORY);
        PlatformFailNthAlloc(0);
        EXPECT_EQ(PlatformLiveBlocks(), scanning);
        const int32_t rest = scan.start.imageHeight - 5;
        EXPECT_EQ(Read(scan, 5, rest), rest);
        VirtualClearLog(bench.scanner());
        EXPECT_EQ(KOR_SCAN_EndScan(), 0);
        EXPECT_EQ(bench.Sent(kOpModeSelect), 0u);
        EXPECT_EQ(PlatformLiveBlocks(), live);
    });
}

} // namespace
