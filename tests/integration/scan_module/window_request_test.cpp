// The window as the device receives it at scan start: the first 32 bytes of
// the SET WINDOW parameter list (the descriptor up to the threshold) and
// the rows the device makes of it.
#include "scan_bench.h"

namespace {

// Folds the bytes in from the most significant down, so 0x0C 0xE8 gives 3304. A count above 4
// would shift the leading bytes out of the result.
uint32_t BigEndian(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// left to bottom are in thousandths of an inch, so a left of 1000 at 300 dpi is expected as x =
// 300. windowRows counts a colour line three times, once per colour: 3304 lines make 9912 rows.
struct WindowCase {
    const char* name;
    const char* preset;
    int32_t mode, dpi, left, top, right, bottom, brightness, source;
    uint32_t x, y, length; // pixels after conversion
    uint8_t threshold;
    uint32_t windowRows;
};

class WindowRequest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowRequest, SentAsFilled) {
    const WindowCase c = GetParam();
    RunInChild([c] {
        Bench bench(c.preset);
        // A case with a nonzero source needs paper in the feeder before the module opens.
        if (c.source != 0) VirtualSetFeederPages(bench.scanner(), 1, 0);
        OpenModule();
        ScanParam p = Param(c.mode, c.dpi, c.dpi, c.right, c.bottom);
        p.left = c.left;
        p.top = c.top;
        p.brightness = c.brightness;
        ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
        ScanInfo info{};
        // The source is chosen here, ahead of the start, whose own arguments stay 0 for flatbed
        // and feeder alike.
        ASSERT_EQ(KOR_SCAN_GetInfo(c.source, &info), 0);
        // With the log emptied, the SET WINDOW found below can only come from the start.
        VirtualClearLog(bench.scanner());
        ScanStartInfo start{};
        KOR_SCAN_StartScan(0, 0, &start); // the window goes out whatever follows
        const VirtualCommand* w = bench.Last(kOpSetWindow);
        ASSERT_NE(w, nullptr) << c.name;
        const uint8_t* d = w->data;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(d[i], 0) << c.name << " header byte " << i;
        EXPECT_EQ(d[8], 1) << c.name; // window identifier
        // Resolutions up to 300 are expected unchanged, anything higher as 600.
        EXPECT_EQ(BigEndian(d + 10, 2), static_cast<uint32_t>(c.dpi <= 300 ? c.dpi : 600));
        EXPECT_EQ(BigEndian(d + 14, 4), c.x) << c.name;
        EXPECT_EQ(BigEndian(d + 18, 4), c.y) << c.name;
        EXPECT_EQ(BigEndian(d + 26, 4), c.length) << c.name;
        // The brightness byte stays 128 even when the case sets a brightness; that shows up in the
        // threshold byte instead. Lineart expects brightness + 128 (-104 gives 24), halftone the
        // value itself (40 gives 40), gray 0.
        EXPECT_EQ(d[30], 128) << c.name;
        EXPECT_EQ(d[31], c.threshold) << c.name;
        EXPECT_EQ(bench.State().windowRows, c.windowRows) << c.name;
        KOR_SCAN_EndScan();
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowRequest,
    ::testing::Values(
        // 11000 thousandths grow by 2 x lineGap at 300 dpi to 11013: 3304 lines.
        WindowCase{"colour grows", "mk4810-plus", 3, 300, 0, 0, 8500, 11000, 0, 0, 0, 0, 3304, 0,
                   9912},
        WindowCase{"colour cut at the bed end", "mk4810-plus", 3, 300, 1000, 3000, 5000, 14000, 0,
                   0, 300, 900, 3300, 0, 9900},
        // The whole bed (empty height) of an 11-inch bed: 11013, not 11700.
        WindowCase{"whole bed colour", "rv4", 3, 300, 0, 0, 8260, 0, 0, 0, 0, 0, 3304, 0, 9912},
        WindowCase{"whole bed gray", "rv4", 2, 300, 500, 500, 500, 500, 0, 0, 0, 0, 3510, 0, 3510},
        WindowCase{"device aligns: no growth", "mk4810-plus", 3, 100, 0, 0, 8500, 11000, 0, 0, 0, 0,
                   1100, 0, 3300},
        WindowCase{"lineart at -104", "rv8", 0, 300, 0, 0, 1000, 1000, -104, 0, 0, 0, 300, 24, 300},
        WindowCase{"lineart at -103", "rv8", 0, 300, 0, 0, 1000, 1000, -103, 0, 0, 0, 300, 25, 300},
        WindowCase{"halftone threshold", "rv8", 1, 300, 0, 0, 1000, 1000, 40, 0, 0, 0, 300, 40,
                   300},
        WindowCase{"gray has no threshold", "rv8", 2, 300, 0, 0, 1000, 1000, 40, 0, 0, 0, 300, 0,
                   300},
        WindowCase{"feeder keeps the area", "mk4810-plus", 2, 100, 1000, 2000, 3000, 5000, 0, 1,
                   100, 200, 300, 0, 300}),
    [](const ::testing::TestParamInfo<WindowCase>& info) {
        // The index stands in for the case name because gtest allows only letters, digits and
        // underscores here, and the names hold spaces and colons.
        return "case" + std::to_string(info.index);
    });

} // namespace
