// Obtaining and releasing the scan module's held buffers.
#include "held_buffer.h"

uint8_t* ObtainHeldBuffer(size_t bytes, bool zeroFill, MemHandle* handle) {
    *handle = PlatformAlloc(bytes, zeroFill);
    if (*handle == nullptr) return nullptr;
    auto* address = static_cast<uint8_t*>(PlatformLock(*handle));
    if (address == nullptr) {
        // A failed lock is reported like a failed allocation, so the block must be freed here or
        // it would leak.
        PlatformFree(*handle);
        *handle = nullptr;
    }
    return address;
}

// Clearing the handle makes a second release of the same buffer do nothing.
void ReleaseHeldBuffer(MemHandle* handle, uint8_t** address) {
    if (*handle != nullptr) {
        PlatformUnlock(*handle);
        PlatformFree(*handle);
    }
    *handle = nullptr;
    if (address != nullptr) *address = nullptr;
}
