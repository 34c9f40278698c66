// KOR_SCAN_SetParam's downloads and refusals, and KOR_SCAN_GetInfo's
// geometry, through the exports against the virtual scanner.
#include <cstring>
#include <functional>
#include <vector>

#include "qv70_platform_testing.h"
#include "scan_bench.h"

namespace {

// Drives SetParam and GetInfo against the virtual scanner and checks both sides: the commands the
// device logged and the geometry that GetInfo then reports. The module is opened first and the log
// cleared right before the call under test, so that only its own commands are counted. GetInfo
// also serves as the probe for which parameters are in force, after a failed download as well as
// after a refused record. Areas are given in thousandths of an inch, so pixels are length x dpi /
// 1000.
const uint8_t kPattern2[4] = {1, 2, 3, 4};

// A ramp that starts at seed and wraps after 255. Tables with different seeds differ from their
// first byte, so the data that arrives shows which table was sent.
std::vector<uint8_t> Table(uint8_t seed) {
    std::vector<uint8_t> t(4096);
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<uint8_t>(seed + i);
    return t;
}

// The type codes of the SEND commands logged from index from on.
std::vector<uint8_t> SentTypes(const Bench& bench, size_t from = 0) {
    std::vector<uint8_t> types;
    for (size_t i = from; i < VirtualLogCount(bench.scanner()); ++i) {
        const VirtualCommand* c = VirtualLogEntry(bench.scanner(), i);
        // Byte 2 of the command holds the type code. The codes are kept in the order of sending,
        // so comparing the list checks the order as well as the number.
        if (c->cdb[0] == kOpSend) types.push_back(c->cdb[2]);
    }
    return types;
}

// Reads the geometry of the parameters in force; a result other than 0 is recorded as a failure of
// the calling test, and the record is returned even then.
ScanInfo Info(int32_t source = 0) {
    ScanInfo info{};
    EXPECT_EQ(KOR_SCAN_GetInfo(source, &info), 0);
    return info;
}

TEST(SetParam, HalftonePatternGoesOutAsATile) {
    RunInChild([] {
        Bench bench;
        OpenModule();
        ScanParam p = Param(KOR_MODE_HALFTONE, 300, 300, 1000, 1000);
        p.halftoneSize = 2;
        p.halftoneData = kPattern2;
        VirtualClearLog(bench.scanner());
        ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
        ASSERT_EQ(bench.Sent(kOpSend), 1u);
        const VirtualCommand* c = bench.Last(kOpSend);
        EXPECT_EQ(c->cdb[2], 0); // type code
        // An 8-byte header and 256 bytes of data.
        EXPECT_EQ(c->transferLength, 264u);
        EXPECT_EQ(c->data[0], 0);
        EXPECT_EQ(c->data[1], 0x11);
        // The 2 x 2 pattern is repeated across rows of 6 bytes, its two rows taking turns. Byte 7
        // of the data, for example, is row 1, column 1, and must be 4; byte 12 starts with the
        // first pattern row again.
        const uint8_t rows[2][6] = {{1, 2, 1, 2, 1, 2}, {3, 4, 3, 4, 3, 4}};
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ(c->data[8 + i], rows[(i / 6) % 2][i % 6]) << i;
    });
}

// The settings that decide on a download, and whether one SEND is expected. data tells whether the
// record points at a pattern.
struct DownloadCase {
    const char* name;
    const char* preset;
    int32_t mode, pattern, size;
    bool data;
    bool sent;
};

class HalftoneDownload : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(HalftoneDownload, OnlyWhenEveryConditionHolds) {
    const DownloadCase c = GetParam();
    RunInChild([c] {
        Bench bench(c.preset);
        OpenModule();
        ScanParam p = Param(c.mode, 200, 200, 2000, 3000);
        p.halftonePattern = c.pattern;
        p.halftoneSize = c.size;
        p.halftoneData = c.data ? kPattern2 : nullptr;
        p.brightness = 12;
        VirtualClearLog(bench.scanner());
        EXPECT_EQ(KOR_SCAN_SetParam(&p), 0);
        EXPECT_EQ(bench.Sent(kOpSend), c.sent ? 1u : 0u) << c.name;
        // The parameters are stored in every case.
        const ScanInfo info = Info();
        // 2000 x 200 / 1000 = 400 pixels across and 3000 x 200 / 1000 = 600 lines, also in the
        // cases where no pattern was sent.
        EXPECT_EQ(+info.imageWidth, 400);
        EXPECT_EQ(+info.imageHeight, 600);
    });
}

// The first case meets every condition, and each later one changes a single value of it. A
// user-supplied pattern, halftone mode, a size and the data are all required; the older firmware
// gets nothing, while the other model does.
INSTANTIATE_TEST_SUITE_P(
    Table, HalftoneDownload,
    ::testing::Values(DownloadCase{"sent", "mk4810-plus", 1, 0, 2, true, true},
                      DownloadCase{"built-in pattern", "mk4810-plus", 1, 3, 2, true, false},
                      DownloadCase{"lineart", "mk4810-plus", 0, 0, 2, true, false},
                      DownloadCase{"gray", "mk4810-plus", 2, 0, 2, true, false},
                      DownloadCase{"old firmware", "mk4810-plus-190", 1, 0, 2, true, false},
                      DownloadCase{"no size", "mk4810-plus", 1, 0, 0, true, false},
                      DownloadCase{"no data", "mk4810-plus", 1, 0, 2, false, false},
                      DownloadCase{"other model", "rv95", 1, 0, 2, true, true}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) {
        // Test names may hold only letters, digits and underscores, so the index names the case
        // and the readable text appears in the failure messages.
        return "case" + std::to_string(info.index);
    });

// channel 0 stands for every table that is supplied, 1 to 3 for that one table alone. types lists
// the expected type codes in order, 11 to 13 for tables 1 to 3.
struct GammaCase {
    const char* name;
    int32_t channel;
    bool t1, t2, t3;
    std::vector<uint8_t> types;
};

class GammaDownload : public ::testing::TestWithParam<GammaCase> {};

TEST_P(GammaDownload, OneRequestPerTable) {
    const GammaCase c = GetParam();
    RunInChild([c] {
        Bench bench;
        OpenModule();
        const std::vector<uint8_t> t1 = Table(1), t2 = Table(2), t3 = Table(3);
        ScanParam p = Param(KOR_MODE_GRAY, 100, 100, 1000, 1000);
        p.gammaChannel = c.channel;
        p.gammaTable1 = c.t1 ? t1.data() : nullptr;
        p.gammaTable2 = c.t2 ? t2.data() : nullptr;
        p.gammaTable3 = c.t3 ? t3.data() : nullptr;
        VirtualClearLog(bench.scanner());
        EXPECT_EQ(KOR_SCAN_SetParam(&p), 0);
        EXPECT_EQ(KOR_SCAN_GetLastError(), 0);
        EXPECT_EQ(SentTypes(bench), c.types) << c.name;
        // With nothing sent there is no last SEND to look at.
        if (!c.types.empty()) {
            const VirtualCommand* last = bench.Last(kOpSend);
            EXPECT_EQ(last->transferLength, 4104u);
            EXPECT_EQ(last->data[0], c.types.back());
            EXPECT_EQ(last->data[1], 0);
            // Undoes the numbering of the type codes: 12 belongs to table 2, whose ramp starts at
            // 2. A correct code with the data of another table would fail here.
            const uint8_t seed = static_cast<uint8_t>(c.types.back() - 10);
            for (int i = 0; i < 24; ++i)
                EXPECT_EQ(last->data[8 + i], static_cast<uint8_t>(seed + i));
        }
    });
}

// A channel whose own table is missing sends nothing, even though the other two are there, and a
// channel outside 0 to 3 sends nothing either. Neither counts as an error.
INSTANTIATE_TEST_SUITE_P(
    Table, GammaDownload,
    ::testing::Values(GammaCase{"all three", 0, true, true, true, {11, 12, 13}},
                      GammaCase{"only the second", 0, false, true, false, {12}},
                      GammaCase{"none", 0, false, false, false, {}},
                      GammaCase{"channel 1", 1, true, true, true, {11}},
                      GammaCase{"channel 3", 3, true, true, true, {13}},
                      GammaCase{"channel 2 without its table", 2, true, false, true, {}},
                      GammaCase{"undefined channel", 4, true, true, true, {}},
                      GammaCase{"negative channel", -1, true, true, true, {}}),
    [](const ::testing::TestParamInfo<GammaCase>& info) {
        return "case" + std::to_string(info.index);
    });

// One planted failure, of memory or of the device, for either kind of download. failAlloc counts
// through all the tables of one call: each takes two allocations, so 3 is the mirror of the second
// table and 6 the buffer of the third.
struct FailureCase {
    const char* name;
    bool halftone;      // a halftone download, else the three gamma tables
    uint32_t failAlloc; // the n-th allocation fails (0: none)
    int sendFault;      // the n-th SEND gets CHECK CONDITION (0: none)
    int32_t result;     // 0 for any negative status
    int32_t lastError;
    size_t sends; // SEND commands that reached the device
};

class SetParamFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SetParamFailures, ResultAndLastError) {
    const FailureCase c = GetParam();
    RunInChild([c] {
        Bench bench;
        OpenModule();
        const std::vector<uint8_t> t1 = Table(1), t2 = Table(2), t3 = Table(3);
        ScanParam p = Param(c.halftone ? KOR_MODE_HALFTONE : KOR_MODE_GRAY, 300, 300, 2000, 1000);
        if (c.halftone) {
            p.halftoneSize = 2;
            p.halftoneData = kPattern2;
        } else {
            p.gammaTable1 = t1.data();
            p.gammaTable2 = t2.data();
            p.gammaTable3 = t3.data();
        }
        VirtualClearLog(bench.scanner());
        if (c.sendFault != 0)
            VirtualFaultCheckCondition(bench.scanner(), kOpSend, c.sendFault, 0x04);
        const uint32_t live = PlatformLiveBlocks();
        // Armed directly before the call, so that its first allocation is number 1, and disarmed
        // directly after it, so that the GetInfo at the end runs undisturbed.
        PlatformFailNthAlloc(c.failAlloc);
        const int32_t result = KOR_SCAN_SetParam(&p);
        PlatformFailNthAlloc(0);
        if (c.result == 0)
            EXPECT_LT(result, 0) << c.name;
        else
            EXPECT_EQ(result, c.result) << c.name;
        // The two kinds differ when the device refuses the SEND: both results are negative, but
        // lastError stays 0 for a halftone pattern and becomes 768 for a gamma table.
        EXPECT_EQ(KOR_SCAN_GetLastError(), c.lastError) << c.name;
        // A SEND that the device refuses is still logged and counts here. The tables go out one
        // after the other and the first failure ends the sequence, so a fault at the second SEND
        // leaves 2, not 3.
        EXPECT_EQ(bench.Sent(kOpSend), c.sends) << c.name;
        EXPECT_EQ(PlatformLiveBlocks(), live) << c.name;
        // Stored before anything was sent.
        EXPECT_EQ(Info().imageWidth, 600) << c.name;
    });
}

