/*
 * Checks the handle-based allocator: blocks are allocated, locked to get an address, unlocked and
 * freed, while global counters follow live blocks, live bytes and attempts. Test switches make a
 * chosen allocation fail or fake the size of physical memory. The fixture notes the live counts
 * first and compares them at the end, so every test here is also a leak check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "qv70_platform.h"
#include "qv70_platform_testing.h"

namespace {

class Memory : public ::testing::Test {
  protected:
    void SetUp() override {
        blocks = PlatformLiveBlocks();
        bytes = PlatformLiveBytes();
    }
    void TearDown() override {
        // The switches are global to the process, and 0 turns them off; left on, they would fail
        // allocations in later tests.
        PlatformFailNthAlloc(0);
        PlatformFailAllocAbove(0);
        PlatformSetPhysicalMemory(0);
        EXPECT_EQ(PlatformLiveBlocks(), blocks);
        EXPECT_EQ(PlatformLiveBytes(), bytes);
    }
    uint32_t blocks = 0;
    uint64_t bytes = 0;
};

TEST_F(Memory, BlocksAreCountedUntilFreed) {
    MemHandle a = PlatformAlloc(1000, true);
    MemHandle b = PlatformAlloc(24, false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(PlatformLiveBlocks(), blocks + 2);
    // Only the requested sizes count, 1000 + 24, without any bookkeeping.
    EXPECT_EQ(PlatformLiveBytes(), bytes + 1024);

    auto* p = static_cast<uint8_t*>(PlatformLock(a));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    // The block was asked for zeroed, so this has to run before the fill below.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(p[i], 0) << i;
    std::memset(p, 0xAB, 1000);
    EXPECT_EQ(PlatformLock(a), p); // the same address for the block's life
    PlatformUnlock(a);
    PlatformUnlock(a);
    PlatformUnlock(a); // one too many is harmless

    PlatformFree(a);
    PlatformFree(b);
    PlatformFree(nullptr);
    EXPECT_EQ(PlatformLock(nullptr), nullptr);
    PlatformUnlock(nullptr);
}

TEST_F(Memory, ZeroByteBlockIsAValidHandle) {
    MemHandle h = PlatformAlloc(0, true);
    ASSERT_NE(h, nullptr);
    // Even with no bytes to use, the lock gives an address, so null keeps meaning failure.
    EXPECT_NE(PlatformLock(h), nullptr);
    PlatformFree(h);
}

TEST_F(Memory, NthAllocationFailsOnceAndIsReportedAsNull) {
    uint32_t attempts = PlatformAllocCount();
    // Counted from this call, so the third allocation below fails and the fourth works again.
    PlatformFailNthAlloc(3);
    MemHandle a = PlatformAlloc(16, false);
    MemHandle b = PlatformAlloc(16, false);
    MemHandle c = PlatformAlloc(16, false);
    MemHandle d = PlatformAlloc(16, false);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    // The refused attempt is counted as well, though it adds no live block.
    EXPECT_EQ(PlatformAllocCount(), attempts + 4);
    EXPECT_EQ(PlatformLiveBlocks(), blocks + 3);
    PlatformFree(a);
    PlatformFree(b);
    PlatformFree(d);

    PlatformFailNthAlloc(1);
    PlatformFailNthAlloc(0); // switched off before it hit
    MemHandle e = PlatformAlloc(16, false);
    EXPECT_NE(e, nullptr);
    PlatformFree(e);
}

TEST_F(Memory, EveryAllocationAboveASizeFails) {
    PlatformFailAllocAbove(4096);
    // The limit itself is still allowed; 4097 is the first size refused.
    MemHandle small = PlatformAlloc(4096, false);
    EXPECT_NE(small, nullptr);
    EXPECT_EQ(PlatformAlloc(4097, false), nullptr);
    EXPECT_EQ(PlatformAlloc(1u << 20, true), nullptr);
    PlatformFailAllocAbove(0);
    MemHandle big = PlatformAlloc(4097, false);
    EXPECT_NE(big, nullptr);
    PlatformFree(small);
    PlatformFree(big);
}

TEST_F(Memory, ImpossibleSizeFailsCleanly) {
    // Adding even a small header to such a size would wrap round: SIZE_MAX - 8 plus 16 comes to 7,
    // and a tiny block would pass for a huge one.
    EXPECT_EQ(PlatformAlloc(SIZE_MAX, false), nullptr);
    EXPECT_EQ(PlatformAlloc(SIZE_MAX - 8, true), nullptr);
}

// The body has no check of its own: a lost update among the 8000 rounds shows in the fixture's
// final comparison.
TEST_F(Memory, CountsStayExactUnderConcurrency) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                MemHandle h = PlatformAlloc(static_cast<size_t>(i % 64 + 1), i % 2 == 0);
                if (h == nullptr) continue;
                static_cast<uint8_t*>(PlatformLock(h))[0] = 1;
                PlatformUnlock(h);
                PlatformFree(h);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
}

TEST_F(Memory, PhysicalMemoryCanBeSet) {
    EXPECT_GT(PlatformTotalPhysicalMemory(), 0u);
    PlatformSetPhysicalMemory(64ull << 20);
    EXPECT_EQ(PlatformTotalPhysicalMemory(), 64ull << 20);
    PlatformSetPhysicalMemory(0);
    // 0 brings back the machine's own figure, which is taken not to be 64 MB.
    EXPECT_NE(PlatformTotalPhysicalMemory(), 64ull << 20);
}

} // namespace
