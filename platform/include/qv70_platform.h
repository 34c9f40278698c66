// Operating-system services used by the scan module and the command module.
// Both modules reach the system only through this interface; a backend per
// system implements it (posix/ now). Each service has test hooks, declared
// at the end of its section.
#pragma once

#include <cstddef>
#include <cstdint>

#include "request_blocks.h"

#if defined(_WIN32)
#define QV70_PLATFORM_API __declspec(dllexport)
#else
#define QV70_PLATFORM_API __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------------------
// SCSI pass-through

// An open candidate device. 0 is never a valid handle.
typedef intptr_t PlatformDevice;
constexpr PlatformDevice kInvalidDevice = -1;
constexpr int kCandidateCount = 8;

// Opens the candidate named "\\.\Scanner0" .. "\\.\Scanner7". Any other name
// fails. Returns kInvalidDevice when the candidate does not exist or cannot
// be opened.
QV70_PLATFORM_API PlatformDevice PlatformOpenDevice(const char* name);
QV70_PLATFORM_API void PlatformCloseDevice(PlatformDevice device);

// Sends one command described by cmd (CDB, CdbLength, SrbFlags direction,
// TransferLength). data/dataLength is the caller's buffer; no more than
// min(TransferLength, dataLength) bytes are read from or written to it. The
// SRB status byte and the 23 sense bytes are written through cmd->pSrbStatus
// and cmd->pSenseBuffer. Returns false when the pass-through failed outright;
// status and sense are then left as they were (the caller cleared them).
QV70_PLATFORM_API bool PlatformSendCommand(PlatformDevice device, ScsiScanCmd* cmd, void* data,
                                           uint32_t dataLength);

// Outcome of one pass-through request as the operating system reports it.
struct PassThroughOutcome {
    bool transportFailed; // the request never reached the device (OS or host error)
    uint8_t scsiStatus;   // SCSI status byte: 0x00 good, 0x02 check condition, 0x08 busy ...
    int32_t residual;     // bytes requested minus bytes transferred (negative: over-run)
    uint32_t senseLength; // valid sense bytes
};
// Maps an outcome onto the SRB status byte: good and complete = 0x01, good
// with a residual = 0x12, check condition = 0x04 (sense copied), busy and
// others = 0x04 with no sense, transport failure = 0 (nothing written).
// *senseValid says whether the sense bytes should be handed on.
QV70_PLATFORM_API uint8_t PlatformMapOutcome(const PassThroughOutcome& outcome, bool* senseValid);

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

// The device node of candidate index (0..7) of the system backend: setting
// ScannerN of section "Devices" of qv70_32.ini, else the index-th SCSI
// generic device of peripheral type 6. False when there is none.
QV70_PLATFORM_API bool PlatformCandidatePath(int index, char* path, size_t pathSize);
// A device path that becomes candidate 0 of the system backend, the usual
// candidates following it from 1; null or "" undoes it.
QV70_PLATFORM_API void PlatformSetFirstCandidate(const char* path);
// Test hook: look for SCSI generic devices under sysfsDir (instead of
// /sys/class/scsi_generic) with nodes in devDir (instead of /dev); null
// restores each.
QV70_PLATFORM_API void PlatformSetDeviceRoots(const char* sysfsDir, const char* devDir);

// What a candidate is, as a device list shows it: whether it is there,
// what it answers to INQUIRY and whether the driver would take it.
struct CandidateDescription {
    char name[16];    // "\\.\Scanner0" .. "\\.\Scanner7"
    char path[256];   // its device node (system backend), "" when none is known
    bool present;     // the candidate could be opened
    bool answered;    // it answered INQUIRY
    char vendor[9];   // INQUIRY fields, trailing blanks removed,
    char product[17]; // unprintable bytes as '?'
    char revision[5];
    bool supported;     // the driver would scan with it
    uint32_t modelCode; // its model code when supported, else 0
};
// Describes candidate index (0..7); false for an index out of range.
QV70_PLATFORM_API bool PlatformDescribeCandidate(int index, CandidateDescription* description);

// ---------------------------------------------------------------------------
// Settings

// Integer setting key of section in fileName (a bare file name looked up in
// $QV70_CONFIG_DIR, else /etc/qv70). The file is read anew at every call;
// section and key match case-insensitively; the value is a signed decimal
// integer, leading blanks skipped, trailing text ignored. A missing file,
// section or key, or a value that is no number, gives def.
QV70_PLATFORM_API int32_t PlatformGetSettingInt(const char* section, const char* key, int32_t def,
                                                const char* fileName);
// Test hook: use dir instead of $QV70_CONFIG_DIR and /etc/qv70; null undoes it.
QV70_PLATFORM_API void PlatformSetConfigDir(const char* dir);

// ---------------------------------------------------------------------------
// Movable memory

typedef struct PlatformMemoryBlock* MemHandle;

