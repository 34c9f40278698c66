// Movable memory: a small header in front of every block, so both the handle
// and the locked address are valid and a stray handle can be told apart.
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qv70_platform.h"

// Hands out heap blocks whose handle is the address of this header, while the caller's data starts
// kHeaderBytes further on. An allocation passes the test-controlled failure checks, fills the
// header and adds to the live totals. Lock, unlock and free first pass the handle through Valid
// and do nothing for null or a wrong magic. The counters and test switches are separate atomics,
// so no mutex is taken.
struct PlatformMemoryBlock {
    uint32_t magic;
    std::atomic<int32_t> locks;
    size_t bytes;
};

namespace {

constexpr uint32_t kBlockMagic = 0x514D454Du; // "QMEM"
constexpr uint32_t kFreedMagic = 0x46524545u; // "FREE"
// The data follows the header, aligned for any type.
constexpr size_t kHeaderBytes = (sizeof(PlatformMemoryBlock) + alignof(std::max_align_t) - 1) &
                                ~(alignof(std::max_align_t) - 1);

std::atomic<uint32_t> gAllocCount{0};
std::atomic<uint32_t> gFailCountdown{0};
std::atomic<size_t> gFailAbove{0};
std::atomic<uint32_t> gLiveBlocks{0};
std::atomic<uint64_t> gLiveBytes{0};
std::atomic<uint64_t> gPhysicalOverride{0};

// True when this attempt is the n-th one the test asked to fail.
bool CountdownHits() {
    // With 3 stored, two attempts lower it to 1 and return false, and the third takes it to 0 and
    // returns true. A failed exchange reloads left, so concurrent attempts each use up one step.
    uint32_t left = gFailCountdown.load();
    while (left != 0) {
        if (gFailCountdown.compare_exchange_weak(left, left - 1)) return left == 1;
    }
    return false;
}

PlatformMemoryBlock* Valid(MemHandle handle) {
    if (handle == nullptr || handle->magic != kBlockMagic) return nullptr;
    return handle;
}

} // namespace

MemHandle PlatformAlloc(size_t bytes, bool zeroFill) {
    gAllocCount.fetch_add(1);
    // Runs before the size limit is tested, so an attempt refused for its size also uses up a
    // countdown step.
    bool injected = CountdownHits();
    size_t above = gFailAbove.load();
    if (injected || (above != 0 && bytes > above)) return nullptr;
    // Keeps the sum below from wrapping round to a small total.
    if (bytes > SIZE_MAX - kHeaderBytes - 1) return nullptr;

    size_t total = kHeaderBytes + (bytes != 0 ? bytes : 1);
    void* raw = zeroFill ? std::calloc(1, total) : std::malloc(total);
    if (raw == nullptr) return nullptr;
    PlatformMemoryBlock* block = static_cast<PlatformMemoryBlock*>(raw);
    block->magic = kBlockMagic;
    new (&block->locks) std::atomic<int32_t>(0);
    // Holds the requested size, not total, so PlatformFree subtracts exactly what was added; a
    // zero-byte block adds 0 bytes but still counts as one block.
    block->bytes = bytes;
    gLiveBlocks.fetch_add(1);
    gLiveBytes.fetch_add(bytes);
    return block;
}

void* PlatformLock(MemHandle handle) {
    PlatformMemoryBlock* block = Valid(handle);
    if (block == nullptr) return nullptr;
    block->locks.fetch_add(1);
    return reinterpret_cast<unsigned char*>(block) + kHeaderBytes;
}

void PlatformUnlock(MemHandle handle) {
    PlatformMemoryBlock* block = Valid(handle);
    if (block == nullptr) return;
    int32_t locks = block->locks.load();
    // Stops at zero, so surplus unlocks never make the count negative.
    while (locks > 0 && !block->locks.compare_exchange_weak(locks, locks - 1)) {
    }
}

void PlatformFree(MemHandle handle) {
    PlatformMemoryBlock* block = Valid(handle);
    if (block == nullptr) return;
    block->magic = kFreedMagic;
    gLiveBlocks.fetch_sub(1);
    // The size is in the header, so it must be read before the block is released.
    gLiveBytes.fetch_sub(block->bytes);
    std::free(block);
}

uint64_t PlatformTotalPhysicalMemory() {
    uint64_t forced = gPhysicalOverride.load();
    if (forced != 0) return forced;
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // Widened before multiplying, so the product is not limited to the range of long.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

// 1 fails the next attempt; 0 turns the countdown off.
void PlatformFailNthAlloc(uint32_t n) {
    gFailCountdown.store(n);
}
// A request of exactly this size still passes; 0 removes the limit.
void PlatformFailAllocAbove(size_t bytes) {
    gFailAbove.store(bytes);
}
uint32_t PlatformAllocCount() {
    return gAllocCount.load();
}
uint32_t PlatformLiveBlocks() {
    return gLiveBlocks.load();
}
uint64_t PlatformLiveBytes() {
    return gLiveBytes.load();
}
void PlatformSetPhysicalMemory(uint64_t bytes) {
    gPhysicalOverride.store(bytes);
}
