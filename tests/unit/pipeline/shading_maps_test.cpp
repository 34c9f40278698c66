// A channel's map of gain and brightness offset: its table is the offset of
// the gain table, and where it is arithmetic, the arithmetic gives that
// table for every sample. Shown over every table the module builds for the
// tops 0 to 255 (and beyond), every white level and each kind of offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "shading.h"

namespace {

// The brightness offset of brightness, sample by sample.
uint8_t Offset(int32_t brightness, uint32_t v) {
    const int32_t offset = (brightness < 0 ? -brightness : brightness) / 2;
    const int32_t out =
        brightness >= 0 ? static_cast<int32_t>(v) + offset : static_cast<int32_t>(v) - offset;
    return static_cast<uint8_t>(std::clamp(out, 0, 255));
}

void Map(const uint8_t* gain, int32_t brightness, ShadeMap& map) {
    uint8_t offsetMap[256];
    for (uint32_t v = 0; v < 256; ++v)
        offsetMap[v] = Offset(brightness, v);
    const auto offset = static_cast<uint8_t>(
        std::min<int32_t>((brightness < 0 ? -brightness : brightness) / 2, 255));
    BuildShadeMap(gain, offsetMap, brightness >= 0 ? offset : 0, brightness >= 0 ? 0 : offset, map);
}

TEST(ShadeMapsTest, ArithmeticGivesTheTableOfEveryLevelAndTop) {
    int arithmetic = 0, tables = 0;
    for (int32_t top = -1; top <= 300; ++top)
        for (int32_t level = 0; level < 256; ++level) {
            uint8_t gain[256];
            BuildGainTable(gain, level, top);
            ShadeMap map;
            Map(gain, 0, map);
            ++tables;
            for (uint32_t v = 0; v < 256; ++v) {
                ASSERT_EQ(map.table[v], gain[v]) << "level " << level << " top " << top;
                if (map.arithmetic != 0) {
                    ASSERT_EQ(ShadeArithmetic(map, v), gain[v])
                        << "level " << level << " top " << top << " sample " << v;
                }
            }
            arithmetic += map.arithmetic;
        }
    // Nearly every table is arithmetic; the rest (whose single-precision
    // rounding no 16-bit fraction follows) keep their lookups.
    EXPECT_GT(arithmetic, tables * 99 / 100);
}

TEST(ShadeMapsTest, OffsetsAndTheUsualLevelsStayArithmetic) {
    // The default white (252 towards 255), its blue level cut by 10, and the
    // levels of a measured white line; brightness up, down, and past the range.
    const int32_t levels[] = {252, 6, 0, 1, 200, 213, 226, 255};
    for (int32_t top : {255, 250})
        for (int32_t level : levels)
            for (int32_t brightness : {0, 1, -1, -3, 37, -23, 255, -255, 1000, -1000}) {
                uint8_t gain[256];
                BuildGainTable(gain, level, top);
                ShadeMap map;
                Map(gain, brightness, map);
                EXPECT_EQ(map.arithmetic, 1) << "level " << level << " top " << top;
                for (uint32_t v = 0; v < 256; ++v) {
                    ASSERT_EQ(map.table[v], Offset(brightness, gain[v]));
                    ASSERT_EQ(ShadeArithmetic(map, v), map.table[v])
                        << "level " << level << " brightness " << brightness << " sample " << v;
                }
            }
    EXPECT_EQ(kIdentityShadeMap.identity, 1);
    for (uint32_t v = 0; v < 256; ++v)
        ASSERT_EQ(ShadeArithmetic(kIdentityShadeMap, v), v);
}

} // namespace
