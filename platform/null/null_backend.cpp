// The null backend: a system with no devices, no settings files, no windows
// and no other processes, built from the standard library alone. Tests select
// it (PlatformUseNullBackend) to run the core without the system, and it
// shows that the core reaches the system only through the record.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "backend_ops.h"

namespace {

bool NoCandidate(int, char*, size_t) {
    return false;
}
const char* NoProgramChoice() {
    return nullptr;
}
void NoDeviceRoots(const char*, const char*) {}

void* NoDevice(const char*) {
    return nullptr;
}
bool NoCommand(void*, const ScsiScanCmd*, uint8_t*, uint32_t, uint8_t*, uint8_t*, bool*) {
    return false;
}
void NoClose(void*) {}

int32_t DefaultSetting(const char*, const char*, int32_t def, const char*) {
    return def;
}
void NoConfigDir(const char*) {}

void* AllocHeap(size_t bytes, bool zeroFill) {
    return zeroFill ? std::calloc(1, bytes) : std::malloc(bytes);
}
void* LockHeap(void* block) {
    return block;
}
void UnlockHeap(void*) {}
void FreeHeap(void* block) {
    std::free(block);
}
// Enough for any plan the scan module makes.
uint64_t FixedPhysicalMemory() {
    return uint64_t{256} << 20;
}

uint32_t SteadyTicks() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}
void YieldToOthers() {
    std::this_thread::yield();
}

bool Accepted() {
    return true;
}

// One process alone: its own count.
std::atomic<int32_t> gCount{0};
int32_t CountUp() {
    return gCount.fetch_add(1) + 1;
}
int32_t CountDown() {
    int32_t value = gCount.load();
    while (value > 0 && !gCount.compare_exchange_weak(value, value - 1)) {
    }
    return value > 0 ? value - 1 : 0;
}
int32_t CountRead() {
    return gCount.load();
}
void NoCounterName(const char*) {}
void ForgetCount() {
    gCount.store(0);
}

// Nobody to ask: every box is answered OK unseen.
int32_t UnseenBox(PlatformWindow, const char*, const char*, uint32_t) {
    return 1;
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

void* NoModule(const void*) {
    return nullptr;
}
int32_t NoString(void*, uint32_t, char*, int32_t) {
    return 0;
}

} // namespace

const PlatformBackendOps kNullBackend = {
    .systemCandidate = NoCandidate,
    .programChoice = NoProgramChoice,
    .setDeviceRoots = NoDeviceRoots,
    .openDevice = NoDevice,
    .sendCommand = NoCommand,
    .closeDevice = NoClose,
    .settingInt = DefaultSetting,
    .setConfigDir = NoConfigDir,
    .allocMemory = AllocHeap,
    .lockMemory = LockHeap,
    .unlockMemory = UnlockHeap,
    .freeMemory = FreeHeap,
    .physicalMemory = FixedPhysicalMemory,
    .tickCount = SteadyTicks,
    .pollPause = YieldToOthers,
    .versionAccepted = Accepted,
    .counterIncrement = CountUp,
    .counterDecrement = CountDown,
    .counterRead = CountRead,
    .setCounterName = NoCounterName,
    .removeCounter = ForgetCount,
    .messageBox = UnseenBox,
    .activeWindow = NoActiveWindow,
    .windowRect = NoWindowRect,
    .screenSize = DefaultScreenSize,
    .moveWindow = NoWindowMove,
    .moduleInstance = NoModule,
    .loadString = NoString,
};
