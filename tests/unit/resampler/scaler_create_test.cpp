// Creation: the functions chosen for each case, and every allocation failing
// in turn.
#include <gtest/gtest.h>

#include <cstdint>

#include "qv70_platform_testing.h"
#include "scaler.h"
#include "scaler_test_support.h"

namespace {

// Checks scaler creation through one table of cases shared by two tests. The first creates each
// case and compares the chosen functions, row size, starting flags and live block count with the
// table. The second trusts that block count to fail each allocation in turn, so a change in what
// creation allocates must be matched in the table. The last tries counts just outside 1 to 65535.
// Live blocks are compared with a baseline taken beforehand, which shows up leaks.
struct ChoiceCase {
    uint32_t bits, srcPixels, srcLines, dstPixels, dstLines;
    ScaleLineFn scaleLine;
    RowDriverFn rowDriver;
    BlendRowsFn blendRows;
    uint32_t dstLineBytes;
    uint32_t blocks; // the object and its tables and line buffers
};

// Row sizes are rounded up to a multiple of four: 101 pixels at 24 bits take 303 bytes, so 304.
// Blocks add up by direction: 1 for the object, 1 for a changed width, 1 for fewer lines or 3 for
// more, so 100x50 to 300x70 gives 1 + 1 + 3 = 5.
const ChoiceCase kCases[] = {
    {1, 100, 50, 100, 50, CopyLine, CopyRows, nullptr, 16, 1},
    {8, 100, 50, 100, 50, CopyLine, CopyRows, nullptr, 100, 1},
    {24, 100, 50, 101, 50, EnlargeLine24, CopyRows, nullptr, 304, 2},
    {1, 100, 50, 40, 20, ShrinkLine1, ShrinkRows, nullptr, 8, 3},
    {8, 100, 50, 40, 20, ShrinkLine8, ShrinkRows, nullptr, 40, 3},
    {24, 100, 50, 40, 20, ShrinkLine24, ShrinkRows, nullptr, 120, 3},
    {1, 100, 50, 300, 70, EnlargeLine1, EnlargeRows, RepeatRow, 40, 5},
    {8, 100, 50, 300, 70, EnlargeLine8, EnlargeRows, AverageRows, 300, 5},
    {24, 100, 50, 300, 70, EnlargeLine24, EnlargeRows, AverageRows, 900, 5},
    {8, 100, 50, 100, 70, CopyLine, EnlargeRows, AverageRows, 100, 4},
    // Any other depth is served by the 24-bit functions, with rows to match.
    {16, 100, 50, 40, 50, ShrinkLine24, CopyRows, nullptr, 120, 2},
};

TEST(ScalerCreate, ChoosesFunctionsOnce) {
    for (const ChoiceCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit " << c.srcPixels << "x" << c.srcLines
                                        << " -> " << c.dstPixels << "x" << c.dstLines);
        const uint32_t liveBefore = PlatformLiveBlocks();
        ScalerPtr scaler =
            MakeScaler(c.bits, 400, c.srcPixels, c.srcLines, c.dstPixels, c.dstLines);
        ASSERT_NE(scaler, nullptr);
        EXPECT_EQ(scaler->scaleLine, c.scaleLine);
        EXPECT_EQ(scaler->rowDriver, c.rowDriver);
        EXPECT_EQ(scaler->blendRows, c.blendRows);
        EXPECT_EQ(scaler->dstLineBytes, c.dstLineBytes);
        EXPECT_EQ(scaler->firstCall, 1u);
        EXPECT_EQ(scaler->resumeLoad, 1u);
        EXPECT_EQ(PlatformLiveBlocks() - liveBefore, c.blocks);
        // Freed by hand, since the pointer would otherwise hold its blocks until after the check
        // below.
        scaler.reset();
        EXPECT_EQ(PlatformLiveBlocks(), liveBefore);
    }
}

// Stands where a failed creation must leave null.
ScalerState kNotSet{};

TEST(ScalerCreate, EveryAllocationFailureIsReportedAndLeaksNothing) {
    for (const ChoiceCase& c : kCases) {
        // A count set too high would fail here, as the last pass would meet no failing allocation.
        for (uint32_t nth = 1; nth <= c.blocks; ++nth) {
            SCOPED_TRACE(testing::Message()
                         << c.bits << "-bit " << c.srcPixels << "x" << c.srcLines << " -> "
                         << c.dstPixels << "x" << c.dstLines << ", allocation " << nth);
            const uint32_t liveBefore = PlatformLiveBlocks();
            PlatformFailNthAlloc(nth);
            // Starts non-null, so that a null afterwards proves the failed call wrote it.
            ScalerState* scaler = &kNotSet;
            const int32_t status = CreateScaler(c.bits, 400, c.srcPixels, c.srcLines, c.dstPixels,
                                                c.dstLines, &scaler);
            // Disarmed before the checks, so no later allocation is hit.
            PlatformFailNthAlloc(0);
            EXPECT_EQ(status, 64);
            EXPECT_EQ(scaler, nullptr);
            DestroyScaler(scaler);
            EXPECT_EQ(PlatformLiveBlocks(), liveBefore);
        }
    }
}

TEST(ScalerCreate, RefusesCountsOutsideTheImageRange) {
    const uint32_t liveBefore = PlatformLiveBlocks();
    for (uint32_t bad : {0u, 65536u}) {
        ScalerState* scaler = &kNotSet;
        EXPECT_EQ(CreateScaler(8, 100, bad, 10, 100, 10, &scaler), 64);
        EXPECT_EQ(scaler, nullptr);
        // The refused call above nulled the pointer, so it is set again.
        scaler = &kNotSet;
        EXPECT_EQ(CreateScaler(8, 100, 100, 10, 100, bad, &scaler), 64);
        EXPECT_EQ(scaler, nullptr);
    }
    EXPECT_EQ(PlatformLiveBlocks(), liveBefore);
    // Passes simply by returning: null must be accepted.
    DestroyScaler(nullptr);
}

} // namespace
