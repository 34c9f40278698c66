// The virtual scanner: a device model of the scanner family that answers its
// SCSI-2 command set. It is installed as the platform layer's device provider
// and attached under any of the eight candidate digits. The interface is C
// (C99 and later, and C++): plain names, the platform's C calling convention,
// standard C types.
#pragma once

#if defined(__cplusplus)
#include <cstddef>
#include <cstdint>
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#endif

// The library is built with hidden visibility: these names are its whole
// interface.
#if defined(_WIN32)
#if defined(QV70_VIRTUAL_BUILDING)
#define QV70_VIRTUAL_API __declspec(dllexport)
#else
#define QV70_VIRTUAL_API
#endif
#else
#define QV70_VIRTUAL_API __attribute__((visibility("default")))
#endif

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct ScsiScanCmd ScsiScanCmd;
typedef struct VirtualScanner VirtualScanner;

// ---------------------------------------------------------------------------
// No device of the machine

// The platform layer's choice of device becomes "none", so no device search
// opens a device of the machine; the installed provider still answers. The
// command module searches once when it is loaded, so call this before it
// loads (an ELF pre-init, or before LoadLibrary of QV70_32.dll), or start the
// program with QV70_DEVICE=none in its environment. Needs no initialisation
// of any library.
QV70_VIRTUAL_API void VirtualChooseNoSystemDevice(void);

// ---------------------------------------------------------------------------
// Presets and lifetime

// Preset names ("qx77p", "mk4810", "mk4810-plus", "mk4810-plus-190", "rv4",
// "rv95", "rv95-old", "rv8", "flatbed-scanner", ...), null-terminated list.
QV70_VIRTUAL_API const char* const* VirtualPresetNames(void);
// A one-line description of a preset (vendor, product, revision, bed).
QV70_VIRTUAL_API const char* VirtualPresetDescription(const char* preset);
// Null for an unknown preset name.
QV70_VIRTUAL_API VirtualScanner* VirtualCreate(const char* preset);
QV70_VIRTUAL_API void VirtualDestroy(VirtualScanner* scanner);
// Free identity strings (padded with spaces to 8, 16 and 4 bytes; null keeps
// the preset's value). The bed and resolutions stay those of the preset; the
// colour row gap follows the revision as on the real devices (model 4 below
// "3": 8 lines at 600 dpi, else 4).
QV70_VIRTUAL_API void VirtualSetIdentity(VirtualScanner* scanner, const char* vendor,
                                         const char* product, const char* revision);

// Attach a scanner under candidate digit index (0..7); null detaches. The
// provider answers opens of attached digits only. A scanner is not owned by
// the provider: destroy it after detaching.
QV70_VIRTUAL_API void VirtualAttach(int index, VirtualScanner* scanner);
// Install / remove the provider in the platform layer.
QV70_VIRTUAL_API void VirtualInstallProvider(void);
QV70_VIRTUAL_API void VirtualRemoveProvider(void);
// One command record run against scanner, as the installed provider runs it
// (for a host that routes commands itself). False for an outright failure.
QV70_VIRTUAL_API bool VirtualExecuteCommand(VirtualScanner* scanner, const ScsiScanCmd* cmd,
                                            uint8_t* data, uint32_t dataLength, uint8_t* srbStatus,
                                            uint8_t* sense);

// ---------------------------------------------------------------------------
// Document, feeder, sensor, panel

// Lay a PNG on the glass at the bed's top-left corner (resolution from pHYs,
// else 600 dpi; white outside it). False with a message in *error (static
// storage) when the file cannot be read.
QV70_VIRTUAL_API bool VirtualLoadDocument(VirtualScanner* scanner, const char* pngPath,
                                          const char** error);
// The built-in test chart (the default).
QV70_VIRTUAL_API void VirtualUseTestChart(VirtualScanner* scanner);
// Feeder: count pages, each lengthThousandths long (0 = the bed length).
// Feeder scans end each page with the end mark; an empty feeder reports the
// feeder as not usable.
QV70_VIRTUAL_API void VirtualSetFeederPages(VirtualScanner* scanner, int count,
                                            int32_t lengthThousandths);
QV70_VIRTUAL_API int VirtualFeederPagesLeft(const VirtualScanner* scanner);
// Adds a PNG as the document of the feeder's next page not given one yet:
// the feeder's first page gets the first PNG added, and so on; pages after
// the last PNG get the last. False with a message (static storage) when the
// file cannot be read.
QV70_VIRTUAL_API bool VirtualAddFeederDocument(VirtualScanner* scanner, const char* pngPath,
                                               const char** error);
