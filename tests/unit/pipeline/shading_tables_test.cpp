// Gain tables and the shading calibration that builds them.
#include <vector>

#include "calibration.h"
#include "pipeline_fixture.h"
#include "qv70_32.h"
#include "qv70_platform_testing.h"
#include "shading.h"

namespace {

std::vector<uint8_t> Table(int32_t level, int32_t top) {
    std::vector<uint8_t> t(256);
    BuildGainTable(t.data(), level, top);
    return t;
}

// Entries are in * top / level rounded to nearest and held at 255: 128 * 255 / 252 is 129.52,
// giving 130, and 1 * 255 / 6 is 42.5, giving 43. Samples above the level, such as 255 at level
// 252, stay at 255.
TEST(GainTable, EntriesOfTheDocumentedLevels) {
    struct Case {
        int32_t level, top, in, out;
    } cases[] = {
        {252, 255, 0, 0},     {252, 255, 100, 101},
        {252, 255, 128, 130}, {252, 255, 200, 202},
        {252, 255, 251, 254}, {252, 255, 252, 255},
        {252, 255, 255, 255}, {200, 255, 100, 128}, // 127.9999976 rounds to 128 in single precision
        {1, 255, 0, 0},       {1, 255, 1, 255},
        {1, 255, 255, 255},   {6, 255, 1, 43},
        {6, 255, 6, 255}, // the blue level of BLUEVALUECUT 10
        {252, 0, 200, 0},     {1, 0, 255, 0},
        {252, -255, 200, 0}, // a negative top does not wrap round
    };
    for (const Case& c : cases)
        EXPECT_EQ(Table(c.level, c.top)[c.in], c.out)
            << "level " << c.level << " top " << c.top << " entry " << c.in;
}

TEST(GainTable, LevelZeroIsIdentityWhateverTheTop) {
    // A top of 0 blackens sample 200 at level 252, yet changes nothing at level 0, so the level
    // must be tested before the top is applied.
    for (int32_t top : {255, 0, 128}) {
        const std::vector<uint8_t> t = Table(0, top);
        for (int v = 0; v < 256; ++v)
            ASSERT_EQ(t[v], v) << "top " << top;
    }
}

TEST(GainTable, EveryTableIsMonotoneAndKeepsZero) {
    // Starts at 1 because level 0 gives the identity, whose entry 0 is 0 and not the 255 expected
    // below at the level itself.
    for (int level = 1; level < 256; ++level) {
        const std::vector<uint8_t> t = Table(level, 255);
        ASSERT_EQ(t[0], 0);
        for (int v = 1; v < 256; ++v)
            ASSERT_GE(t[v], t[v - 1]) << level;
        ASSERT_EQ(t[level], 255) << level;
    }
}

// A calibration line whose column c has the levels lineLevel(c, k).
std::vector<uint8_t> Line(uint8_t (*level)(uint32_t c, uint32_t k)) {
    // 5100 columns of three interleaved channel bytes make the 15300 bytes.
    std::vector<uint8_t> line(15300);
    for (uint32_t c = 0; c < 5100; ++c)
        for (uint32_t k = 0; k < 3; ++k)
            line[3 * c + k] = level(c, k);
    return line;
}

class CalibrationTest : public PipelineTest {
  protected:
    // Overwrites the gray channel, top and curve on each call, so a test that wants other values
    // must set them after Scan and before CalibrateShading.
    void Scan(int32_t mode, int32_t hwX, uint16_t planeRowBytes) {
        ScanState& s = gScanState;
        s.params.scanMode = mode;
        s.geometry.hwXResolution = hwX;
        s.plan.planeRowBytes = planeRowBytes;
        s.plan.bytesPerLine =
            static_cast<uint16_t>(mode == KOR_MODE_COLOR ? 3 * planeRowBytes : planeRowBytes);
        // A gray scan has 2550 ring pixels even where its row is wider, as with the 2552 bytes the
        // tests pass.
        s.plan.ringPixels = static_cast<uint16_t>(mode == KOR_MODE_COLOR ? planeRowBytes : 2550);
        s.params.grayChannel = 2;
        s.settings.shadingTop = 255;
        // A nonzero curve replaces the measured white with this level; 0 lets the measured line
        // through.
        s.settings.shadingCurve = 252;
    }
    // Lists the white levels that have a gain table, in ascending order, so expected lists must be
    // sorted.
    std::vector<int> Levels() {
        std::vector<int> levels;
        for (int w = 0; w < 256; ++w)
            if (gScanState.shading.gainTables[w] != nullptr) levels.push_back(w);
        return levels;
    }
};

TEST_F(CalibrationTest, DefaultSettingsBuildTheOneTableOf252) {
    HoldReferences(false);
    Scan(KOR_MODE_COLOR, 300, 2550);
    EXPECT_EQ(CalibrateShading(0), 0);
    EXPECT_EQ(gFake.calibrationReads, 1); // the white line is read even when replaced
    // All three channels have level 252 and share one table.
    EXPECT_EQ(Levels(), std::vector<int>{252});
    EXPECT_EQ(gScanState.shading.gainTables[252][100], 101);
    EXPECT_EQ(gScanState.requests.requestMirror, nullptr);
    EXPECT_EQ(gScanState.requests.readBufferHandle, nullptr);
}

TEST_F(CalibrationTest, BlueValueCutMakesTheBlueLevel6) {
    HoldReferences(false);
    gScanState.settings.blueValueCut = 10;
    for (int32_t hwX : {300, 50}) { // 50 dpi is cut like every other resolution
        Scan(KOR_MODE_COLOR, hwX, hwX == 300 ? 2550 : 425);
        ASSERT_EQ(CalibrateShading(0), 0);
        // Red and green share the table of 252, and blue has its own.
        EXPECT_EQ(Levels(), (std::vector<int>{6, 252})) << hwX;
        EXPECT_EQ(gScanState.shading.whiteRef[2], 6);
        EXPECT_EQ(gScanState.shading.whiteRef[1], 252);
        EXPECT_EQ(gScanState.shading.gainTables[6][1], 43);
    }
    // Gray scans cut only the blue channel.
    Scan(KOR_MODE_GRAY, 300, 2552);
    // grayChannel counts from 1, so 1 leaves the level at 252 and 3 selects blue.
    gScanState.params.grayChannel = 1;
    ASSERT_EQ(CalibrateShading(0), 0);
    EXPECT_EQ(Levels(), std::vector<int>{252});
    gScanState.params.grayChannel = 3;
    ASSERT_EQ(CalibrateShading(0), 0);
    // The table of 252 from the calibration just before must be gone, not merely joined by that of
    // 6.
    EXPECT_EQ(Levels(), std::vector<int>{6});
}

TEST_F(CalibrationTest, MeasuredWhiteIsReducedToTheScanColumns) {
    HoldReferences(false);
    // Column c reads c mod 200 + 20 in channel k, plus k.
    gFake.whiteLine = Line([](uint32_t c, uint32_t k) { return uint8_t(c % 200 + 20 + k); });
    gScanState.settings.shadingCurve = 0;
    struct Case {
        int32_t hwX;
        uint32_t columns;
        uint32_t firstKept, secondKept;
    } cases[] = {{600, 5100, 0, 1}, {300, 2550, 1, 3}, {100, 850, 5, 11}, {50, 425, 11, 23}};
    // Each group of 600 / hwX columns keeps its last one: at 100 dpi the groups hold 6 columns, so
    // 5 and 11 are kept, and 5100 / 6 leaves 850.
    for (const Case& c : cases) {
        Scan(KOR_MODE_COLOR, c.hwX, static_cast<uint16_t>(c.columns));
        gScanState.settings.shadingCurve = 0;
        ASSERT_EQ(CalibrateShading(0), 0);
        const uint8_t* w = gScanState.shading.whiteRef;
        EXPECT_EQ(w[0], c.firstKept % 200 + 20) << c.hwX;
        EXPECT_EQ(w[2], c.firstKept % 200 + 22) << c.hwX;
        EXPECT_EQ(w[3], c.secondKept % 200 + 20) << c.hwX;
        // Beyond the reduced columns the reference is 0, not an earlier level.
        if (3 * c.columns < 15300) {
            EXPECT_EQ(w[3 * c.columns], 0) << c.hwX;
        }
        EXPECT_NE(w[3 * c.columns - 1], 0) << c.hwX;
        // The line holds no level under 20, so a lower one would mean a table was built for the
        // zeros past the reduced columns.
        for (int level : Levels())
            EXPECT_GE(level, 20);
    }
    // A gray scan takes its channel of each kept column.
    Scan(KOR_MODE_GRAY, 300, 2552);
    gScanState.settings.shadingCurve = 0;
    gScanState.params.grayChannel = 3;
    ASSERT_EQ(CalibrateShading(0), 0);
    // Gray references are packed one byte per column: kept column 1 gives 1 + 20 + 2 = 23 and kept
    // column 3 gives 25, the 2 being the third channel's offset.
    EXPECT_EQ(gScanState.shading.whiteRef[0], 1 + 20 + 2);
    EXPECT_EQ(gScanState.shading.whiteRef[1], 3 + 20 + 2);
}

TEST_F(CalibrationTest, DarkReferenceIsReadReducedAndSubtracted) {
    HoldReferences(true);
    gFake.darkLine = Line([](uint32_t c, uint32_t k) { return uint8_t(c % 12 + k); });
    ASSERT_EQ(ReadDarkReference(0), 0);
    // The dark line is stored at full resolution: column 5, channel 1 reads 5 + 1.
    EXPECT_EQ(gScanState.shading.darkRef[3 * 5 + 1], 6);
    Scan(KOR_MODE_COLOR, 100, 850);
    // Needs both the dark line read above and the resolution set by Scan, and must come before
    // CalibrateShading, which subtracts the scaled levels.
    ASSERT_EQ(ScaleDarkReference(), 0);
    // 100 dpi keeps columns 5, 11, 17 ...
    EXPECT_EQ(gScanState.shading.darkRefScaled[0], 5);
    EXPECT_EQ(gScanState.shading.darkRefScaled[3], 11);
    // The third kept column is 17, and 17 mod 12 is 5 again.
    EXPECT_EQ(gScanState.shading.darkRefScaled[6], 5);
    EXPECT_EQ(gScanState.shading.darkRefScaled[3 * 850], 0);
    ASSERT_EQ(CalibrateShading(0), 0);
    EXPECT_EQ(gScanState.shading.whiteRef[0], 252 - 5);
    // Byte 5 is the third channel of the second kept column, whose dark level is 11 + 2 = 13.
    EXPECT_EQ(gScanState.shading.whiteRef[5], 252 - 13);
    // Kept columns alternate between dark levels 5 to 7 and 11 to 13, so 252 less these gives just
    // six levels.
    EXPECT_EQ(Levels(), (std::vector<int>{239, 240, 241, 245, 246, 247}));
}

TEST_F(CalibrationTest, FailedReadsTellTheUserAndCorrectNothing) {
    HoldReferences(true);
    gFake.calibrationStatus = -1;
    Scan(KOR_MODE_GRAY, 300, 2552);
    // Plants a table so that the empty list below shows the failed calibration dropped it.
    ASSERT_TRUE(EnsureGainTable(gScanState.shading, 100,
                                gScanState.settings.shadingTop)); // left from an earlier scan
    EXPECT_EQ(CalibrateShading(0), -1);
    EXPECT_EQ(Levels(), std::vector<int>{});
    CapturedNotice notice{};
    ASSERT_TRUE(PlatformLastNotice(&notice));
    EXPECT_STREQ(notice.caption, "DIRUVIV32");
    EXPECT_EQ(notice.style, 0x30u);

    // A failed dark read leaves no stale dark levels behind.
    std::memset(gScanState.shading.darkRef, 77, 15300);
    EXPECT_EQ(ReadDarkReference(0), -1);
    EXPECT_EQ(gScanState.shading.darkRef[100], 0);
    // One notice for each of the two failed reads.
    EXPECT_EQ(PlatformCapturedNoticeCount(), 2u);
    EXPECT_EQ(gScanState.requests.requestMirror, nullptr);
}

TEST_F(CalibrationTest, OutOfMemoryEndsTheCalibration) {
    HoldReferences(false);
    Scan(KOR_MODE_GRAY, 300, 2552);
    // The number counts allocations from this call on, so these three cases depend on the order in
    // which CalibrateShading allocates; adding or moving one there shifts them.
    PlatformFailNthAlloc(1); // the request mirror
    EXPECT_EQ(CalibrateShading(0), KOR_OUT_OF_MEMORY);
    PlatformFailNthAlloc(2); // the calibration buffer
    EXPECT_EQ(CalibrateShading(0), KOR_OUT_OF_MEMORY);
    PlatformFailNthAlloc(3); // the table
    EXPECT_EQ(CalibrateShading(0), KOR_OUT_OF_MEMORY);
    EXPECT_EQ(Levels(), std::vector<int>{});
    // Running out of memory is reported by the return code alone, unlike a failed read, which also
    // raises a notice.
    EXPECT_EQ(PlatformCapturedNoticeCount(), 0u);
}

} // namespace
