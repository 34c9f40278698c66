// Millisecond tick counter (32-bit, wrapping) with a virtual clock for tests,
// and the one wait helper every wait of the modules goes through.
#include <atomic>

#include "backend_ops.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"

namespace {

std::atomic<bool> gVirtual{false};
std::atomic<uint32_t> gVirtualNow{0};
std::atomic<uint32_t> gStepPerRead{0};

} // namespace

uint32_t PlatformTickCount() {
    if (!gVirtual.load()) return Backend().tickCount();
    return gVirtualNow.fetch_add(gStepPerRead.load());
}

void PlatformWait(uint32_t ms) {
    uint32_t start = PlatformTickCount();
    if (gVirtual.load()) {
        // Jump to the end of the wait, unless the clock is already past it.
        uint32_t now = gVirtualNow.load();
        while (static_cast<uint32_t>(now - start) < ms &&
               !gVirtualNow.compare_exchange_weak(now, start + ms)) {
        }
    }
    // Elapsed time, not an end tick: unsigned subtraction stays right across
    // the wrap of the counter.
    while (static_cast<uint32_t>(PlatformTickCount() - start) < ms) {
        // Poll about once a millisecond instead of burning a core.
        if (!gVirtual.load()) Backend().pollPause();
    }
}

void PlatformUseVirtualClock(uint32_t start, uint32_t stepPerRead) {
    gVirtualNow.store(start);
    gStepPerRead.store(stepPerRead);
    gVirtual.store(true);
}

void PlatformUseRealClock() {
    gVirtual.store(false);
}

void PlatformAdvanceClock(uint32_t ms) {
    gVirtualNow.fetch_add(ms);
}

bool PlatformClockIsVirtual() {
    return gVirtual.load();
}
