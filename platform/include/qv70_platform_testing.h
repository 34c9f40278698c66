// Test hooks of the platform layer: an in-process device provider, failure
// injection and accounting of movable memory, a virtual clock, notice
// capture, described windows and private counter and settings locations.
// For tests, the virtual scanner and the front end's demo device; the
// modules never include this header.
#pragma once

#include "qv70_platform.h"

extern "C" {

// ---------------------------------------------------------------------------
// SCSI pass-through

// An in-process device, installed in place of the system backend. index is
// the candidate digit 0..7. open returns an opaque device pointer or null.
// command returns false for an outright pass-through failure; otherwise it
// writes *srbStatus and sense[0..22] and moves data within dataLength.
struct DeviceProvider {
    void* context;
    void* (*open)(void* context, int index);
    void (*close)(void* context, void* device);
    bool (*command)(void* context, void* device, const ScsiScanCmd* cmd, uint8_t* data,
                    uint32_t dataLength, uint8_t* srbStatus, uint8_t* sense);
};
// Installs provider (copied) for every later open; null restores the system
// backend. Devices opened before keep their backend.
QV70_PLATFORM_API void PlatformInstallDeviceProvider(const DeviceProvider* provider);

// How many opens went to the system backend (a device of the machine) since
// the program started, whether or not they succeeded.
QV70_PLATFORM_API uint32_t PlatformSystemOpenCount();

// Look for SCSI generic devices under sysfsDir (instead of
// /sys/class/scsi_generic) with nodes in devDir (instead of /dev); null
// restores each. POSIX only: elsewhere it does nothing.
QV70_PLATFORM_API void PlatformSetDeviceRoots(const char* sysfsDir, const char* devDir);

// ---------------------------------------------------------------------------
// Settings

// Read settings files from dir instead of the system's place ($QV70_CONFIG_DIR
// or /etc/qv70; the Windows directory on Windows); null undoes it.
QV70_PLATFORM_API void PlatformSetConfigDir(const char* dir);

// ---------------------------------------------------------------------------
// Movable memory

// failNth: the n-th allocation from now fails (1 = the next one), 0 switches
// it off; failAbove: every allocation larger than bytes fails, 0 switches it
// off. Counters cover blocks allocated and not yet freed.
QV70_PLATFORM_API void PlatformFailNthAlloc(uint32_t n);
QV70_PLATFORM_API void PlatformFailAllocAbove(size_t bytes);
QV70_PLATFORM_API uint32_t PlatformAllocCount(); // allocations attempted since start
QV70_PLATFORM_API uint32_t PlatformLiveBlocks();
QV70_PLATFORM_API uint64_t PlatformLiveBytes();
QV70_PLATFORM_API void PlatformSetPhysicalMemory(uint64_t bytes); // 0 = the real value

// ---------------------------------------------------------------------------
// Tick counter

// A virtual clock starting at start. Every read of the tick counter advances
// it by stepPerRead ms (0 = only waits and explicit advances move it); a wait
// moves it straight to its end.
QV70_PLATFORM_API void PlatformUseVirtualClock(uint32_t start, uint32_t stepPerRead);
QV70_PLATFORM_API void PlatformUseRealClock();
QV70_PLATFORM_API void PlatformAdvanceClock(uint32_t ms);
QV70_PLATFORM_API bool PlatformClockIsVirtual();

// ---------------------------------------------------------------------------
// Instance counter

// Use a counter of this name (a private one per test run); null returns to
// the default. Windows: a named mapping in place of the module's shared
// section, so parallel test processes never meet.
QV70_PLATFORM_API void PlatformSetCounterName(const char* name);
// Removes the shared object of the current name (POSIX; elsewhere nothing).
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
