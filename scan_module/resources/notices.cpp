// The message box of a failed calibration read.
#include <algorithm>
#include <cstring>

#include "notices.h"

namespace {

// Takes a caption and a text from the string tables, cuts both to fixed stack buffers and passes
// them to the platform's message box, with a built-in string for either one that is missing or
// empty.
constexpr uint32_t kCaptionId = 1455;
constexpr const char* kFallbackText = "Processing...";
constexpr const char* kFallbackCaption = "DIRUVIV32";

// Copies at most kNoticeTextChars characters and the terminator.
void CopyNoticeString(char (&out)[kNoticeTextChars + 1], const char* text) {
    // A text of 40 characters gives n = 29, so the terminator lands in out[29], the last element.
    const size_t n = std::min<size_t>(std::strlen(text), kNoticeTextChars);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

} // namespace

void ShowNotice(PlatformWindow owner, uint32_t stringId, uint32_t style) {
    char caption[kNoticeTextChars + 1];
    char text[kNoticeTextChars + 1];
    const char* loaded = LoadModuleString(kCaptionId);
    // Copied before the next lookup, because LoadModuleString may return a per-thread buffer that
    // the second call overwrites.
    CopyNoticeString(caption, loaded != nullptr && loaded[0] != '\0' ? loaded : kFallbackCaption);
    loaded = LoadModuleString(stringId);
    CopyNoticeString(text, loaded != nullptr && loaded[0] != '\0' ? loaded : kFallbackText);
    if (owner == 0) owner = PlatformActiveWindow();
    PlatformMessageBox(owner, text, caption, style & 0xFFFFu);
}
