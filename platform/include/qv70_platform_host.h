// What a program that hosts the modules may set for them beyond their own
// interface (qv70_platform.h): the folder of the settings files, an
// in-process device in place of the system's (the virtual scanner as the
// demo device) with the demo device's clock and simulated memory shortage,
// and the count of the modules' live memory blocks (a server's leak watch).
// The modules never include this header; test hooks are in
// qv70_platform_testing.h.
#pragma once

#include "qv70_platform.h"

extern "C" {

// ---------------------------------------------------------------------------
// In-process devices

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

// ---------------------------------------------------------------------------
// Settings

// Read settings files from dir instead of the system's place ($QV70_CONFIG_DIR
// or /etc/qv70; the Windows directory on Windows); null undoes it.
QV70_PLATFORM_API void PlatformSetConfigDir(const char* dir);

// ---------------------------------------------------------------------------
// Movable memory

// Every allocation larger than bytes fails; 0 switches it off.
QV70_PLATFORM_API void PlatformFailAllocAbove(size_t bytes);
// Blocks allocated and not yet freed.
QV70_PLATFORM_API uint32_t PlatformLiveBlocks();

// ---------------------------------------------------------------------------
// Tick counter

// A virtual clock starting at start. Every read of the tick counter advances
// it by stepPerRead ms (0 = only waits and explicit advances move it); a wait
// moves it straight to its end.
QV70_PLATFORM_API void PlatformUseVirtualClock(uint32_t start, uint32_t stepPerRead);
QV70_PLATFORM_API void PlatformUseRealClock();

} // extern "C"
