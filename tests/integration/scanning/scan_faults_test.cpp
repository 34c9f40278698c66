// The scan's edges: device faults in the middle of a scan, the scan end's
// abort rule, a feeder page that ends early, every allocation of the start
// failing, and calls the front end should not make.
#include <cstring>

#include "qv70_platform_testing.h"
#include "scan_rig.h"

namespace {

constexpr uint8_t kOpRead = 0x28;
constexpr uint8_t kOpScan = 0x1B;
constexpr uint8_t kOpModeSelect = 0x15;
constexpr Area kNarrow{300, 880, 1700, 1240};
constexpr Area kWide{0, 880, 4200, 1100};

// Scans again after each failing call, as a front end that retries would.
Scan ScanThroughFailures(const ScanParam& p, int32_t chunk, std::vector<int32_t>* failures,
                         size_t giveUpAfter = 100) {
    Scan s;
    s.setParam = KOR_SCAN_SetParam(&p);
    KOR_SCAN_GetInfo(0, &s.info);
    s.startResult = KOR_SCAN_StartScan(0, 0, &s.start);
    if (s.startResult != 0) return s;
    const int32_t stride = s.start.rowStride;
    s.image.assign(static_cast<size_t>(s.start.imageHeight) * stride, 0);
    for (int guard = 0; s.lines < s.start.imageHeight && guard < 10000; ++guard) {
        const int32_t n = std::min(chunk, s.start.imageHeight - s.lines);
        const int32_t r =
            KOR_SCAN_GetData(s.image.data() + static_cast<size_t>(s.lines) * stride, 0, 0, n);
        if (r < 0) {
            failures->push_back(r);
            EXPECT_EQ(KOR_SCAN_GetLastError(), 0);
            if (failures->size() >= giveUpAfter) break;
            continue;
        }
        s.lines += r;
        if (r < n) break;
    }
    s.endResult = KOR_SCAN_EndScan();
    return s;
}

TEST(ScanFaults, ReadFailingMidScanIsReportedAndTheScanGoesOn) {
    InChild([] {
        Rig rig("qx77p", "MaxTransferLen=16000\n"); // blocks of a few lines
        rig.Open();
        struct Case {
            int32_t mode, x, y;
            Area area;
            int failingRead; // the calibration line is the first
        } cases[] = {
            {KOR_MODE_GRAY, 300, 300, kNarrow, 3},
            {KOR_MODE_COLOR, 300, 300, kWide, 3}, // the failure falls inside a ring batch
            {KOR_MODE_COLOR, 600, 600, kWide, 8}, // past the four blocks of the priming
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " " << c.x);
            const ScanParam p = Param(c.mode, c.x, c.y, c.area);
            const Scan clean = RunScan(p, 0, 16);
            ASSERT_EQ(clean.lines, clean.info.imageHeight);
            VirtualClearLog(rig.scanner());
            VirtualFaultCheckCondition(rig.scanner(), kOpRead, c.failingRead, 0x04);
            std::vector<int32_t> failures;
            const Scan s = ScanThroughFailures(p, 16, &failures);
            ASSERT_EQ(s.startResult, 0);
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_LT(failures[0], 0);
            EXPECT_EQ(s.lines, s.info.imageHeight);
            // Nothing lost, nothing shifted.
            EXPECT_TRUE(s.image == clean.image);
            EXPECT_FALSE(rig.AbortedLastScan());
            VirtualClearFaults(rig.scanner());
        }
        // A read failing while the ring is primed fails the start: a ring with
        // a hole would shift the colours of the whole image.
        VirtualFaultCheckCondition(rig.scanner(), kOpRead, 3, 0x04);
        const ScanParam p = Param(KOR_MODE_COLOR, 600, 600, kWide);
        ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
        ScanInfo info{};
        KOR_SCAN_GetInfo(0, &info);
        ScanStartInfo start{};
        EXPECT_LT(KOR_SCAN_StartScan(0, 0, &start), 0);
        EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_DEVICE);
        EXPECT_EQ(KOR_SCAN_EndScan(), 0);
        EXPECT_TRUE(rig.AbortedLastScan());
    });
}

