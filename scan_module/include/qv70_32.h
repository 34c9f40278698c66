// Public interface of the scan module libQV70_32: the exports a front end
// calls and the records it exchanges with them.
//
// Records are byte-packed and little-endian. The offsets in the comments
// are those of a 32-bit build; on a 64-bit build the pointers are 8 bytes
// wide and the fields after them move. This header is the reference.
#pragma once

#include <cstddef>
#include <cstdint>

// On 32-bit Windows every export uses the standard calling convention (the
// callee removes its arguments), WaitProc that of a dialog procedure, which
// is the same; elsewhere the macro is empty.
#if defined(_WIN32)
#define QV70_32_API extern "C"
#define QV70_32_CALL __stdcall
#else
#define QV70_32_API extern "C" __attribute__((visibility("default")))
#define QV70_32_CALL
#endif

// Scan modes (ScanParam.scanMode).
enum : int32_t {
    KOR_MODE_LINEART = 0,
    KOR_MODE_HALFTONE = 1,
    KOR_MODE_GRAY = 2,
    KOR_MODE_COLOR = 3,
};

// The device's statuses, passed on unchanged by the exports that send
// requests (-1 is also KOR_NO_SCANNER at module open and the capability
// report).
constexpr int32_t KOR_DEVICE_FAILED = -1;
constexpr int32_t KOR_DEVICE_NOT_READY = -2;
constexpr int32_t KOR_DEVICE_BAD_COMMAND = static_cast<int32_t>(0x81000000u); // nothing sent
constexpr int32_t KOR_DEVICE_NONE = static_cast<int32_t>(0x84000000u); // no scanner identified

// Results of the exports besides 0 and the device's statuses above.
constexpr int32_t KOR_NO_SCANNER = -1;
constexpr int32_t KOR_OUT_OF_MEMORY = 57346;        // 0xE002
constexpr int32_t KOR_MIRROR_OUT_OF_MEMORY = 32789; // 0x8015
// Parameters that the module cannot scan with (bad mode, resolution, area,
// halftone size, a missing ScanInfo or DriverCaps record, or a GetData call
// with no buffer or a line count outside 1..65535). Nothing is stored or
// sent; lastError is 768.
constexpr int32_t KOR_REFUSED = static_cast<int32_t>(0x88000000u);

// KOR_SCAN_GetLastError values.
enum : int32_t {
    KOR_ERR_NONE = 0,
    KOR_ERR_MEMORY = 64,
    KOR_ERR_DEVICE = 768,
    KOR_ERR_BUTTON = 1024,
};

#pragma pack(push, 1)

struct ScanParam {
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
};

struct ScanInfo {
    int32_t planeRows;   // 0
    int32_t imageHeight; // 4
    int32_t imageWidth;  // 8
    int32_t rowStride;   // 12
    int32_t rowBytes;    // 16
    uint16_t xDpi;       // 20
    uint16_t yDpi;       // 22
};

struct ScanStartInfo {
    int32_t planeRows;   // 0
    int32_t imageHeight; // 4
    int32_t imageWidth;  // 8
    int32_t rowStride;   // 12
    int32_t rowBytes;    // 16
};

struct DriverCaps {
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
};

#pragma pack(pop)

static_assert(sizeof(ScanInfo) == 24);
static_assert(offsetof(ScanInfo, imageHeight) == 4);
static_assert(offsetof(ScanInfo, rowBytes) == 16);
static_assert(offsetof(ScanInfo, xDpi) == 20);
static_assert(offsetof(ScanInfo, yDpi) == 22);
static_assert(sizeof(ScanStartInfo) == 20);
static_assert(offsetof(ScanStartInfo, rowStride) == 12);
static_assert(offsetof(DriverCaps, modelCode) == 4);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ScanParam) == 112);
static_assert(offsetof(ScanParam, contrast) == 4);
static_assert(offsetof(ScanParam, invert) == 12);
static_assert(offsetof(ScanParam, optionSelect) == 20);
static_assert(offsetof(ScanParam, scanMode) == 24);
static_assert(offsetof(ScanParam, halftoneSize) == 36);
static_assert(offsetof(ScanParam, halftoneData) == 40);
static_assert(offsetof(ScanParam, gammaChannel) == 44);
static_assert(offsetof(ScanParam, gammaTable1) == 52);
static_assert(offsetof(ScanParam, gammaTable3) == 60);
static_assert(offsetof(ScanParam, xResolution) == 64);
static_assert(offsetof(ScanParam, left) == 72);
static_assert(offsetof(ScanParam, bottom) == 84);
static_assert(offsetof(ScanParam, vendorOption) == 88);
static_assert(offsetof(ScanParam, limitTransfer) == 108);
static_assert(sizeof(DriverCaps) == 282);
static_assert(offsetof(DriverCaps, productName) == 6);
static_assert(offsetof(DriverCaps, maxLength) == 10);
static_assert(offsetof(DriverCaps, maxWidth) == 14);
static_assert(offsetof(DriverCaps, resCountA) == 18);
static_assert(offsetof(DriverCaps, resListA) == 22);
static_assert(offsetof(DriverCaps, resCountB) == 102);
static_assert(offsetof(DriverCaps, resListB) == 106);
static_assert(offsetof(DriverCaps, capsBits) == 186);
static_assert(offsetof(DriverCaps, capsLevel) == 190);
static_assert(offsetof(DriverCaps, capsClass) == 194);
static_assert(offsetof(DriverCaps, capsFlags) == 198);
static_assert(offsetof(DriverCaps, caller202) == 202);
static_assert(offsetof(DriverCaps, reserved) == 210);
#endif

// Module lifecycle (both arguments of InitModule and the one of EndModule
// are ignored).
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_InitModule(int32_t a, int32_t b);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_EndModule(int32_t a);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetDllCount();
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetLastError();

// Capabilities, parameters, geometry.
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetDrvCap(DriverCaps* caps);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_SetParam(const ScanParam* param);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetInfo(int32_t source, ScanInfo* info);

// A scan.
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_StartScan(int32_t a, int32_t b, ScanStartInfo* info);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetData(void* buffer, int32_t b, int32_t c,
                                                  int32_t lines);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_EndScan();
QV70_32_API int32_t QV70_32_CALL KOR_AbortSCAN();

// Status queries.
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_IfADFWork();
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_CheckAutoScanButton();
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_ResetAutoScanButton();

// Exports that only report success.
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_Park();
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_StartBatchScan();
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_EndBatchScan();
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_WarmUpLamp();
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetLptMode(int32_t a);
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetInterfaceInfo(int32_t a);

// Dialog procedure of the wait dialog.
QV70_32_API intptr_t QV70_32_CALL WaitProc(intptr_t window, uint32_t message, uintptr_t wParam,
                                           intptr_t lParam);
