// Movable memory: a handle record per block (so a stray handle can be told
// apart and both the handle and the locked address stay valid) over the
// system's own block, with the accounting and failure injection tests use.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "backend_ops.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"

struct PlatformMemoryBlock {
    uint32_t magic;
    std::atomic<int32_t> locks;
    size_t bytes;
    const PlatformBackendOps* backend; // the one that allocated system
    void* system;                      // the backend's block
};

namespace {

constexpr uint32_t kBlockMagic = 0x514D454Du; // "QMEM"
constexpr uint32_t kFreedMagic = 0x46524545u; // "FREE"

std::atomic<uint32_t> gAllocCount{0};
std::atomic<uint32_t> gFailCountdown{0};
std::atomic<size_t> gFailAbove{0};
std::atomic<uint32_t> gLiveBlocks{0};
std::atomic<uint64_t> gLiveBytes{0};
std::atomic<uint64_t> gPhysicalOverride{0};

// True when this attempt is the n-th one the test asked to fail.
bool CountdownHits() {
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
    bool injected = CountdownHits();
    size_t above = gFailAbove.load();
    if (injected || (above != 0 && bytes > above)) return nullptr;
    if (bytes > SIZE_MAX / 2) return nullptr;

    PlatformMemoryBlock* block = new (std::nothrow) PlatformMemoryBlock{};
    if (block == nullptr) return nullptr;
    block->backend = &Backend();
    block->system = block->backend->allocMemory(bytes != 0 ? bytes : 1, zeroFill);
    if (block->system == nullptr) {
        delete block;
        return nullptr;
    }
    block->magic = kBlockMagic;
    block->bytes = bytes;
    gLiveBlocks.fetch_add(1);
    gLiveBytes.fetch_add(bytes);
    return block;
}

void* PlatformLock(MemHandle handle) {
    PlatformMemoryBlock* block = Valid(handle);
    if (block == nullptr) return nullptr;
    void* address = block->backend->lockMemory(block->system);
    if (address == nullptr) return nullptr;
    block->locks.fetch_add(1);
    return address;
}

void PlatformUnlock(MemHandle handle) {
    PlatformMemoryBlock* block = Valid(handle);
    if (block == nullptr) return;
    int32_t locks = block->locks.load();
    while (locks > 0 && !block->locks.compare_exchange_weak(locks, locks - 1)) {
    }
    // Only a lock this record took is handed back to the system.
    if (locks > 0) block->backend->unlockMemory(block->system);
}

void PlatformFree(MemHandle handle) {
    PlatformMemoryBlock* block = Valid(handle);
    if (block == nullptr) return;
    block->magic = kFreedMagic;
    gLiveBlocks.fetch_sub(1);
    gLiveBytes.fetch_sub(block->bytes);
    block->backend->freeMemory(block->system);
    delete block;
}

uint64_t PlatformTotalPhysicalMemory() {
    uint64_t forced = gPhysicalOverride.load();
    if (forced != 0) return forced;
    return Backend().physicalMemory();
}

void PlatformFailNthAlloc(uint32_t n) {
    gFailCountdown.store(n);
}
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
