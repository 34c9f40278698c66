// The record of operations one system backend supplies to the core: the
// only place where the core meets the operating system. Each system backend
// (posix/, win32/) defines kPlatformBackend; the null backend (null/)
// defines kNullBackend, which tests may select in its place. The core never
// includes an OS header and reaches the backend only through Backend().
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv70_platform.h"

struct PlatformBackendOps {
    // Device candidates of the system itself, before any choice: the device
    // name of candidate index (0..7) into path; false when there is none or
    // it does not fit.
    bool (*systemCandidate)(int index, char* path, size_t pathSize);
    // The device choice the program carries (Windows: its export
    // "qv70DeviceChoice"), or null.
    const char* (*programChoice)();
    // Where the system candidates are looked for (POSIX: sysfs and /dev);
    // null restores each.
    void (*setDeviceRoots)(const char* sysfsDir, const char* devDir);

    // SCSI pass-through. open takes a candidate's device name and gives an
    // opaque device or null; command runs one command with len bytes in the
    // record's direction and writes the SRB status, and sense[0..22] with
    // *senseValid when the device sent any; false when the pass-through
    // failed outright.
    void* (*openDevice)(const char* path);
    bool (*sendCommand)(void* device, const ScsiScanCmd* cmd, uint8_t* data, uint32_t len,
                        uint8_t* srbStatus, uint8_t* sense, bool* senseValid);
    void (*closeDevice)(void* device);

    // Integer setting of section/key in the bare-named settings file, or def;
    // and the folder the files are read from instead of the system's place
    // (null undoes it).
    int32_t (*settingInt)(const char* section, const char* key, int32_t def, const char* fileName);
    void (*setConfigDir)(const char* dir);

    // Movable memory: an opaque system block, its address while locked.
    void* (*allocMemory)(size_t bytes, bool zeroFill);
    void* (*lockMemory)(void* block);
    void (*unlockMemory)(void* block);
    void (*freeMemory)(void* block);
    uint64_t (*physicalMemory)();

    // Milliseconds, 32-bit, wrapping; and a short pause between polls.
    uint32_t (*tickCount)();
    void (*pollPause)();

    bool (*versionAccepted)();

    // The shared instance counter, the name of a private one (null: the
    // default) and letting go of (POSIX: removing) the current one.
    int32_t (*counterIncrement)();
    int32_t (*counterDecrement)();
    int32_t (*counterRead)();
    void (*setCounterName)(const char* name);
    void (*removeCounter)();

    // Notices and window placement on the system's own windows.
    int32_t (*messageBox)(PlatformWindow owner, const char* text, const char* caption,
                          uint32_t style);
    PlatformWindow (*activeWindow)();
    bool (*windowRect)(PlatformWindow window, PlatformRect* rect);
    void (*screenSize)(int32_t* width, int32_t* height);
    bool (*moveWindow)(PlatformWindow window, int32_t x, int32_t y);

    // The module that holds an address, and its string resources.
    void* (*moduleInstance)(const void* address);
    int32_t (*loadString)(void* module, uint32_t id, char* buffer, int32_t bufferSize);
};

extern const PlatformBackendOps kPlatformBackend;
extern const PlatformBackendOps kNullBackend;

// The backend in use: the system's, or the null one while a test selects it.
const PlatformBackendOps& Backend();
