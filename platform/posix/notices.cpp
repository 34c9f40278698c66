// Message boxes: written to standard error, or recorded while a test
// captures them.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "qv70_platform.h"

namespace {

// Sends each notice either to standard error or, while capturing, into a single record that the
// next notice overwrites. This mutex guards the flag, the count and the record together, so a
// reader sees a count and a notice that match.
std::mutex gLock;
bool gCapturing = false;
uint32_t gCount = 0;
CapturedNotice gLast{};

// Cuts text that does not fit, always terminates it, and turns null into an empty string.
void CopyText(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

} // namespace

int32_t PlatformMessageBox(PlatformWindow owner, const char* text, const char* caption,
                           uint32_t style) {
    std::lock_guard<std::mutex> guard(gLock);
    if (gCapturing) {
        gLast.owner = owner;
        CopyText(gLast.text, sizeof gLast.text, text);
        CopyText(gLast.caption, sizeof gLast.caption, caption);
        gLast.style = style;
        ++gCount;
    } else {
        std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "",
                     text != nullptr ? text : "");
    }
    return 1; // OK
}

void PlatformCaptureNotices(bool on) {
    std::lock_guard<std::mutex> guard(gLock);
    gCapturing = on;
    // Switching capture on starts afresh; switching it off keeps the count and last notice
    // readable.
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