// Allocations of a download: its mirror, then its buffer.
INSTANTIATE_TEST_SUITE_P(
    Table, SetParamFailures,
    ::testing::Values(FailureCase{"halftone mirror", true, 1, 0, KOR_OUT_OF_MEMORY, 64, 0},
                      FailureCase{"halftone buffer", true, 2, 0, KOR_OUT_OF_MEMORY, 64, 0},
                      FailureCase{"halftone request", true, 0, 1, 0, 0, 1},
                      FailureCase{"first gamma mirror", false, 1, 0, KOR_OUT_OF_MEMORY, 64, 0},
                      FailureCase{"first gamma buffer", false, 2, 0, KOR_OUT_OF_MEMORY, 64, 0},
                      FailureCase{"second gamma mirror", false, 3, 0, KOR_OUT_OF_MEMORY, 64, 1},
                      FailureCase{"third gamma buffer", false, 6, 0, KOR_OUT_OF_MEMORY, 64, 2},
                      FailureCase{"first gamma request", false, 0, 1, 0, 768, 1},
                      FailureCase{"second gamma request", false, 0, 2, 0, 768, 2}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
        return "case" + std::to_string(info.index);
    });

// spoil makes one otherwise acceptable record invalid.
struct RefusalCase {
    const char* name;
    std::function<void(ScanParam&)> spoil;
};

