// The Windows backend's record of operations: still-image pass-through,
// movable global memory, GetTickCount, the shared-section counter, message
// boxes and placement of real windows, string resources of a module.
#include <windows.h>

#include "backend_ops.h"
#include "win32_backend.h"

namespace {

void* AllocGlobal(size_t bytes, bool zeroFill) {
    return GlobalAlloc(GMEM_MOVEABLE | (zeroFill ? GMEM_ZEROINIT : 0), bytes);
}
void* LockGlobal(void* block) {
    return GlobalLock(static_cast<HGLOBAL>(block));
}
void UnlockGlobal(void* block) {
    GlobalUnlock(static_cast<HGLOBAL>(block));
}
void FreeGlobal(void* block) {
    GlobalFree(static_cast<HGLOBAL>(block));
}

uint64_t PhysicalMemory() {
    MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    return status.dwTotalPhys;
}

uint32_t Ticks() {
    return GetTickCount();
}

void PauseOneMillisecond() {
    Sleep(1);
}

// Refused only on the first release of the consumer line (platform 1,
// minor version 0); a failed query leaves the record zeroed: accepted.
bool VersionAccepted() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = 148;
    static_assert(sizeof info == 148);
    if (!GetVersionExA(&info)) return true;
    return !(info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && info.dwMinorVersion == 0);
}

HWND Window(PlatformWindow window) {
    return reinterpret_cast<HWND>(window);
}

int32_t ShowMessageBox(PlatformWindow owner, const char* text, const char* caption,
                       uint32_t style) {
    return MessageBoxA(Window(owner), text, caption, style);
}

PlatformWindow ActiveWindow() {
    return reinterpret_cast<PlatformWindow>(GetActiveWindow());
}

bool WindowRect(PlatformWindow window, PlatformRect* rect) {
    RECT r{};
    if (!GetWindowRect(Window(window), &r)) return false;
    *rect = PlatformRect{r.left, r.top, r.right, r.bottom};
    return true;
}

void ScreenSize(int32_t* width, int32_t* height) {
    *width = GetSystemMetrics(SM_CXSCREEN);
    *height = GetSystemMetrics(SM_CYSCREEN);
}

// Flags 5: keep the size and the Z order.
bool MoveWindowTo(PlatformWindow window, int32_t x, int32_t y) {
    return SetWindowPos(Window(window), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER) != 0;
}

void* ModuleOfAddress(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return nullptr;
    return module;
}

// The language is the system's choice for the thread, as for any resource.
int32_t ResourceString(void* module, uint32_t id, char* buffer, int32_t bufferSize) {
    return LoadStringA(static_cast<HINSTANCE>(module), id, buffer, bufferSize);
}

} // namespace

const PlatformBackendOps kPlatformBackend = {
    .systemCandidate = ScannerSystemCandidate,
    .programChoice = ScannerProgramChoice,
    .setDeviceRoots = ScannerSetDeviceRoots,
    .openDevice = ScannerOpenDevice,
    .sendCommand = ScannerSendCommand,
    .closeDevice = ScannerCloseDevice,
    .settingInt = ProfileSettingInt,
    .setConfigDir = ProfileSetConfigDir,
    .allocMemory = AllocGlobal,
    .lockMemory = LockGlobal,
    .unlockMemory = UnlockGlobal,
    .freeMemory = FreeGlobal,
    .physicalMemory = PhysicalMemory,
    .tickCount = Ticks,
    .pollPause = PauseOneMillisecond,
    .versionAccepted = VersionAccepted,
    .counterIncrement = SharedCounterIncrement,
    .counterDecrement = SharedCounterDecrement,
    .counterRead = SharedCounterRead,
    .setCounterName = SharedCounterSetName,
    .removeCounter = SharedCounterRemove,
    .messageBox = ShowMessageBox,
    .activeWindow = ActiveWindow,
    .windowRect = WindowRect,
    .screenSize = ScreenSize,
    .moveWindow = MoveWindowTo,
    .moduleInstance = ModuleOfAddress,
    .loadString = ResourceString,
};