TEST(ScanFaults, EndScanAbortsOnlyWhenTheFrontEndStoppedEarly) {
    InChild([] {
        Rig rig("mk4810-plus", "MaxTransferLen=16000\n");
        rig.Open();
        const ScanParam p = Param(KOR_MODE_GRAY, 300, 300, kNarrow);
        Scan s = RunScan(p);
        EXPECT_EQ(s.lines, s.info.imageHeight);
        EXPECT_FALSE(rig.AbortedLastScan());

        s = RunScan(p, 0, 10, 20);
        EXPECT_EQ(s.lines, 20);
        EXPECT_TRUE(rig.AbortedLastScan());
        EXPECT_TRUE(rig.State().aborted);
        EXPECT_FALSE(rig.State().scanning);

        // A call after every promised line reads nothing and reports nothing.
        ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
        ScanInfo info{};
        KOR_SCAN_GetInfo(0, &info);
        ScanStartInfo start{};
        ASSERT_EQ(KOR_SCAN_StartScan(0, 0, &start), 0);
        std::vector<uint8_t> image(static_cast<size_t>(start.imageHeight + 5) * start.rowStride);
        EXPECT_EQ(KOR_SCAN_GetData(image.data(), 0, 0, start.imageHeight), start.imageHeight);
        const size_t reads = VirtualLogCountOpcode(rig.scanner(), kOpRead);
        EXPECT_EQ(KOR_SCAN_GetData(image.data(), 0, 0, 5), 0);
        EXPECT_EQ(VirtualLogCountOpcode(rig.scanner(), kOpRead), reads);
        // Refusals: no lines, too many, no buffer.
        EXPECT_EQ(KOR_SCAN_GetData(image.data(), 0, 0, 0), KOR_REFUSED);
        EXPECT_EQ(KOR_SCAN_GetData(image.data(), 0, 0, 65536), KOR_REFUSED);
        EXPECT_EQ(KOR_SCAN_GetData(image.data(), 0, 0, -1), KOR_REFUSED);
        EXPECT_EQ(KOR_SCAN_GetData(nullptr, 0, 0, 1), KOR_REFUSED);
        EXPECT_EQ(KOR_SCAN_EndScan(), 0);
        EXPECT_FALSE(rig.AbortedLastScan());
    });
}

TEST(ScanFaults, StartWithoutEndingThePreviousScanLosesNothing) {
    InChild([] {
        Rig rig("rv95", "MaxTransferLen=16000\n");
        rig.Open();
        const ScanParam p = Param(KOR_MODE_COLOR, 300, 300, kWide);
        ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
        ScanInfo info{};
        KOR_SCAN_GetInfo(0, &info);
        const uint32_t live = PlatformLiveBlocks();
        ScanStartInfo start{};
        ASSERT_EQ(KOR_SCAN_StartScan(0, 0, &start), 0);
        std::vector<uint8_t> image(static_cast<size_t>(start.imageHeight) * start.rowStride);
        ASSERT_EQ(KOR_SCAN_GetData(image.data(), 0, 0, 10), 10);
        // The second start stops the first scan and takes its place.
        const Scan s = RunScan(p);
        EXPECT_EQ(s.lines, s.info.imageHeight);
        // The abort page of a flatbed scan carries 3 in byte 6.
        size_t scans = 0, abortsBetween = 0;
        for (size_t i = 0; i < VirtualLogCount(rig.scanner()); ++i) {
            const VirtualCommand* c = VirtualLogEntry(rig.scanner(), i);
            if (c->cdb[0] == kOpScan) ++scans;
            if (c->cdb[0] == kOpModeSelect && c->data[6] == 0x03 && scans == 1) ++abortsBetween;
        }
        EXPECT_EQ(scans, 2u);
        EXPECT_EQ(abortsBetween, 1u);
        EXPECT_EQ(PlatformLiveBlocks(), live);
        uint32_t bad = 0;
        CompareWithDocument(rig.scanner(), s,
                            {KOR_MODE_COLOR, 300, 300, 300, 300, kWide, 1, 2, true}, &bad);
        EXPECT_EQ(bad, 0u);
    });
}

TEST(ScanFaults, ScannerThatStopsMakingLinesGivesAFailureNotAHang) {
    InChild([] {
        Rig rig("rv95", "MaxTransferLen=16000\n");
        rig.Open();
        PlatformUseVirtualClock(1000, 1); // the command module's wait for lines runs out
        VirtualFaultStopAfterLines(rig.scanner(), 50);
        std::vector<int32_t> failures;
        const Scan s =
            ScanThroughFailures(Param(KOR_MODE_GRAY, 300, 300, kNarrow), 30, &failures, 3);
        ASSERT_EQ(s.startResult, 0);
        EXPECT_EQ(failures.size(), 3u);
        EXPECT_LT(s.lines, s.info.imageHeight);
        EXPECT_GE(s.lines, 30);
        EXPECT_TRUE(rig.AbortedLastScan());
    });
}

