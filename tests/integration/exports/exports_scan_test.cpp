// Whole scans through the exports with the virtual scanner as the only
// device. The images' digests are those of the Linux build; the Windows
// build must produce the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "qv70_virtual.h"

namespace {

struct ScanCase {
    const char* name;
    const char* preset;
    int32_t mode, xDpi, yDpi;
    int32_t left, top, right, bottom; // thousandths of an inch
    int32_t width, height, stride;
    uint64_t digest; // FNV-1a over every row, padding included
};

const ScanCase kCases[] = {
    {"colour_300", "mk4810-plus", KOR_MODE_COLOR, 300, 300, 0, 0, 2000, 1500, 600, 450, 1800,
     0x17d3d1589ba037edull},
    {"gray_150", "mk4810", KOR_MODE_GRAY, 150, 150, 500, 250, 3500, 2250, 450, 300, 452,
     0x7963132649bfc378ull},
};

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

class ExportsScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ExportsScan, WholeImageMatchesTheReference) {
    const ScanCase c = GetParam();
    // Defaults for every setting, a counter of the test's own, no waits.
    PlatformSetConfigDir("qv70-settings-absent");
    PlatformSetCounterName("qv70-exports-scan-test");
    PlatformUseVirtualClock(1000, 0);
    VirtualInstallProvider();
    VirtualScanner* scanner = VirtualCreate(c.preset);
    ASSERT_NE(scanner, nullptr);
    VirtualAttach(0, scanner);

    ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
    char name[17] = {};
    DriverCaps caps{};
    caps.productName = name;
    ASSERT_EQ(KOR_SCAN_GetDrvCap(&caps), 0);

    ScanParam p{};
    p.scanMode = c.mode;
    p.grayChannel = 2;
    p.xResolution = c.xDpi;
    p.yResolution = c.yDpi;
    p.left = c.left;
    p.top = c.top;
    p.right = c.right;
    p.bottom = c.bottom;
    ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
    ScanInfo info{};
    KOR_SCAN_GetInfo(0, &info);
    ScanStartInfo start{};
    ASSERT_EQ(KOR_SCAN_StartScan(0, 0, &start), 0);
    EXPECT_EQ(start.imageWidth, c.width);
    EXPECT_EQ(start.imageHeight, c.height);
    EXPECT_EQ(start.rowStride, c.stride);

    std::vector<uint8_t> image(static_cast<size_t>(start.imageHeight) * start.rowStride, 0xA5);
    int32_t lines = 0;
    while (lines < start.imageHeight) {
        const int32_t want = std::min<int32_t>(37, start.imageHeight - lines);
        const int32_t got = KOR_SCAN_GetData(
            image.data() + static_cast<size_t>(lines) * start.rowStride, 0, 0, want);
        ASSERT_GT(got, 0) << "after " << lines << " lines";
        lines += got;
    }
    EXPECT_EQ(KOR_SCAN_EndScan(), 0);
    EXPECT_EQ(KOR_SCAN_EndModule(0), 0);
    EXPECT_EQ(PlatformLiveBlocks(), 0u);

    // The chart shows: many levels, so equal digests compare real content.
    bool seen[256] = {};
    int levels = 0;
    for (uint8_t b : image)
        if (!seen[b]) levels += (seen[b] = true);
    EXPECT_GT(levels, 4);

    const uint64_t digest = Fnv1a(image);
    EXPECT_EQ(digest, c.digest) << c.name << " digest 0x" << std::hex << digest;
    PlatformRemoveCounter();
}

INSTANTIATE_TEST_SUITE_P(Scans, ExportsScan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScanCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
