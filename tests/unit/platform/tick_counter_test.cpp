#include <gtest/gtest.h>

#include "qv70_platform.h"
#include "qv70_platform_testing.h"

namespace {

class VirtualClock : public ::testing::Test {
  protected:
    void TearDown() override { PlatformUseRealClock(); }
};

TEST_F(VirtualClock, WaitAcrossTheWrapTakesExactlyItsTime) {
    const uint32_t start = 0xFFFFFFFFu - 499u; // 500 ms before the wrap
    PlatformUseVirtualClock(start, 0);
    PlatformWait(1000);
    uint32_t end = PlatformTickCount();
    EXPECT_EQ(end, 500u);
    EXPECT_EQ(static_cast<uint32_t>(end - start), 1000u);
}

TEST_F(VirtualClock, WaitEndsOnTimeWhenEveryReadAdvances) {
    // Starts so close to the wrap that an end tick computed by addition would
    // wrap below the start and end the wait at once.
    for (uint32_t step : {1u, 7u, 50u}) {
        const uint32_t start = 0xFFFFFFF0u;
        PlatformUseVirtualClock(start, step);
        PlatformWait(1000);
        uint32_t elapsed = PlatformTickCount() - start;
        EXPECT_GE(elapsed, 1000u) << step;
        EXPECT_LE(elapsed, 1000u + 3 * step) << step;
    }
}

TEST_F(VirtualClock, ReadsAdvanceByTheStepAndAdvanceMovesTheClock) {
    PlatformUseVirtualClock(100, 5);
    EXPECT_TRUE(PlatformClockIsVirtual());
    EXPECT_EQ(PlatformTickCount(), 100u);
    EXPECT_EQ(PlatformTickCount(), 105u);
    PlatformAdvanceClock(0xFFFFFFFFu);
    EXPECT_EQ(PlatformTickCount(), 109u); // 110 wrapped by one short of 2^32
    PlatformUseVirtualClock(0, 0);
    PlatformWait(0);
    EXPECT_EQ(PlatformTickCount(), 0u);
}

TEST_F(VirtualClock, PollLoopOfTheCommandModuleSeesTheWaitEnd) {
    // The readiness waits poll in 50 ms steps until a limit passes.
    PlatformUseVirtualClock(0xFFFFFF00u, 0);
    uint32_t begin = PlatformTickCount();
    int polls = 0;
    while (static_cast<uint32_t>(PlatformTickCount() - begin) < 20000u) {
        PlatformWait(50);
        ++polls;
    }
    EXPECT_EQ(polls, 400);
}

TEST(RealClock, WaitLastsAtLeastItsTime) {
    PlatformUseRealClock();
    EXPECT_FALSE(PlatformClockIsVirtual());
    uint32_t start = PlatformTickCount();
    PlatformWait(3);
    EXPECT_GE(static_cast<uint32_t>(PlatformTickCount() - start), 3u);
}

} // namespace
