// The backend the core uses: the system's, or the null backend while a test
// selects it. Plain storage, usable before this library's initialisation.
#include <atomic>

#include "backend_ops.h"
#include "qv70_platform_testing.h"

namespace {

std::atomic<bool> gNull{false};

} // namespace

const PlatformBackendOps& Backend() {
    return gNull.load(std::memory_order_acquire) ? kNullBackend : kPlatformBackend;
}

void PlatformUseNullBackend(bool on) {
    gNull.store(on, std::memory_order_release);
}
