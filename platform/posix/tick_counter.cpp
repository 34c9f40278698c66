// Millisecond tick counter (32-bit, wrapping) with a virtual clock for tests,
// and the one wait helper every wait of the modules goes through.
#include <time.h>

#include <atomic>

#include "qv70_platform.h"

namespace {

std::atomic<bool> gVirtual{false};
std::atomic<uint32_t> gVirtualNow{0};
std::atomic<uint32_t> gStepPerRead{0};

uint32_t RealTicks() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

} // namespace

uint32_t PlatformTickCount() {
    if (!gVirtual.load()) return RealTicks();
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
        if (!gVirtual.load()) {
            // Poll about once a millisecond instead of burning a core.
            timespec pause{0, 500000};
            nanosleep(&pause, nullptr);
        }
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
