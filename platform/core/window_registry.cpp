// Window placement: the windows a test describes, the active one and the
// screen size it sets, in front of the system's own windows and screen.
#include <mutex>

#include "backend_ops.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"

namespace {

// Keeps a fixed table of described windows, an active window and a screen size, and answers from
// these first; what they do not cover goes to the backend. One lock guards all of this state and
// is released before the backend is called.
constexpr int kMaxWindows = 64;

struct WindowSlot {
    bool used;
    PlatformRect rect;
};

std::mutex gLock;
WindowSlot gWindows[kMaxWindows];
PlatformWindow gActive = 0;
bool gScreenSet = false;
int32_t gScreenWidth = 0;
int32_t gScreenHeight = 0;

// Handles are slot index + 1, so 0 stays "no window".
WindowSlot* Slot(PlatformWindow window) {
    // Handle 1 is slot 0 and handle 64 is slot 63. The caller holds gLock for as long as it uses
    // the returned pointer, which points into the shared table.
    if (window < 1 || window > kMaxWindows) return nullptr;
    WindowSlot* slot = &gWindows[window - 1];
    return slot->used ? slot : nullptr;
}

} // namespace

PlatformWindow PlatformActiveWindow() {
    {
        std::lock_guard<std::mutex> guard(gLock);
        if (gActive != 0) return gActive;
    }
    return Backend().activeWindow();
}

bool PlatformGetWindowRect(PlatformWindow window, PlatformRect* rect) {
    if (rect == nullptr) return false;
    {
        std::lock_guard<std::mutex> guard(gLock);
        WindowSlot* slot = Slot(window);
        if (slot != nullptr) {
            *rect = slot->rect;
            return true;
        }
    }
    // Window 0 fails here without asking the backend.
    return window != 0 && Backend().windowRect(window, rect);
}

void PlatformGetScreenSize(int32_t* width, int32_t* height) {
    int32_t w = 0;
    int32_t h = 0;
    bool set = false;
    {
        std::lock_guard<std::mutex> guard(gLock);
        set = gScreenSet;
        w = gScreenWidth;
        h = gScreenHeight;
    }
    if (!set) Backend().screenSize(&w, &h);
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
}

bool PlatformMoveWindow(PlatformWindow window, int32_t x, int32_t y) {
    std::unique_lock<std::mutex> guard(gLock);
    WindowSlot* slot = Slot(window);
    if (slot == nullptr) {
        // The lock is a unique_lock so that it can be dropped before the backend call.
        guard.unlock();
        return window != 0 && Backend().moveWindow(window, x, y);
    }
    // The size is kept and only the position changes: left 10, right 110 moved to x 50 gives left
    // 50, right 150.
    int32_t width = slot->rect.right - slot->rect.left;
    int32_t height = slot->rect.bottom - slot->rect.top;
    slot->rect = PlatformRect{x, y, x + width, y + height};
    return true;
}

PlatformWindow PlatformRegisterWindow(const PlatformRect* rect) {
    std::lock_guard<std::mutex> guard(gLock);
    // The lowest free slot is taken, so a handle can come back after its window is unregistered; 0
    // means all slots are in use.
    for (int i = 0; i < kMaxWindows; ++i) {
        if (gWindows[i].used) continue;
        gWindows[i].used = true;
        gWindows[i].rect = rect != nullptr ? *rect : PlatformRect{0, 0, 0, 0};
        return i + 1;
    }
    return 0;
}

void PlatformUnregisterWindow(PlatformWindow window) {
    std::lock_guard<std::mutex> guard(gLock);
    WindowSlot* slot = Slot(window);
    if (slot == nullptr) return;
    slot->used = false;
    // Otherwise the next window given this slot would already count as active.
    if (gActive == window) gActive = 0;
}

void PlatformSetActiveWindow(PlatformWindow window) {
    std::lock_guard<std::mutex> guard(gLock);
    // An unknown handle clears the choice, so the backend's active window is reported again.
    gActive = (window == 0 || Slot(window) != nullptr) ? window : 0;
}

void PlatformSetScreenSize(int32_t width, int32_t height) {
    std::lock_guard<std::mutex> guard(gLock);
    // Both sides must be positive; 0 x 600, for example, drops the set size and the backend
    // answers again.
    gScreenSet = width > 0 && height > 0;
    gScreenWidth = gScreenSet ? width : 0;
    gScreenHeight = gScreenSet ? height : 0;
}