class SetParamRefusals : public ::testing::TestWithParam<RefusalCase> {};

// A refused record: KOR_REFUSED, lastError 768, nothing sent, and the
// previous parameters still in force.
TEST_P(SetParamRefusals, PreviousParametersStay) {
    const RefusalCase c = GetParam();
    RunInChild([c] {
        Bench bench;
        OpenModule();
        ScanParam good = Param(KOR_MODE_COLOR, 300, 300, 8500, 11000);
        ASSERT_EQ(KOR_SCAN_SetParam(&good), 0);
        const ScanInfo before = Info();
        const std::vector<uint8_t> t1 = Table(1);
        // Differs from the accepted record in mode, resolution and area, so parameters taken over
        // by mistake would change the geometry. It also carries a pattern and a gamma table, so a
        // download started before the checks were done would show in the log.
        ScanParam p = Param(KOR_MODE_HALFTONE, 150, 150, 4000, 4000);
        p.halftoneSize = 2;
        p.halftoneData = kPattern2;
        p.gammaTable1 = t1.data();
        c.spoil(p);
        VirtualClearLog(bench.scanner());
        EXPECT_EQ(KOR_SCAN_SetParam(&p), KOR_REFUSED) << c.name;
        EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_DEVICE) << c.name;
        EXPECT_EQ(VirtualLogCount(bench.scanner()), 0u) << c.name;
        const ScanInfo after = Info();
        // Compares the records as a whole, so no field of the geometry may have changed.
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0) << c.name;
    });
}