TEST(ScanFaults, AskingForMoreThanIsLeftGetsWhatIsLeft) {
    InChild([] {
        Rig rig("rv95");
        rig.Open();
        for (int32_t mode : {KOR_MODE_GRAY, KOR_MODE_COLOR}) {
            const ScanParam p = Param(mode, 150, 150, kWide);
            ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
            ScanInfo info{};
            KOR_SCAN_GetInfo(0, &info);
            ScanStartInfo start{};
            ASSERT_EQ(KOR_SCAN_StartScan(0, 0, &start), 0);
            std::vector<uint8_t> image(
                static_cast<size_t>(start.imageHeight + 100) * start.rowStride, 0xA5);
            EXPECT_EQ(KOR_SCAN_GetData(image.data(), 0, 0, start.imageHeight + 100),
                      start.imageHeight);
            // Not one byte written past the promised rows.
            for (size_t i = static_cast<size_t>(start.imageHeight) * start.rowStride;
                 i < image.size(); ++i)
                ASSERT_EQ(image[i], 0xA5);
            EXPECT_EQ(KOR_SCAN_EndScan(), 0);
            EXPECT_FALSE(rig.AbortedLastScan());
            EXPECT_FALSE(rig.State().scanning); // every line the device made was read
        }
    });
}

TEST(ScanFaults, FeederPageShorterThanTheWindowEndsTheImageEarly) {
    InChild([] {
        Rig rig("mk4810-plus");
        rig.Open();
        // Half an inch of paper: 150 lines at 300 dpi reach the host.
        struct Case {
            int32_t mode, x, y;
            Area area;
            int32_t lines;
        } cases[] = {
            {KOR_MODE_GRAY, 300, 300, {0, 0, 1000, 1500}, 150},
            {KOR_MODE_LINEART, 300, 300, {0, 0, 1000, 1500}, 150},
            {KOR_MODE_COLOR, 300, 300, {0, 0, 1000, 1500}, 150}, // the device aligns
            // Line-sequential, the host aligns: the last 2 x lineGap lines
            // were seen by one or two of the colour rows only.
            {KOR_MODE_COLOR, 300, 300, {0, 0, 4200, 1500}, 146},
            {KOR_MODE_GRAY, 150, 150, {0, 0, 1000, 1500}, 75}, // resampled
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "mode " << c.mode << " " << c.x << " width " << c.area.right);
            VirtualSetFeederPages(rig.scanner(), 1, 500);
            const Scan s = RunScan(Param(c.mode, c.x, c.y, c.area), 1, 64);
            ASSERT_EQ(s.startResult, 0);
            EXPECT_EQ(s.info.imageHeight, 3 * c.y / 2);
            EXPECT_EQ(rig.State().linesSent, 150u);
            EXPECT_EQ(s.lines, c.lines);
            ASSERT_FALSE(s.results.empty());
            EXPECT_EQ(s.results.back(), s.lines % 64);
            EXPECT_FALSE(rig.AbortedLastScan());
            const Compare cmp{c.mode, c.x, c.y, 300, 300, c.area};
            uint32_t bad = 0;
            CompareWithDocument(rig.scanner(), s, cmp, &bad);
            EXPECT_EQ(bad, 0u);
        }
    });
}