// Null when the memory cannot be had (or an injected failure hits).
QV70_PLATFORM_API MemHandle PlatformAlloc(size_t bytes, bool zeroFill);
QV70_PLATFORM_API void* PlatformLock(MemHandle handle);
QV70_PLATFORM_API void PlatformUnlock(MemHandle handle);
QV70_PLATFORM_API void PlatformFree(MemHandle handle); // null is ignored
QV70_PLATFORM_API uint64_t PlatformTotalPhysicalMemory();

// Test hooks. failNth: the n-th allocation from now fails (1 = the next one),
// 0 switches it off; failAbove: every allocation larger than bytes fails, 0
// switches it off. Counters cover blocks allocated and not yet freed.
QV70_PLATFORM_API void PlatformFailNthAlloc(uint32_t n);
QV70_PLATFORM_API void PlatformFailAllocAbove(size_t bytes);
QV70_PLATFORM_API uint32_t PlatformAllocCount(); // allocations attempted since start
QV70_PLATFORM_API uint32_t PlatformLiveBlocks();
QV70_PLATFORM_API uint64_t PlatformLiveBytes();
QV70_PLATFORM_API void PlatformSetPhysicalMemory(uint64_t bytes); // 0 = the real value

// ---------------------------------------------------------------------------
// Tick counter and waits

// Milliseconds, 32-bit, wrapping.
QV70_PLATFORM_API uint32_t PlatformTickCount();
// Spins on the tick counter until ms have passed. Compares elapsed time
// (now - start, unsigned), so a wrap of the counter neither ends the wait
// early nor stretches it.
QV70_PLATFORM_API void PlatformWait(uint32_t ms);

// Test hooks: a virtual clock starting at start. Every read of the tick
// counter advances it by stepPerRead ms (0 = only waits and explicit
// advances move it); a wait moves it straight to its end.
QV70_PLATFORM_API void PlatformUseVirtualClock(uint32_t start, uint32_t stepPerRead);
QV70_PLATFORM_API void PlatformUseRealClock();
QV70_PLATFORM_API void PlatformAdvanceClock(uint32_t ms);
QV70_PLATFORM_API bool PlatformClockIsVirtual();

// ---------------------------------------------------------------------------
// Instance counter shared by every process of the user that loads the scan
// module. When the shared object cannot be had (or belongs to another user,
// or has a foreign size) the counter reads as 0 and nothing changes.

QV70_PLATFORM_API int32_t PlatformCounterIncrement(); // returns the new value
// Decrements unless the counter is 0; returns the new value.
QV70_PLATFORM_API int32_t PlatformCounterDecrement();
QV70_PLATFORM_API int32_t PlatformCounterRead();
// Test hook: use a counter of this name (a private one per test run); null
// returns to the default per-user name.
QV70_PLATFORM_API void PlatformSetCounterName(const char* name);
// Test hook: removes the shared object of the current name.
QV70_PLATFORM_API void PlatformRemoveCounter();

// ---------------------------------------------------------------------------
// Platform version

// The command module refuses to search for devices on a refused platform.
QV70_PLATFORM_API bool PlatformVersionAccepted();

// ---------------------------------------------------------------------------
// Notices and window placement

typedef intptr_t PlatformWindow; // 0 = none

constexpr uint32_t kBoxOk = 0x00000000;
constexpr uint32_t kBoxIconStop = 0x00000010;
constexpr uint32_t kBoxIconExclamation = 0x00000030;
constexpr uint32_t kBoxIconInformation = 0x00000040;

// Shows a message box; the POSIX backend writes "caption: text" to standard
// error. Returns the button pressed (1 = OK).
QV70_PLATFORM_API int32_t PlatformMessageBox(PlatformWindow owner, const char* text,
                                             const char* caption, uint32_t style);
QV70_PLATFORM_API PlatformWindow PlatformActiveWindow();

// Test hook: while capturing, boxes are recorded instead of shown.
struct CapturedNotice {
    PlatformWindow owner;
    char text[512];
    char caption[128];
    uint32_t style;
};
QV70_PLATFORM_API void PlatformCaptureNotices(bool on); // on clears the record
QV70_PLATFORM_API uint32_t PlatformCapturedNoticeCount();
QV70_PLATFORM_API bool PlatformLastNotice(CapturedNotice* out);

struct PlatformRect {
    int32_t left, top, right, bottom;
};
QV70_PLATFORM_API bool PlatformGetWindowRect(PlatformWindow window, PlatformRect* rect);
QV70_PLATFORM_API void PlatformGetScreenSize(int32_t* width, int32_t* height);
// Moves the window's top-left corner to (x, y), keeping its size.
QV70_PLATFORM_API bool PlatformMoveWindow(PlatformWindow window, int32_t x, int32_t y);

// The registry of windows a front end (or a test) describes.
QV70_PLATFORM_API PlatformWindow PlatformRegisterWindow(const PlatformRect* rect);
QV70_PLATFORM_API void PlatformUnregisterWindow(PlatformWindow window);
QV70_PLATFORM_API void PlatformSetActiveWindow(PlatformWindow window);
// A width or height of 0 or less restores the default 1024 x 768.
QV70_PLATFORM_API void PlatformSetScreenSize(int32_t width, int32_t height);
