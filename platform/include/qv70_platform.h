// Operating-system services used by the scan module and the command module.
// Both modules reach the system only through this interface; the core
// (core/) and one backend per system (posix/, win32/) implement it. Test
// hooks live in qv70_platform_testing.h, not here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "request_blocks.h"

#if defined(_WIN32) && defined(QV70_PLATFORM_BUILD)
#define QV70_PLATFORM_API __declspec(dllexport)
#elif defined(_WIN32)
#define QV70_PLATFORM_API __declspec(dllimport)
#else
#define QV70_PLATFORM_API __attribute__((visibility("default")))
#endif

extern "C" {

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

// The device node of candidate index (0..7) of the system backend. A choice
// made with PlatformChooseDevice, else the one the program carries (on
// Windows its export "qv70DeviceChoice", until the first such call), else
// the environment variable QV70_DEVICE when set and not empty, alone
// decides: "none" gives no candidate at all, an absolute name ("/dev/sg1",
// "\\.\Scanner2", "C:\...") is candidate 0 and there is no other, anything
// else names none. Otherwise a first candidate (PlatformSetFirstCandidate)
// and then the system's: on POSIX setting ScannerN of section "Devices" of
// qv70_32.ini, else the index-th SCSI generic device of peripheral type 6;
// on Windows "\\.\ScannerN". False when there is none or it does not fit.
QV70_PLATFORM_API bool PlatformCandidatePath(int index, char* path, size_t pathSize);
// A front end's choice of device, in the values of QV70_DEVICE, winning over
// the environment; null or "" undoes it. Uses nothing that needs this
// library's initialisation, so an executable's pre-init (which runs before
// the command module's load-time search) may call it.
QV70_PLATFORM_API void PlatformChooseDevice(const char* choice);
// A device path that becomes candidate 0 of the system backend, the usual
// candidates following it from 1; null or "" undoes it.
QV70_PLATFORM_API void PlatformSetFirstCandidate(const char* path);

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
// $QV70_CONFIG_DIR, else /etc/qv70; on Windows the profile reader looks in
// the Windows directory). The file is read anew at every call;
// section and key match case-insensitively; the value is a signed decimal
// integer, leading blanks skipped, trailing text ignored. A missing file,
// section or key, or a value that is no number, gives def.
QV70_PLATFORM_API int32_t PlatformGetSettingInt(const char* section, const char* key, int32_t def,
                                                const char* fileName);

// ---------------------------------------------------------------------------
// Movable memory

typedef struct PlatformMemoryBlock* MemHandle;

// Null when the memory cannot be had (or an injected failure hits).
QV70_PLATFORM_API MemHandle PlatformAlloc(size_t bytes, bool zeroFill);
QV70_PLATFORM_API void* PlatformLock(MemHandle handle);
QV70_PLATFORM_API void PlatformUnlock(MemHandle handle);
QV70_PLATFORM_API void PlatformFree(MemHandle handle); // null is ignored
QV70_PLATFORM_API uint64_t PlatformTotalPhysicalMemory();

// ---------------------------------------------------------------------------
// Tick counter and waits

// Milliseconds, 32-bit, wrapping.
QV70_PLATFORM_API uint32_t PlatformTickCount();
// Spins on the tick counter until ms have passed. Compares elapsed time
// (now - start, unsigned), so a wrap of the counter neither ends the wait
// early nor stretches it.
QV70_PLATFORM_API void PlatformWait(uint32_t ms);

// ---------------------------------------------------------------------------
// Instance counter shared by every process that loads the scan module; it
// counts the increments of live processes only (a process that ends or dies
// takes its share with it). On POSIX the shared object is per user; when it
// cannot be had (or belongs to another user, or has a foreign layout) the
// counter reads as 0 and nothing changes. On Windows it is a data section
// shared by every process that loads the library.

QV70_PLATFORM_API int32_t PlatformCounterIncrement(); // returns the new value
// Decrements unless the counter is 0; returns the new value.
QV70_PLATFORM_API int32_t PlatformCounterDecrement();
QV70_PLATFORM_API int32_t PlatformCounterRead();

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

// Shows a message box (the POSIX backend writes "caption: text" to standard
// error). Returns the button pressed (1 = OK).
QV70_PLATFORM_API int32_t PlatformMessageBox(PlatformWindow owner, const char* text,
                                             const char* caption, uint32_t style);
QV70_PLATFORM_API PlatformWindow PlatformActiveWindow();

struct PlatformRect {
    int32_t left, top, right, bottom;
};
QV70_PLATFORM_API bool PlatformGetWindowRect(PlatformWindow window, PlatformRect* rect);
QV70_PLATFORM_API void PlatformGetScreenSize(int32_t* width, int32_t* height);
// Moves the window's top-left corner to (x, y), keeping its size.
QV70_PLATFORM_API bool PlatformMoveWindow(PlatformWindow window, int32_t x, int32_t y);

// ---------------------------------------------------------------------------
// Modules and their string resources

// The instance handle (load address) of the module that holds address.
QV70_PLATFORM_API void* PlatformModuleInstance(const void* address);
// Copies string id of module's resources into buffer (terminated, at most
// bufferSize - 1 characters) and returns the characters copied; 0 when the
// module has no such string. On POSIX modules carry no resources: always 0.
QV70_PLATFORM_API int32_t PlatformLoadString(void* module, uint32_t id, char* buffer,
                                             int32_t bufferSize);

} // extern "C"
