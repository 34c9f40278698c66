// Public interface of the scan module libQV70_32: the exports a front end
// calls and the records it exchanges with them.
//
// Records are byte-packed and little-endian. The offsets in the comments
// are those of a 32-bit build; on a 64-bit build the pointers are 8 bytes
// wide and the fields after them move. This header is the reference.
//
// It serves C (C99 and later) as well as C++: the exports have C linkage
// and every record is a typedef of its tag.
#pragma once

#if defined(__cplusplus)
#include <cstddef>
#include <cstdint>
#define QV70_32_LINKAGE extern "C"
// An integer constant of the interface: typed in C++, an enumerator in C
// (where it can label a case too).
#define QV70_32_CONSTANT(name, value) constexpr int32_t name = value;
#define QV70_32_ENUM_BASE : int32_t
#define QV70_32_INT32(value) static_cast<int32_t>(value)
#define QV70_32_LAYOUT(check) static_assert(check)
#else
#include <stddef.h>
#include <stdint.h>
#define QV70_32_LINKAGE extern
#define QV70_32_CONSTANT(name, value) enum { name = value };
#define QV70_32_ENUM_BASE
#define QV70_32_INT32(value) ((int32_t)(value))
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QV70_32_LAYOUT(check) _Static_assert(check, #check)
#else
// Before C11: an array of negative size for a failed check.
#define QV70_32_LAYOUT(check) extern char qv70_32_layout_check[(check) ? 1 : -1]
#endif
#endif

// On 32-bit Windows every export uses the standard calling convention (the
// callee removes its arguments), WaitProc that of a dialog procedure, which
// is the same; elsewhere the macro is empty.
#if defined(_WIN32)
#define QV70_32_API QV70_32_LINKAGE
#define QV70_32_CALL __stdcall
#else
#define QV70_32_API QV70_32_LINKAGE __attribute__((visibility("default")))
#define QV70_32_CALL
#endif

// Scan modes (ScanParam.scanMode).
enum QV70_32_ENUM_BASE {
    KOR_MODE_LINEART = 0,
    KOR_MODE_HALFTONE = 1,
    KOR_MODE_GRAY = 2,
    KOR_MODE_COLOR = 3,
};

// The device's statuses, passed on unchanged by the exports that send
// requests (-1 is also KOR_NO_SCANNER at module open and the capability
// report).
QV70_32_CONSTANT(KOR_DEVICE_FAILED, -1)
QV70_32_CONSTANT(KOR_DEVICE_NOT_READY, -2)
QV70_32_CONSTANT(KOR_DEVICE_BAD_COMMAND, QV70_32_INT32(0x81000000u)) // nothing sent
QV70_32_CONSTANT(KOR_DEVICE_NONE, QV70_32_INT32(0x84000000u))        // no scanner identified

// Results of the exports besides 0 and the device's statuses above.
QV70_32_CONSTANT(KOR_NO_SCANNER, -1)
QV70_32_CONSTANT(KOR_OUT_OF_MEMORY, 57346)        // 0xE002
QV70_32_CONSTANT(KOR_MIRROR_OUT_OF_MEMORY, 32789) // 0x8015
// Parameters that the module cannot scan with (bad mode, resolution, area,
// halftone size, a missing ScanInfo or DriverCaps record, or a GetData call
// with no buffer or a line count outside 1..65535). Nothing is stored or
// sent; lastError is 768.
QV70_32_CONSTANT(KOR_REFUSED, QV70_32_INT32(0x88000000u))

// KOR_SCAN_GetLastError values.
enum QV70_32_ENUM_BASE {
    KOR_ERR_NONE = 0,
    KOR_ERR_MEMORY = 64,
    KOR_ERR_DEVICE = 768,
    KOR_ERR_BUTTON = 1024,
};

#pragma pack(push, 1)

typedef struct ScanParam {
    int32_t reserved0;           // 0
    int32_t contrast;            // 4
    int32_t brightness;          // 8
    int32_t invert;              // 12
    int32_t reserved16;          // 16
    int32_t optionSelect;        // 20
    int32_t scanMode;            // 24
    int32_t grayChannel;         // 28
    int32_t halftonePattern;     // 32
    int32_t halftoneSize;        // 36
    const uint8_t* halftoneData; // 40
    int32_t gammaChannel;        // 44
    uint8_t reserved48[4];       // 48
    const uint8_t* gammaTable1;  // 52
    const uint8_t* gammaTable2;  // 56
    const uint8_t* gammaTable3;  // 60
    int32_t xResolution;         // 64
    int32_t yResolution;         // 68
    int32_t left;                // 72
    int32_t top;                 // 76
    int32_t right;               // 80
    int32_t bottom;              // 84
    int32_t vendorOption;        // 88
    uint8_t reserved92[16];      // 92
    int32_t limitTransfer;       // 108
} ScanParam;

typedef struct ScanInfo {
    int32_t planeRows;   // 0
    int32_t imageHeight; // 4
    int32_t imageWidth;  // 8
    int32_t rowStride;   // 12
    int32_t rowBytes;    // 16
    uint16_t xDpi;       // 20
    uint16_t yDpi;       // 22
} ScanInfo;

typedef struct ScanStartInfo {
    int32_t planeRows;   // 0
    int32_t imageHeight; // 4
    int32_t imageWidth;  // 8
    int32_t rowStride;   // 12
    int32_t rowBytes;    // 16
} ScanStartInfo;

typedef struct DriverCaps {
    uint8_t caller0[4];    // 0, never touched
    uint16_t modelCode;    // 4
    char* productName;     // 6, at least 16 bytes, no terminator written
    uint32_t maxLength;    // 10
    uint32_t maxWidth;     // 14
    uint32_t resCountA;    // 18
    uint32_t resListA[20]; // 22
    uint32_t resCountB;    // 102
    uint32_t resListB[20]; // 106
    uint32_t capsBits;     // 186
    uint32_t capsLevel;    // 190
    uint32_t capsClass;    // 194
    uint32_t capsFlags;    // 198
    uint8_t caller202[8];  // 202, never touched
    uint32_t reserved[18]; // 210
} DriverCaps;

#pragma pack(pop)

QV70_32_LAYOUT(sizeof(ScanInfo) == 24);
QV70_32_LAYOUT(offsetof(ScanInfo, imageHeight) == 4);
QV70_32_LAYOUT(offsetof(ScanInfo, rowBytes) == 16);
QV70_32_LAYOUT(offsetof(ScanInfo, xDpi) == 20);
QV70_32_LAYOUT(offsetof(ScanInfo, yDpi) == 22);
QV70_32_LAYOUT(sizeof(ScanStartInfo) == 20);
QV70_32_LAYOUT(offsetof(ScanStartInfo, rowStride) == 12);
QV70_32_LAYOUT(offsetof(DriverCaps, modelCode) == 4);
#if UINTPTR_MAX == 0xFFFFFFFFu
QV70_32_LAYOUT(sizeof(ScanParam) == 112);
QV70_32_LAYOUT(offsetof(ScanParam, contrast) == 4);
QV70_32_LAYOUT(offsetof(ScanParam, invert) == 12);
QV70_32_LAYOUT(offsetof(ScanParam, optionSelect) == 20);
QV70_32_LAYOUT(offsetof(ScanParam, scanMode) == 24);
QV70_32_LAYOUT(offsetof(ScanParam, halftoneSize) == 36);
QV70_32_LAYOUT(offsetof(ScanParam, halftoneData) == 40);
QV70_32_LAYOUT(offsetof(ScanParam, gammaChannel) == 44);
QV70_32_LAYOUT(offsetof(ScanParam, gammaTable1) == 52);
QV70_32_LAYOUT(offsetof(ScanParam, gammaTable3) == 60);
QV70_32_LAYOUT(offsetof(ScanParam, xResolution) == 64);
QV70_32_LAYOUT(offsetof(ScanParam, left) == 72);
QV70_32_LAYOUT(offsetof(ScanParam, bottom) == 84);
QV70_32_LAYOUT(offsetof(ScanParam, vendorOption) == 88);
QV70_32_LAYOUT(offsetof(ScanParam, limitTransfer) == 108);
QV70_32_LAYOUT(sizeof(DriverCaps) == 282);
QV70_32_LAYOUT(offsetof(DriverCaps, productName) == 6);
QV70_32_LAYOUT(offsetof(DriverCaps, maxLength) == 10);
QV70_32_LAYOUT(offsetof(DriverCaps, maxWidth) == 14);
QV70_32_LAYOUT(offsetof(DriverCaps, resCountA) == 18);
QV70_32_LAYOUT(offsetof(DriverCaps, resListA) == 22);
QV70_32_LAYOUT(offsetof(DriverCaps, resCountB) == 102);
QV70_32_LAYOUT(offsetof(DriverCaps, resListB) == 106);
QV70_32_LAYOUT(offsetof(DriverCaps, capsBits) == 186);
QV70_32_LAYOUT(offsetof(DriverCaps, capsLevel) == 190);
QV70_32_LAYOUT(offsetof(DriverCaps, capsClass) == 194);
QV70_32_LAYOUT(offsetof(DriverCaps, capsFlags) == 198);
QV70_32_LAYOUT(offsetof(DriverCaps, caller202) == 202);
QV70_32_LAYOUT(offsetof(DriverCaps, reserved) == 210);
#endif

// Module lifecycle (both arguments of InitModule and the one of EndModule
// are ignored).
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_InitModule(int32_t a, int32_t b);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_EndModule(int32_t a);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetDllCount(void);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetLastError(void);

// Capabilities, parameters, geometry.
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetDrvCap(DriverCaps* caps);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_SetParam(const ScanParam* param);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetInfo(int32_t source, ScanInfo* info);

// A scan.
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_StartScan(int32_t a, int32_t b, ScanStartInfo* info);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetData(void* buffer, int32_t b, int32_t c,
                                                  int32_t lines);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_EndScan(void);
QV70_32_API int32_t QV70_32_CALL KOR_AbortSCAN(void);

// Status queries.
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_IfADFWork(void);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_CheckAutoScanButton(void);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_ResetAutoScanButton(void);

// Exports that only report success.
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_Park(void);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_StartBatchScan(void);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_EndBatchScan(void);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_WarmUpLamp(void);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetLptMode(int32_t a);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetInterfaceInfo(int32_t a);

// Dialog procedure of the wait dialog.
QV70_32_API intptr_t QV70_32_CALL WaitProc(intptr_t window, uint32_t message, uintptr_t wParam,
                                           intptr_t lParam);
