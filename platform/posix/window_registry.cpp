// The windows a front end (or a test) describes, the active one and the
// screen size: all a notice needs to place its dialog.
#include <mutex>

#include "qv70_platform.h"

namespace {

// Keeps a fixed table of window rectangles, the active window's handle and a screen size, all
// guarded by one mutex. Registering a window fills a free slot and returns its handle, which the
// other calls turn back into a slot through Slot. The active handle is either 0 or that of a slot
// in use.
constexpr int kMaxWindows = 64;

struct WindowSlot {
    bool used;
    PlatformRect rect;
};

std::mutex gLock;
WindowSlot gWindows[kMaxWindows];
PlatformWindow gActive = 0;
constexpr int32_t kDefaultScreenWidth = 1024;
constexpr int32_t kDefaultScreenHeight = 768;
int32_t gScreenWidth = kDefaultScreenWidth;
int32_t gScreenHeight = kDefaultScreenHeight;

// Handles are slot index + 1, so 0 stays "no window".
WindowSlot* Slot(PlatformWindow window) {
    if (window < 1 || window > kMaxWindows) return nullptr;
    WindowSlot* slot = &gWindows[window - 1];
    return slot->used ? slot : nullptr;
}

} // namespace

PlatformWindow PlatformActiveWindow() {
    std::lock_guard<std::mutex> guard(gLock);
    return gActive;
}

bool PlatformGetWindowRect(PlatformWindow window, PlatformRect* rect) {
    std::lock_guard<std::mutex> guard(gLock);
    WindowSlot* slot = Slot(window);
    if (slot == nullptr || rect == nullptr) return false;
    *rect = slot->rect;
    return true;
}

void PlatformGetScreenSize(int32_t* width, int32_t* height) {
    std::lock_guard<std::mutex> guard(gLock);
    // Either pointer may be null when only one dimension is wanted.
    if (width != nullptr) *width = gScreenWidth;
    if (height != nullptr) *height = gScreenHeight;
}

bool PlatformMoveWindow(PlatformWindow window, int32_t x, int32_t y) {
    std::lock_guard<std::mutex> guard(gLock);
    WindowSlot* slot = Slot(window);
    if (slot == nullptr) return false;
    int32_t width = slot->rect.right - slot->rect.left;
    int32_t height = slot->rect.bottom - slot->rect.top;
    // Keeps the size: a window at 10, 20, 110, 70 moved to 0, 0 becomes 0, 0, 100, 50.
    slot->rect = PlatformRect{x, y, x + width, y + height};
    return true;
}

PlatformWindow PlatformRegisterWindow(const PlatformRect* rect) {
    std::lock_guard<std::mutex> guard(gLock);
    for (int i = 0; i < kMaxWindows; ++i) {
        // The lowest free slot is taken, so the handle of an unregistered window can be given out
        // again.
        if (gWindows[i].used) continue;
        gWindows[i].used = true;
        gWindows[i].rect = rect != nullptr ? *rect : PlatformRect{0, 0, 0, 0};
        return i + 1;
    }
    // The table is full; 0 is never a valid handle.
    return 0;
}

void PlatformUnregisterWindow(PlatformWindow window) {
    std::lock_guard<std::mutex> guard(gLock);
    WindowSlot* slot = Slot(window);
    if (slot == nullptr) return;
    slot->used = false;
    // Otherwise a new window that gets the same slot would at once count as active.
    if (gActive == window) gActive = 0;
}

void PlatformSetActiveWindow(PlatformWindow window) {
    std::lock_guard<std::mutex> guard(gLock);
    // An unknown handle clears the active window rather than keeping the previous one.
    gActive = (window == 0 || Slot(window) != nullptr) ? window : 0;
}

void PlatformSetScreenSize(int32_t width, int32_t height) {
    std::lock_guard<std::mutex> guard(gLock);
    // Both dimensions are judged together: 800 by 0 gives 1024 by 768, not 800 by 768.
    bool valid = width > 0 && height > 0;
    gScreenWidth = valid ? width : kDefaultScreenWidth;
    gScreenHeight = valid ? height : kDefaultScreenHeight;
}
