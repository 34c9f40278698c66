// Dialog procedure of the front end's wait dialog: places the dialog and
// accepts its commands; the front end ends it.
#include "qv70_32.h"
#include "qv70_platform.h"
#include "scan_state.h"

namespace {
constexpr uint32_t kMessageInitDialog = 0x0110;
constexpr uint32_t kMessageCommand = 0x0111;
} // namespace

QV70_32_API intptr_t QV70_32_CALL WaitProc(intptr_t window, uint32_t message, uintptr_t, intptr_t) {
    gScanState.lastError = KOR_ERR_NONE; // an export like the others
    switch (message & 0xFFFFu) {
    case kMessageInitDialog: {
        // Centred across, a third of the free height from the top.
        PlatformRect rect{};
        if (PlatformGetWindowRect(window, &rect)) {
            int32_t screenWidth = 0;
            int32_t screenHeight = 0;
            PlatformGetScreenSize(&screenWidth, &screenHeight);
            const int32_t x = (screenWidth - (rect.right - rect.left)) / 2;
            const int32_t y = (screenHeight - (rect.bottom - rect.top)) / 3;
            PlatformMoveWindow(window, x, y);
        }
        return 1;
    }
    case kMessageCommand:
        return 1;
    default:
        return 0;
    }
}
