// The record of operations one system backend supplies to the core: the
// only place where the core meets the operating system. Each backend
// (posix/, win32/) defines kPlatformBackend; the core never includes an OS
// header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv70_platform.h"

struct PlatformBackendOps {
    // SCSI pass-through. open takes a candidate's device name (as
    // PlatformCandidatePath gives it) and gives an opaque device or null; command runs
    // one command with len bytes in the record's direction and writes the SRB
    // status, and sense[0..22] with *senseValid when the device sent any;
    // false when the pass-through failed outright.
    void* (*openDevice)(const char* path);
    bool (*sendCommand)(void* device, const ScsiScanCmd* cmd, uint8_t* data, uint32_t len,
                        uint8_t* srbStatus, uint8_t* sense, bool* senseValid);
    void (*closeDevice)(void* device);

    // Integer setting of section/key in the bare-named settings file, or def.
    int32_t (*settingInt)(const char* section, const char* key, int32_t def, const char* fileName);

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

    // The shared instance counter.
    int32_t (*counterIncrement)();
    int32_t (*counterDecrement)();
    int32_t (*counterRead)();

    // Notices and window placement on the system's own windows.
    int32_t (*messageBox)(PlatformWindow owner, const char* text, const char* caption,
                          uint32_t style);
    PlatformWindow (*activeWindow)();
    bool (*windowRect)(PlatformWindow window, PlatformRect* rect);
    void (*screenSize)(int32_t* width, int32_t* height);
    bool (*moveWindow)(PlatformWindow window, int32_t x, int32_t y);
};

extern const PlatformBackendOps kPlatformBackend;