// Several cases sit just past a limit: 65536 is one more than the 65535 dpi that GetInfoExamples
// accepts, and a bottom of 2999 is one less than the top. An area of zero size is not refused;
// only an inverted one is.
INSTANTIATE_TEST_SUITE_P(
    Table, SetParamRefusals,
    ::testing::Values(RefusalCase{"mode 4", [](ScanParam& p) { p.scanMode = 4; }},
                      RefusalCase{"mode -1", [](ScanParam& p) { p.scanMode = -1; }},
                      RefusalCase{"x resolution 0", [](ScanParam& p) { p.xResolution = 0; }},
                      RefusalCase{"y resolution 0", [](ScanParam& p) { p.yResolution = 0; }},
                      RefusalCase{"y resolution -100", [](ScanParam& p) { p.yResolution = -100; }},
                      RefusalCase{"x resolution 65536",
                                  [](ScanParam& p) { p.xResolution = 65536; }},
                      RefusalCase{"inverted width", [](ScanParam& p) { p.right = -1; }},
                      RefusalCase{"inverted height",
                                  [](ScanParam& p) {
                                      p.top = 3000;
                                      p.bottom = 2999;
                                  }},
                      RefusalCase{"negative left", [](ScanParam& p) { p.left = -10; }},
                      RefusalCase{"negative top", [](ScanParam& p) { p.top = -10; }},
                      RefusalCase{"too wide for 16 bits",
                                  [](ScanParam& p) {
                                      // 1100 x 60000 / 1000 = 66000 pixels, above 65535, though
                                      // the resolution and the width would each be accepted alone.
                                      p.xResolution = 60000;
                                      p.right = 1100;
                                  }},
                      RefusalCase{"too long for 16 bits",
                                  [](ScanParam& p) {
                                      // The same limit along the page: 6600 x 10000 / 1000 = 66000
                                      // lines.
                                      p.yResolution = 10000;
                                      p.bottom = 6600;
                                  }},
                      RefusalCase{"halftone size 6", [](ScanParam& p) { p.halftoneSize = 6; }},
                      RefusalCase{"halftone size 255", [](ScanParam& p) { p.halftoneSize = 255; }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
        return "case" + std::to_string(info.index);
    });

// A null record: a 100 x 100 dpi gray scan of the whole bed, nothing sent.
TEST(SetParam, NullRecordGivesTheDefaults) {
    RunInChild([] {
        Bench bench;
        OpenModule();
        VirtualClearLog(bench.scanner());
        EXPECT_EQ(KOR_SCAN_SetParam(nullptr), 0);
        EXPECT_EQ(VirtualLogCount(bench.scanner()), 0u);
        const ScanInfo info = Info();
        // The bed of 8500 x 14000 at 100 dpi gives 850 x 1400. Gray has one plane, so planeRows
        // equals the height, and one byte per pixel; the stride rounds 850 up to the next multiple
        // of 4, which is 852.
        EXPECT_EQ(+info.planeRows, 1400);
        EXPECT_EQ(+info.imageHeight, 1400);
        EXPECT_EQ(+info.imageWidth, 850);
        EXPECT_EQ(+info.rowStride, 852);
        EXPECT_EQ(+info.rowBytes, 850);
        EXPECT_EQ(+info.xDpi, 100);
        EXPECT_EQ(+info.yDpi, 100);
    });
}

// A mode, resolution and area with the geometry expected for them. In the table the values of info
// stand in the order planeRows, imageHeight, imageWidth, rowStride, rowBytes, xDpi, yDpi.
struct GeometryCase {
    int32_t mode, x, y, width, height;
    ScanInfo info;
};

class GetInfoExamples : public ::testing::TestWithParam<GeometryCase> {};

// lineGap600 4, lineGap1200 8, bed length 14000 (the MK4810 PLUS).
TEST_P(GetInfoExamples, Geometry) {
    const GeometryCase c = GetParam();
    RunInChild([c] {
        Bench bench("mk4810-plus");
        OpenModule();
        ScanParam p = Param(c.mode, c.x, c.y, c.width, c.height);
        ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
        const ScanInfo info = Info();
        EXPECT_EQ(+info.planeRows, +c.info.planeRows);
        EXPECT_EQ(+info.imageHeight, +c.info.imageHeight);
        EXPECT_EQ(+info.imageWidth, +c.info.imageWidth);
        EXPECT_EQ(+info.rowStride, +c.info.rowStride);
        EXPECT_EQ(+info.rowBytes, +c.info.rowBytes);
        EXPECT_EQ(+info.xDpi, +c.info.xDpi);
        EXPECT_EQ(+info.yDpi, +c.info.yDpi);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, GetInfoExamples,
    ::testing::Values(
        GeometryCase{3, 300, 300, 8500, 11000, {9900, 3300, 2550, 7652, 7650, 300, 300}},
        GeometryCase{3, 100, 100, 8500, 11000, {3300, 1100, 850, 2552, 2550, 100, 100}},
        // The bed's end cuts the extension: 8392 lines, not 8400.
        GeometryCase{3, 600, 600, 8500, 14000, {25176, 8392, 5100, 15300, 15300, 600, 600}},
        GeometryCase{3, 1200, 1200, 8500, 14000, {50352, 16784, 10200, 30600, 30600, 1200, 1200}},
        GeometryCase{2, 75, 75, 4000, 5000, {375, 375, 300, 300, 300, 75, 75}},
        GeometryCase{0, 300, 300, 8500, 11000, {3300, 3300, 2550, 320, 319, 300, 300}},
        GeometryCase{1, 150, 150, 8500, 11000, {1650, 1650, 1275, 160, 160, 150, 150}},
        // 1200 dpi along the page doubles the offset at the bed's end;
        // 601 across takes the 1200 figure at 600 dpi along the page.
        GeometryCase{3, 600, 601, 8500, 14000, {25194, 8398, 5100, 15300, 15300, 600, 601}},
        GeometryCase{3, 601, 600, 8500, 14000, {25176, 8392, 5109, 15328, 15327, 601, 600}},
        GeometryCase{3, 300, 600, 8500, 14000, {25176, 8392, 2550, 7652, 7650, 300, 600}},
        // Gray and lineart are not cut at the bed's end.
        GeometryCase{2, 600, 600, 8500, 14000, {8400, 8400, 5100, 5100, 5100, 600, 600}},
        GeometryCase{0, 1, 1, 1000, 1000, {1, 1, 1, 4, 1, 1, 1}},
        GeometryCase{3, 50, 50, 0, 0, {0, 0, 0, 0, 0, 50, 50}},
        GeometryCase{2, 65535, 10, 1000, 1000, {10, 10, 65535, 65536, 65535, 65535, 10}}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) {
        return "case" + std::to_string(info.index);
    });

// 0x100 has the low byte 0 and is taken like source 0. 5 is accepted too, and the geometry is the
// same for both: 1000 x 100 / 1000 = 100 lines. A null record is refused and sets lastError.
TEST(GetInfo, SourceArgumentUsesTheLowByte) {
    RunInChild([] {
        Bench bench;
        OpenModule();
        ScanParam p = Param(KOR_MODE_GRAY, 100, 100, 1000, 1000);
        ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
        EXPECT_EQ(Info(0x100).imageHeight, 100);
        EXPECT_EQ(Info(5).imageHeight, 100);
        EXPECT_EQ(KOR_SCAN_GetInfo(0, nullptr), KOR_REFUSED);
        EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_DEVICE);
    });
}

} // namespace
