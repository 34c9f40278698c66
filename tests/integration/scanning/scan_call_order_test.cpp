// Calls a front end should not make while a scan runs: they are refused or
// kept away from the running scan, which goes on to the image a clean scan
// gives.
#include "scan_rig.h"

namespace {

constexpr Area kWholeBed{0, 0, 8260, 11700};
constexpr Area kNarrow{300, 880, 1700, 1240};

// Starts p, reads half the image, runs meddle, reads the rest.
Scan ScanWithMeddling(const ScanParam& p, void (*meddle)()) {
    Scan s;
    s.setParam = KOR_SCAN_SetParam(&p);
    KOR_SCAN_GetInfo(0, &s.info);
    s.startResult = KOR_SCAN_StartScan(0, 0, &s.start);
    if (s.startResult != 0) return s;
    const int32_t height = s.start.imageHeight;
    // Filled as RunScan fills it: the row padding is the caller's.
    s.image.assign(static_cast<size_t>(height) * s.start.rowStride, 0xA5);
    const int32_t half = height / 2;
    s.lines = KOR_SCAN_GetData(s.image.data(), 0, 0, half);
    meddle();
    while (s.lines < height) {
        const int32_t r =
            KOR_SCAN_GetData(s.image.data() + static_cast<size_t>(s.lines) * s.start.rowStride, 0,
                             0, std::min(64, height - s.lines));
        if (r <= 0) break;
        s.lines += r;
    }
    s.endResult = KOR_SCAN_EndScan();
    return s;
}

TEST(CallOrder, ParametersAndGeometryCannotChangeUnderARunningScan) {
    InChild([] {
        Rig rig("qx77p");
        rig.Open();
        struct Case {
            const char* name;
            ScanParam p;
            void (*meddle)();
        } cases[] = {
            {"defaults", Param(KOR_MODE_COLOR, 300, 300, kWholeBed),
             [] {
                 EXPECT_EQ(KOR_SCAN_SetParam(nullptr), KOR_REFUSED);
                 EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_DEVICE);
             }},
            {"gray to colour", Param(KOR_MODE_GRAY, 300, 300, kNarrow),
             [] {
                 const ScanParam colour = Param(KOR_MODE_COLOR, 300, 300, kNarrow);
                 EXPECT_EQ(KOR_SCAN_SetParam(&colour), KOR_REFUSED);
                 EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_DEVICE);
             }},
            {"smaller area", Param(KOR_MODE_COLOR, 150, 150, kNarrow),
             [] {
                 const ScanParam small = Param(KOR_MODE_LINEART, 100, 100, {0, 0, 500, 500});
                 EXPECT_EQ(KOR_SCAN_SetParam(&small), KOR_REFUSED);
                 ScanInfo info{};
                 EXPECT_EQ(KOR_SCAN_GetInfo(1, &info), KOR_REFUSED);
                 EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_DEVICE);
                 EXPECT_EQ(info.imageWidth, 0);
                 char name[17] = {};
                 DriverCaps caps{};
                 caps.productName = name;
                 EXPECT_EQ(KOR_SCAN_GetDrvCap(&caps), KOR_REFUSED);
                 EXPECT_EQ(caps.modelCode, 0);
             }},
            {"second open", Param(KOR_MODE_GRAY, 300, 300, kNarrow),
             [] {
                 EXPECT_EQ(KOR_SCAN_InitModule(0, 0), 0);
                 EXPECT_EQ(KOR_SCAN_GetDllCount(), 2);
             }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Scan clean = RunScan(c.p);
            ASSERT_EQ(clean.lines, clean.info.imageHeight);
            const Scan s = ScanWithMeddling(c.p, c.meddle);
            EXPECT_EQ(s.lines, clean.lines);
            EXPECT_TRUE(s.image == clean.image);
            // Refused calls changed nothing: the next scan is the clean one.
            EXPECT_TRUE(RunScan(c.p).image == clean.image);
        }
        // After the scan end the parameters may change again.
        EXPECT_EQ(KOR_SCAN_SetParam(nullptr), 0);
    });
}

TEST(CallOrder, CloseDuringAScanEndsTheScanFirst) {
    InChild([] {
        Rig rig("qx77p", "DO_DARK=1\n");
        rig.Open();
        const uint32_t live = PlatformLiveBlocks();
        const ScanParam p = Param(KOR_MODE_COLOR, 300, 300, kNarrow);
        ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
        ScanInfo info{};
        ASSERT_EQ(KOR_SCAN_GetInfo(0, &info), 0);
        ScanStartInfo start{};
        ASSERT_EQ(KOR_SCAN_StartScan(0, 0, &start), 0);
        std::vector<uint8_t> image(static_cast<size_t>(start.imageHeight) * start.rowStride);
        ASSERT_EQ(KOR_SCAN_GetData(image.data(), 0, 0, 10), 10);
        EXPECT_EQ(KOR_SCAN_EndModule(0), 0);
        EXPECT_TRUE(rig.AbortedLastScan());
        EXPECT_FALSE(rig.State().scanning);
        // Nothing is read from released buffers; nothing is held.
        EXPECT_EQ(KOR_SCAN_GetData(image.data(), 0, 0, 10), 0);
        EXPECT_EQ(KOR_SCAN_EndScan(), 0);
        EXPECT_LT(PlatformLiveBlocks(), live);
    });
}

} // namespace
