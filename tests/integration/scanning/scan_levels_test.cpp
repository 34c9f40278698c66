// Every mode on every preset, at the same resolution and resampled, flatbed
// and feeder: the geometry is the one KOR_SCAN_GetInfo announced and the
// image is the document on the glass.
#include <cstring>

#include "scan_rig.h"

namespace {

struct ScanCase {
    int32_t mode, x, y;
    int32_t hwX, hwY; // the resolutions the device scans at for x and y
    Area area;
};

// Across the bottom of the gray wedge and the top of the colour patches:
// flat areas and sharp horizontal and vertical edges. The narrow window lets
// the device align colour itself, the wide one leaves it to the host.
constexpr Area kNarrow{300, 880, 1700, 1240};
constexpr Area kWide{0, 880, 4200, 1100};

const ScanCase kCases[] = {
    {KOR_MODE_GRAY, 300, 300, 300, 300, kNarrow},
    {KOR_MODE_GRAY, 300, 150, 300, 300, kNarrow},
    {KOR_MODE_GRAY, 600, 600, 600, 600, kNarrow},
    {KOR_MODE_GRAY, 75, 75, 100, 100, kNarrow},
    {KOR_MODE_GRAY, 100, 100, 100, 100, kNarrow},
    {KOR_MODE_GRAY, 50, 50, 50, 50, kNarrow},
    {KOR_MODE_COLOR, 300, 300, 300, 300, kNarrow},
    {KOR_MODE_COLOR, 300, 300, 300, 300, kWide},
    {KOR_MODE_COLOR, 300, 150, 300, 300, kWide},
    {KOR_MODE_COLOR, 600, 600, 600, 600, kWide},
    {KOR_MODE_COLOR, 75, 75, 100, 100, kWide},
    {KOR_MODE_COLOR, 100, 100, 100, 100, kNarrow},
    {KOR_MODE_COLOR, 50, 50, 50, 50, kWide},
    {KOR_MODE_COLOR, 150, 200, 300, 300, kNarrow},
    {KOR_MODE_LINEART, 300, 300, 300, 300, kNarrow},
    {KOR_MODE_LINEART, 75, 75, 100, 100, kNarrow},
    {KOR_MODE_HALFTONE, 300, 300, 300, 300, kNarrow},
    {KOR_MODE_HALFTONE, 600, 600, 600, 600, kNarrow},
};

void CheckScan(const Rig& rig, const ScanCase& c, const Scan& s, const char* what) {
    SCOPED_TRACE(::testing::Message() << what << " mode " << c.mode << " " << c.x << "x" << c.y
                                      << " width " << c.area.right - c.area.left);
    ASSERT_EQ(s.setParam, 0);
    ASSERT_EQ(s.startResult, 0);
    // The geometry announced before the scan is the one delivered.
    EXPECT_EQ(s.start.imageHeight, s.info.imageHeight);
    EXPECT_EQ(s.start.imageWidth, s.info.imageWidth);
    EXPECT_EQ(s.start.rowStride, s.info.rowStride);
    EXPECT_EQ(s.start.rowBytes, s.info.rowBytes);
    EXPECT_EQ(s.lines, s.info.imageHeight);
    EXPECT_EQ(s.info.imageWidth, ((c.area.right - c.area.left) * c.x + 500) / 1000);
    EXPECT_FALSE(rig.AbortedLastScan());
    if (c.mode == KOR_MODE_HALFTONE) {
        // Dithered: the white margin stays white, the dark wedge steps are
        // mostly black.
        uint32_t set = 0;
        for (uint8_t b : s.image)
            set += __builtin_popcount(b);
        const double fraction = double(set) / (8.0 * s.image.size());
        EXPECT_GT(fraction, 0.05);
        EXPECT_LT(fraction, 0.8);
        return;
    }
    const Compare cmp{
        c.mode, c.x, c.y, c.hwX, c.hwY, c.area, 1, 2, c.x == c.y && c.hwX == c.x && c.hwY == c.y};
    uint32_t bad = 0;
    const uint32_t compared = CompareWithDocument(rig.scanner(), s, cmp, &bad);
    EXPECT_EQ(bad, 0u);
    // Enough of the image is flat for the comparison to mean something.
    EXPECT_GT(compared, static_cast<uint32_t>(s.info.imageWidth * s.lines /
                                              (s.info.imageWidth > 200 ? 9 : 3)));
}

class EveryPreset : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryPreset, FlatbedScansShowTheDocument) {
    InChild([] {
        Rig rig(GetParam());
        const uint16_t model = rig.Open();
        for (const ScanCase& c : kCases) {
            const Scan s = RunScan(Param(c.mode, c.x, c.y, c.area));
            CheckScan(rig, c, s, "flatbed");
        }
        if (model == 4 || model == 7) {
            // 1200 dpi along the page.
            for (int32_t mode : {KOR_MODE_GRAY, KOR_MODE_COLOR}) {
                const ScanCase c{mode, 600, 1200, 600, 1200, {300, 900, 1500, 1100}};
                CheckScan(rig, c, RunScan(Param(c.mode, c.x, c.y, c.area)), "flatbed");
            }
        }
        EXPECT_EQ(KOR_SCAN_EndModule(0), 0);
    });
}

TEST_P(EveryPreset, FeederScansShowTheDocument) {
    InChild([] {
        Rig rig(GetParam());
        rig.Open();
        const ScanCase cases[] = {
            {KOR_MODE_GRAY, 300, 300, 300, 300, kNarrow},
            {KOR_MODE_GRAY, 150, 150, 300, 300, kNarrow},
            {KOR_MODE_COLOR, 300, 300, 300, 300, kNarrow},
            {KOR_MODE_COLOR, 300, 300, 300, 300, kWide},
            {KOR_MODE_COLOR, 600, 300, 600, 300, kWide},
            {KOR_MODE_LINEART, 300, 300, 300, 300, kNarrow},
        };
        for (const ScanCase& c : cases) {
            // A page longer than the window.
            VirtualSetFeederPages(rig.scanner(), 1, 0);
            CheckScan(rig, c, RunScan(Param(c.mode, c.x, c.y, c.area), 1), "feeder");
        }
    });
}

std::vector<const char*> Presets() {
    std::vector<const char*> names;
    for (const char* const* n = VirtualPresetNames(); *n != nullptr; ++n)
        names.push_back(*n);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Presets, EveryPreset, ::testing::ValuesIn(Presets()),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

} // namespace