TEST(ScanFaults, UnevenLampIsFlattenedByAMeasuredWhite) {
    InChild([] {
        Rig rig("rv8", "SHADING_CURVE=0\nDO_DARK=1\n");
        VirtualSetUnevenSensor(rig.scanner(), true);
        rig.Open();
        // The window's left edge lies well inside the bed: the references
        // must follow it.
        const Area areas[] = {{0, 880, 8000, 960}, {2500, 880, 5200, 1100}};
        for (const Area& a : areas)
            for (int32_t mode : {KOR_MODE_GRAY, KOR_MODE_COLOR})
                for (int32_t dpi : {300, 100}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "mode " << mode << " dpi " << dpi << " left " << a.left);
                    const Scan s = RunScan(Param(mode, dpi, dpi, a));
                    ASSERT_EQ(s.lines, s.info.imageHeight);
                    uint32_t bad = 0;
                    CompareWithDocument(rig.scanner(), s, {mode, dpi, dpi, dpi, dpi, a}, &bad);
                    EXPECT_EQ(bad, 0u);
                }
        EXPECT_EQ(KOR_SCAN_EndModule(0), 0);
    });
    // The same lamp with the constant default white is visibly uneven, so
    // the case above shows the correction at work.
    InChild([] {
        Rig rig("rv8");
        VirtualSetUnevenSensor(rig.scanner(), true);
        rig.Open();
        const Area a{0, 880, 8000, 960};
        const Scan s = RunScan(Param(KOR_MODE_GRAY, 100, 100, a));
        uint32_t bad = 0;
        CompareWithDocument(rig.scanner(), s, {KOR_MODE_GRAY, 100, 100, 100, 100, a}, &bad, false);
        EXPECT_GT(bad, 100u);
    });
}

// Each allocation of a start fails in turn: the start reports what its
// step documents, the scan end releases everything, and the scan end
// aborts the device exactly when the start had started it.
TEST(ScanFaults, EveryAllocationOfTheStartFailingInTurn) {
    InChild([] {
        Rig rig("rv4");
        rig.Open();
        for (int32_t mode : {KOR_MODE_COLOR, KOR_MODE_GRAY}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode);
            const ScanParam p = Param(mode, 150, 150, kWide);
            ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
            ScanInfo info{};
            KOR_SCAN_GetInfo(0, &info);
            const uint32_t live = PlatformLiveBlocks();
            const uint32_t before = PlatformAllocCount();
            ScanStartInfo start{};
            ASSERT_EQ(KOR_SCAN_StartScan(0, 0, &start), 0);
            const uint32_t allocations = PlatformAllocCount() - before;
            ASSERT_EQ(KOR_SCAN_EndScan(), 0);
            ASSERT_EQ(PlatformLiveBlocks(), live);
            ASSERT_GE(allocations, 6u);

            int ringFailures = 0, scalerFailures = 0, earlyFailures = 0, carriedOn = 0;
            for (uint32_t n = 1; n <= allocations; ++n) {
                SCOPED_TRACE(::testing::Message() << "allocation " << n);
                const size_t scans = VirtualLogCountOpcode(rig.scanner(), kOpScan);
                PlatformFailNthAlloc(n);
                const int32_t r = KOR_SCAN_StartScan(0, 0, &start);
                const int32_t error = KOR_SCAN_GetLastError();
                PlatformFailNthAlloc(0);
                const bool started = VirtualLogCountOpcode(rig.scanner(), kOpScan) > scans;
                if (r == 0) {
                    // A calibration buffer, or a block buffer that a smaller
                    // one replaced: the scan runs all the same.
                    ++carriedOn;
                    std::vector<uint8_t> image(static_cast<size_t>(start.imageHeight) *
                                               start.rowStride);
                    EXPECT_EQ(KOR_SCAN_GetData(image.data(), 0, 0, start.imageHeight),
                              start.imageHeight);
                } else {
                    EXPECT_EQ(r, KOR_OUT_OF_MEMORY);
                    if (!started) {
                        ++earlyFailures;
                        EXPECT_EQ(error, KOR_ERR_MEMORY);
                    } else if (error == 0) {
                        ++ringFailures;
                    } else {
                        ++scalerFailures;
                        EXPECT_EQ(error, KOR_ERR_MEMORY);
                    }
                }
                const size_t pages = VirtualLogCountOpcode(rig.scanner(), kOpModeSelect);
                EXPECT_EQ(KOR_SCAN_EndScan(), 0);
                EXPECT_EQ(PlatformLiveBlocks(), live);
                // Stopped by the scan end exactly when it had been started and
                // not read to its end.
                const bool aborted = VirtualLogCountOpcode(rig.scanner(), kOpModeSelect) > pages;
                EXPECT_EQ(aborted, started && r != 0);
                EXPECT_FALSE(rig.State().scanning);
            }
            EXPECT_EQ(ringFailures, mode == KOR_MODE_COLOR ? 1 : 0);
            EXPECT_GE(scalerFailures, 1);
            EXPECT_GE(earlyFailures, 3);
            EXPECT_GE(carriedOn, 2);
        }
    });
}

} // namespace
