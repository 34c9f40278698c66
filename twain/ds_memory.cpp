// Handles for the application: the source manager's allocator or
// GlobalAlloc, the same for every handle of one session.
#include "ds_memory.h"

#include <cstring>

namespace {

// Hands out zeroed memory handles through one of two allocators, chosen by gHaveEntry.
// UseManagerMemory sets that choice, and allocation, locking, unlocking and freeing all follow it,
// so it must not change while a handle is still in use here: a handle of one allocator would go to
// the other.
TW_ENTRYPOINT gEntry{};
bool gHaveEntry = false;

} // namespace

void UseManagerMemory(const TW_ENTRYPOINT* entry) {
    gHaveEntry = entry != nullptr && entry->Size >= sizeof(TW_ENTRYPOINT) &&
                 entry->DSM_MemAllocate && entry->DSM_MemFree && entry->DSM_MemLock &&
                 entry->DSM_MemUnlock;
    gEntry = gHaveEntry ? *entry : TW_ENTRYPOINT{};
    // Without a full set of memory functions the handles come from GlobalAlloc, but DSM_Entry is
    // still kept, since NotifyApplication can send notices through it.
    if (!gHaveEntry && entry != nullptr && entry->Size >= 8) gEntry.DSM_Entry = entry->DSM_Entry;
}

DSMENTRYPROC ManagerEntry() {
    return gEntry.DSM_Entry;
}

TW_HANDLE AllocHandle(size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (gHaveEntry) {
        TW_HANDLE handle = gEntry.DSM_MemAllocate(static_cast<TW_UINT32>(bytes));
        if (handle != nullptr) {
            void* p = gEntry.DSM_MemLock(handle);
            if (p == nullptr) {
                gEntry.DSM_MemFree(handle);
                return nullptr;
            }
            // Matches GHND below, which also returns zeroed memory.
            std::memset(p, 0, bytes);
            gEntry.DSM_MemUnlock(handle);
        }
        return handle;
    }
    return GlobalAlloc(GHND, bytes);
}

void* LockHandle(TW_HANDLE handle) {
    if (handle == nullptr) return nullptr;
    return gHaveEntry ? gEntry.DSM_MemLock(handle) : GlobalLock(handle);
}

void UnlockHandle(TW_HANDLE handle) {
    if (handle == nullptr) return;
    if (gHaveEntry)
        gEntry.DSM_MemUnlock(handle);
    else
        GlobalUnlock(handle);
}

void FreeHandle(TW_HANDLE handle) {
    if (handle == nullptr) return;
    if (gHaveEntry)
        gEntry.DSM_MemFree(handle);
    else
        GlobalFree(handle);
}
