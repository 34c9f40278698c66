// The POSIX backend's record of operations: the Linux sg pass-through,
// heap blocks for movable memory, CLOCK_MONOTONIC, the per-user shared
// counter, notices on standard error and no windows of its own.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "backend_ops.h"
#include "posix_backend.h"
#include "sg_backend.h"

namespace {

void* AllocHeap(size_t bytes, bool zeroFill) {
    return zeroFill ? std::calloc(1, bytes) : std::malloc(bytes);
}
// A heap block never moves: its address is the block.
void* LockHeap(void* block) {
    return block;
}
void UnlockHeap(void*) {}
void FreeHeap(void* block) {
    std::free(block);
}

uint64_t PhysicalMemory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint32_t MonotonicTicks() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void PauseHalfMillisecond() {
    timespec pause{0, 500000};
    nanosleep(&pause, nullptr);
}

// Every POSIX system this builds on is supported.
bool VersionAccepted() {
    return true;
}

int32_t NoticeOnStandardError(PlatformWindow, const char* text, const char* caption, uint32_t) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return 1; // OK
}

PlatformWindow NoActiveWindow() {
    return 0;
}
bool NoWindowRect(PlatformWindow, PlatformRect*) {
    return false;
}
void DefaultScreenSize(int32_t* width, int32_t* height) {
    *width = 1024;
    *height = 768;
}
bool NoWindowMove(PlatformWindow, int32_t, int32_t) {
    return false;
}

// A program's choice is made in its pre-init (PlatformChooseDevice), which
// ELF runs before any library's initialisation.
const char* NoProgramChoice() {
    return nullptr;
}

// The module's load address, for what it keeps of its own.
void* ModuleBase(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
}

// Shared objects carry no string resources; the modules keep their tables.
int32_t NoStrings(void*, uint32_t, char*, int32_t) {
    return 0;
}

} // namespace

const PlatformBackendOps kPlatformBackend = {
    .systemCandidate = PosixSystemCandidate,
    .programChoice = NoProgramChoice,
    .setDeviceRoots = PosixSetDeviceRoots,
    .openDevice = SgOpenDevice,
    .sendCommand = SgSendCommand,
    .closeDevice = SgCloseDevice,
    .settingInt = PosixSettingInt,
    .setConfigDir = PosixSetConfigDir,
    .allocMemory = AllocHeap,
    .lockMemory = LockHeap,
    .unlockMemory = UnlockHeap,
    .freeMemory = FreeHeap,
    .physicalMemory = PhysicalMemory,
    .tickCount = MonotonicTicks,
    .pollPause = PauseHalfMillisecond,
    .versionAccepted = VersionAccepted,
    .counterIncrement = PosixCounterIncrement,
    .counterDecrement = PosixCounterDecrement,
    .counterRead = PosixCounterRead,
    .setCounterName = PosixSetCounterName,
    .removeCounter = PosixRemoveCounter,
    .messageBox = NoticeOnStandardError,
    .activeWindow = NoActiveWindow,
    .windowRect = NoWindowRect,
    .screenSize = DefaultScreenSize,
    .moveWindow = NoWindowMove,
    .moduleInstance = ModuleBase,
    .loadString = NoStrings,
};
