// Test hooks of the platform layer: the null backend, failure injection and
// accounting of movable memory, the virtual clock's controls, notice
// capture, described windows, private counter and device locations, and
// what a hosting program may set (qv70_platform_host.h). For tests only:
// product code includes qv70_platform_host.h instead.
#pragma once

#include "qv70_platform.h"
#include "qv70_platform_host.h"

extern "C" {

// ---------------------------------------------------------------------------
// Backend

// on: the core runs over the null backend (no devices, settings files,
// windows or other processes) instead of the system's; off returns to it.
// Devices and memory blocks keep the backend that opened them.
QV70_PLATFORM_API void PlatformUseNullBackend(bool on);

// ---------------------------------------------------------------------------
// SCSI pass-through

// How many opens went to the system backend (a device of the machine) since
// the program started, whether or not they succeeded.
QV70_PLATFORM_API uint32_t PlatformSystemOpenCount();

// Look for SCSI generic devices under sysfsDir (instead of
// /sys/class/scsi_generic) with nodes in devDir (instead of /dev); null
// restores each. POSIX only: elsewhere it does nothing.
QV70_PLATFORM_API void PlatformSetDeviceRoots(const char* sysfsDir, const char* devDir);

// ---------------------------------------------------------------------------
// Movable memory

// The n-th allocation from now fails (1 = the next one), 0 switches it off.
// The byte count covers blocks allocated and not yet freed.
QV70_PLATFORM_API void PlatformFailNthAlloc(uint32_t n);
QV70_PLATFORM_API uint32_t PlatformAllocCount(); // allocations attempted since start
QV70_PLATFORM_API uint64_t PlatformLiveBytes();
QV70_PLATFORM_API void PlatformSetPhysicalMemory(uint64_t bytes); // 0 = the real value

// ---------------------------------------------------------------------------
// Tick counter

QV70_PLATFORM_API void PlatformAdvanceClock(uint32_t ms);
QV70_PLATFORM_API bool PlatformClockIsVirtual();

// ---------------------------------------------------------------------------
// Instance counter

// Use a counter of this name (a private one per test run); null returns to
// the default. Windows: a named mapping in place of the module's shared
// section, so parallel test processes never meet.
QV70_PLATFORM_API void PlatformSetCounterName(const char* name);
// Removes the shared object of the current name (POSIX); on Windows this
// process lets go of the mapping and of its share in it.
QV70_PLATFORM_API void PlatformRemoveCounter();

// ---------------------------------------------------------------------------
// Notices and window placement

// While capturing, boxes are recorded instead of shown.
struct CapturedNotice {
    PlatformWindow owner;
    char text[512];
    char caption[128];
    uint32_t style;
};
QV70_PLATFORM_API void PlatformCaptureNotices(bool on); // on clears the record
QV70_PLATFORM_API uint32_t PlatformCapturedNoticeCount();
QV70_PLATFORM_API bool PlatformLastNotice(CapturedNotice* out);

// Described windows: placement requests on them never reach the system.
QV70_PLATFORM_API PlatformWindow PlatformRegisterWindow(const PlatformRect* rect);
QV70_PLATFORM_API void PlatformUnregisterWindow(PlatformWindow window);
// The window the active-window query answers while set (0 = the system's).
QV70_PLATFORM_API void PlatformSetActiveWindow(PlatformWindow window);
// The screen size the placement sees; a width or height of 0 or less
// returns to the system's (1024 x 768 on POSIX).
QV70_PLATFORM_API void PlatformSetScreenSize(int32_t width, int32_t height);

} // extern "C"