// Uneven lamp (white response) and dark offset across the 5100 columns.
QV70_VIRTUAL_API void VirtualSetUnevenSensor(VirtualScanner* scanner, bool uneven);
QV70_VIRTUAL_API void VirtualPressButton(VirtualScanner* scanner, bool pressed);

// Sample at 600 dpi of the document as the device sees it (for tests):
// channel 0..2, column 0..5099, line at 600 dpi along the page.
QV70_VIRTUAL_API uint8_t VirtualDocumentSample(const VirtualScanner* scanner, int channel,
                                               int column, int line);

// ---------------------------------------------------------------------------
// Timing: linesPerSecond lines become ready in virtual time (0 = at once),
// held in a device buffer of bufferBytes (0 = unlimited).
QV70_VIRTUAL_API void VirtualSetTiming(VirtualScanner* scanner, uint32_t linesPerSecond,
                                       uint32_t bufferBytes);

// ---------------------------------------------------------------------------
// Faults

// NOT READY for the next polls TEST UNIT READY commands (-1 = for ever, 0 = off).
QV70_VIRTUAL_API void VirtualFaultNotReady(VirtualScanner* scanner, int polls);
// UNIT ATTENTION on the next command.
QV70_VIRTUAL_API void VirtualFaultUnitAttentionOnce(VirtualScanner* scanner);
// CHECK CONDITION with senseKey on the nth (1 = next) occurrence of opcode.
QV70_VIRTUAL_API void VirtualFaultCheckCondition(VirtualScanner* scanner, uint8_t opcode, int nth,
                                                 uint8_t senseKey);
// The data phase of every later command with opcode moves delta bytes more
// (positive) or fewer (negative) than asked; 0 switches it off.
QV70_VIRTUAL_API void VirtualFaultDataPhase(VirtualScanner* scanner, uint8_t opcode, int32_t delta);
// Every command fails outright in the pass-through.
QV70_VIRTUAL_API void VirtualFaultPassThrough(VirtualScanner* scanner, bool fail);
// INQUIRY fails (CHECK CONDITION, hardware error).
QV70_VIRTUAL_API void VirtualFaultInquiry(VirtualScanner* scanner, bool fail);
// After lines raw lines the scanner stops making lines (no end mark).
QV70_VIRTUAL_API void VirtualFaultStopAfterLines(VirtualScanner* scanner, int lines);
// The document ends after lines raw lines (end mark reported), any source.
QV70_VIRTUAL_API void VirtualFaultEarlyEnd(VirtualScanner* scanner, int lines);
QV70_VIRTUAL_API void VirtualClearFaults(VirtualScanner* scanner);

// ---------------------------------------------------------------------------
// Command log

typedef struct VirtualCommand {
    uint8_t cdb[16];
    uint8_t cdbLength;
    uint32_t srbFlags;       // 0, 0x40 in, 0x80 out
    uint32_t transferLength; // as the command record said
    uint32_t bytesMoved;     // bytes of the data phase actually moved
    uint8_t srbStatus;       // as returned (0 for an outright failure)
    uint8_t senseKey;
    uint8_t data[32]; // first bytes of a data-out phase
} VirtualCommand;
QV70_VIRTUAL_API size_t VirtualLogCount(const VirtualScanner* scanner);
QV70_VIRTUAL_API const VirtualCommand* VirtualLogEntry(const VirtualScanner* scanner, size_t index);
QV70_VIRTUAL_API void VirtualClearLog(VirtualScanner* scanner);
// Number of logged commands with this opcode.
QV70_VIRTUAL_API size_t VirtualLogCountOpcode(const VirtualScanner* scanner, uint8_t opcode);

// ---------------------------------------------------------------------------
// State a test may look at

typedef struct VirtualState {
    bool scanning;
    bool aborted;          // the abort page arrived during a scan
    uint8_t sourceMode;    // last source-mode page byte 6
    uint8_t optionMode;    // last option-mode page byte 6
    uint8_t lastAbortByte; // byte 6 of the last abort page
    uint32_t linesSent;    // raw image lines read in the current scan
    uint32_t windowRows;   // rows the current window makes (x3 for colour)
} VirtualState;
QV70_VIRTUAL_API void VirtualGetState(const VirtualScanner* scanner, VirtualState* state);

#if defined(__cplusplus)
} // extern "C"
#endif
