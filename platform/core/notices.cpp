// Message boxes: shown by the system backend, or recorded while a test
// captures them.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "backend_ops.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"

namespace {

// Sends each message box to the backend or, while capturing is on, into a record of the latest
// notice that can be read back afterwards. One lock guards the switch, the count and the record,
// so a reader never sees a half-written notice.
std::mutex gLock;
bool gCapturing = false;
uint32_t gCount = 0;
CapturedNotice gLast{};

void CopyText(char* out, size_t size, const char* text) {
    // Text that is too long is cut but still terminated, and null is stored as an empty string.
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

} // namespace

int32_t PlatformMessageBox(PlatformWindow owner, const char* text, const char* caption,
                           uint32_t style) {
    {
        std::lock_guard<std::mutex> guard(gLock);
        if (gCapturing) {
            gLast.owner = owner;
            CopyText(gLast.text, sizeof gLast.text, text);
            CopyText(gLast.caption, sizeof gLast.caption, caption);
            gLast.style = style;
            ++gCount;
            return 1; // OK
        }
    }
    // Outside the lock: a real box blocks until the user closes it.
    return Backend().messageBox(owner, text != nullptr ? text : "",
                                caption != nullptr ? caption : "", style);
}

void PlatformCaptureNotices(bool on) {
    std::lock_guard<std::mutex> guard(gLock);
    gCapturing = on;
    // Turning capture on starts afresh; turning it off leaves the count and last notice readable.
    if (on) {
        gCount = 0;
        gLast = CapturedNotice{};
    }
}

uint32_t PlatformCapturedNoticeCount() {
    std::lock_guard<std::mutex> guard(gLock);
    return gCount;
}

bool PlatformLastNotice(CapturedNotice* out) {
    std::lock_guard<std::mutex> guard(gLock);
    if (out == nullptr || gCount == 0) return false;
    *out = gLast;
    return true;
}
