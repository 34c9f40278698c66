// Request blocks and buffers exchanged between the scan module and the
// device command module, and the status values the command module reports.
//
// Every record is byte-packed and little-endian; SCSI data inside them is
// big-endian. The documented offsets assume 4-byte pointers. On a 64-bit
// build a pointer inside a request block takes 8 bytes at its documented
// offset and eats into the reserved bytes that follow it, so each block keeps
// its documented size (QV70_PTR_SPILL is the number of bytes eaten).
#pragma once

#include <cstddef>
#include <cstdint>

// 0 where pointers take 4 bytes, 4 where they take 8. A reserved array after a pointer gives up
// that many bytes, so it must be declared at least 4 long and the fields behind it stay where they
// are.
#define QV70_PTR_SPILL (sizeof(void*) - 4)

// Status values written by the command module.
constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusFailed = -1;
constexpr int32_t kStatusNotReady = -2;
// The top bit is set, so as int32_t this is negative (-2130706432), like -1, -2 and
// kStatusNoScanner. kStatusOk is the one value here that is not below zero.
constexpr int32_t kStatusBadCommand = static_cast<int32_t>(0x81000000u);
constexpr int32_t kStatusNoScanner = static_cast<int32_t>(0x84000000u);

// RequestHeader.function codes.
enum RequestFunction : uint16_t {
    kFunctionReset = 0,
    kFunctionGet = 1,
    kFunctionSet = 2,
    kFunctionStart = 3,
    kFunctionAbort = 4,
    kFunctionRead = 5,
};

// Sub-request bits of GetRequest.mask.
enum GetMask : uint8_t {
    // One bit each, so a single mask byte can name several sub-requests: 0x21 is device info plus
    // mode state. The eight values use up the byte.
    kGetDeviceInfo = 0x01,
    kGetFixedTable = 0x02,
    kGetBit04Buffer = 0x04,
    kGetBit08Buffer = 0x08,
    kGetBit10Buffer = 0x10,
    kGetModeState = 0x20,
    kGetDataRead = 0x40,
    kGetScanButton = 0x80,
};

// Sub-request bits of SetRequest.mask.
enum SetMask : uint8_t {
    // The bits mean something else than in GetMask (0x20 is the mode state there, a buffer here),
    // so a mask can only be read together with the function code. Bit 0x01 has no name in this
    // set.
    kSetWindow = 0x02,
    kSetHalftone = 0x04,
    kSetGamma = 0x08,
    kSetSourceMode = 0x10,
    kSetBit20Buffer = 0x20,
    kSetOptionMode = 0x40,
    kSetButtonReset = 0x80,
};

// Reset, start, abort and read handle bit 0x01 only.
constexpr uint8_t kRequestRun = 0x01;

// SCSI opcodes of the command table.
enum ScsiOpcode : uint8_t {
    kOpTestUnitReady = 0x00,
    kOpRequestSense = 0x03,
    kOpInquiry = 0x12,
    kOpModeSelect = 0x15,
    kOpModeSense = 0x1A,
    kOpScan = 0x1B,
    kOpSendDiagnostic = 0x1D,
    kOpSetWindow = 0x24,
    kOpRead = 0x28,
    kOpSend = 0x2A,
    kOpGetDataBufferStatus = 0x34,
};

constexpr uint32_t kSenseLength = 23;
constexpr uint32_t kInquiryLength = 96;
// Three bytes for each of the kCalibrationColumns: 3 * 5100 = 15300. No assertion ties the two
// constants, so change them together.
constexpr uint32_t kCalibrationLineBytes = 15300; // 5100 columns at 600 dpi
constexpr uint32_t kCalibrationColumns = 5100;
// One more than a uint16_t can hold, so a transfer count needs 32 bits, as ReadRequest.bytes has.
constexpr uint32_t kMaxImageTransfer = 65536;

#pragma pack(push, 1)

// 16-byte parameter data of MODE SENSE / MODE SELECT of the vendor page.
struct ModePage {
    uint8_t header[4];
    uint8_t pageCode;
    uint8_t pageLength;
    // page[i] is byte 6 + i of the whole record: byte 7 is page[1].
    uint8_t page[10]; // bytes 6-15
};
static_assert(sizeof(ModePage) == 16);

// 14-byte reply of GET DATA BUFFER STATUS.
struct BufferStatus {
    uint8_t bytes[14];
};
static_assert(sizeof(BufferStatus) == 14);

// Looks at bit 0 of byte 3 alone and ignores the other bits: 0x81 gives true, 0x80 false.
inline bool BufferStatusEndMark(const BufferStatus& s) {
    return (s.bytes[3] & 0x01) != 0;
}
// Puts the big-endian count together byte by byte, so the result does not depend on the host's
// byte order: bytes 0x01 0x2C give 300.
inline uint16_t BufferStatusLinesReady(const BufferStatus& s) {
    return static_cast<uint16_t>((s.bytes[10] << 8) | s.bytes[11]);
}

// The command record handed to the SCSI pass-through for every command.
// Its layout is the still-image pass-through record; 44 bytes with 4-byte
// pointers.
constexpr uint32_t kSrbFlagsNoData = 0x00;
// Directions are seen from the host: data in is read from the device, data out is written to it.
constexpr uint32_t kSrbFlagsDataIn = 0x40;
constexpr uint32_t kSrbFlagsDataOut = 0x80;

// SRB status codes (low 6 bits of the SRB status byte).
constexpr uint8_t kSrbStatusSuccess = 0x01;
// Mask the status byte with 0x3F before comparing, since its top two bits are flags: 0x84 & 0x3F
// is 0x04, this error code.
constexpr uint8_t kSrbStatusError = 0x04;
constexpr uint8_t kSrbStatusDataOverrun = 0x12;

// Has no reserved bytes behind its pointers to absorb wider ones, so unlike the request blocks it
// grows: 36 + 2 * 4 = 44 bytes with 4-byte pointers, 36 + 2 * 8 = 52 with 8-byte ones. The status
// byte and sense data come back through the two pointers, so their targets must outlive the
// command.
struct ScsiScanCmd {
    uint32_t Reserved1;
    uint32_t Size;
    uint32_t SrbFlags;
    uint8_t CdbLength;
    uint8_t SenseLength;
    uint8_t Reserved2;
    uint8_t Reserved3;
    uint32_t TransferLength;
    uint8_t Cdb[16];
    uint8_t* pSrbStatus;
    uint8_t* pSenseBuffer;
};
// Equals sizeof(ScsiScanCmd) on builds with 4-byte pointers only.
constexpr uint32_t kScsiScanCmdSize = 44;

// Every request block starts with this header, so function, mask and status can be reached before
// it is known which block follows.
struct RequestHeader {
    uint16_t function;
    uint8_t mask;
    uint8_t reserved3;
    int32_t status;
    uint32_t reserved8;
};
static_assert(sizeof(RequestHeader) == 12);

struct ResetRequest {
    RequestHeader head;
    uint8_t diagnostic;
    uint8_t reserved13[7];
};
static_assert(sizeof(ResetRequest) == 20);

// Must stay 4 bytes: four entries from offset 59 end at 75, where reserved75 starts.
struct TableEntry {
    uint16_t a;
    uint8_t b;
    uint8_t c;
};

struct GetRequest {
    RequestHeader head;
    uint16_t infoVersion;       // 12
    char infoDate[6];           // 14
    uint16_t infoModel;         // 20
    uint8_t infoFlags[4];       // 22
    // This and the next two arrays have the widths of the INQUIRY fields. A full one has no room
    // for a terminating null, so read them by length and not as C strings.
    char infoVendor[8];         // 26
    char infoProduct[16];       // 34
    char infoRevision[4];       // 50
    uint32_t reserved54;        // 54
    uint8_t tableHead;          // 58
    TableEntry tableEntries[4]; // 59
    uint8_t reserved75[12];     // 75
    // With 8-byte pointers the reserved array behind it shrinks to nothing and the pointer ends
    // right at bit08Buffer: 87 + 8 = 95, the same as 87 + 4 + 4. The offset is odd, so access it
    // through the packed struct and not through a pointer to the member.
    uint8_t* bit04Buffer;       // 87
    uint8_t reserved91[4 - QV70_PTR_SPILL];
    uint8_t* bit08Buffer; // 95
    uint8_t reserved99[4 - QV70_PTR_SPILL];
    uint8_t* bit10Buffer; // 103
    // Keeps pageByte6 at 117 on both pointer sizes: 103 + 4 + 10 or 103 + 8 + 6.
    uint8_t reserved107[10 - QV70_PTR_SPILL];
    uint8_t pageByte6;       // 117
    uint8_t pageByte7;       // 118
    uint8_t reserved119[14]; // 119
    uint8_t readType;        // 133
    uint8_t* readBuffer;     // 134
    uint8_t reserved138[4 - QV70_PTR_SPILL];
    uint8_t buttonPressed;  // 142
    uint8_t reserved143[4]; // 143
};
static_assert(sizeof(GetRequest) == 147);

struct SetRequest {
    RequestHeader head;
    uint8_t reserved12[8]; // 12
    uint8_t reserved20;    // 20
    uint8_t* window;       // 21
    // Keeps halftone at 39: 21 + 4 + 14 or 21 + 8 + 10.
    uint8_t reserved25[14 - QV70_PTR_SPILL];
    uint8_t* halftone; // 39
    uint8_t reserved43[4 - QV70_PTR_SPILL];
    uint8_t* gamma; // 47
    uint8_t reserved51[10 - QV70_PTR_SPILL];
    uint8_t sourceMode;     // 61
    uint8_t reserved62[15]; // 62
    uint8_t reserved77[2];  // 77
    uint8_t* bit20Buffer;   // 79
    uint8_t reserved83[4 - QV70_PTR_SPILL];
    uint8_t optionMode;     // 87
    uint8_t reserved88[15]; // 88
};
static_assert(sizeof(SetRequest) == 103);

struct StartRequest {
    RequestHeader head;
};
static_assert(sizeof(StartRequest) == 12);

struct AbortRequest {
    RequestHeader head;
    uint8_t abortCode; // 12
};
static_assert(sizeof(AbortRequest) == 13);

struct ReadRequest {
    RequestHeader head;
    uint16_t lines;        // 12
    uint32_t bytes;        // 14
    uint8_t reserved18[2]; // 18
    uint8_t* buffer;       // 20
    // Pads the block to 34 bytes on both pointer sizes: 20 + 4 + 10 or 20 + 8 + 6.
    uint8_t reserved24[10 - QV70_PTR_SPILL];
};
static_assert(sizeof(ReadRequest) == 34);

// 77 bytes: a 10-byte host header, then the 67-byte SET WINDOW parameter list.
struct WindowBuffer {
    // Not zero makes Convert_window round the row up to a multiple of 4 bytes: 319 becomes 320.
    uint8_t padRows;            // 0
    uint8_t reserved1;          // 1
    // Convert_window fills this and the next three fields in host order. For composition 5 rows
    // counts one row per component, so 1000 lines give 3000.
    uint16_t rows;              // 2
    uint16_t pixelsPerRow;      // 4
    uint16_t paddedBytesPerRow; // 6
    uint16_t bytesPerRow;       // 8
    uint8_t reserved10[6];      // 10
    // Convert_window does not swap this field, so it has to be stored big-endian from the start.
    uint16_t descriptorLength;  // 16, big-endian
    uint8_t windowId;           // 18
    uint8_t reserved19;         // 19
    // From here to areaLength the caller supplies host order, with the geometry in thousandths of
    // an inch. Convert_window turns that into big-endian pixels in place, so it must run just once
    // per window: a second run would take the swapped values as input.
    uint16_t resolutionX;       // 20
    uint16_t resolutionY;       // 22
    uint32_t upperLeftX;        // 24
    uint32_t upperLeftY;        // 28
    // Leaves Convert_window as the padded row width, not the plain pixel count. At 300 dpi, 8500
    // thousandths are 2550 pixels; with composition 0 and padRows set that is 319 bytes, padded to
    // 320, and 2560 is stored.
    uint32_t areaWidth;         // 32
    // Stays the line count for composition 5 too; only rows is tripled.
    uint32_t areaLength;        // 36
    uint8_t brightness;         // 40
    uint8_t threshold;          // 41
    uint8_t contrast;           // 42
    // Decides the row size: 0 and 1 pack eight pixels into a byte, 2 and 5 take a byte per pixel.
    // Convert_window refuses other values.
    uint8_t composition;        // 43
    uint8_t bitsPerPixel;       // 44
    uint16_t halftonePattern;   // 45
    uint8_t rifPadding;         // 47
    uint16_t bitOrdering;       // 48
    uint8_t compression;        // 50
    uint8_t compressionArg;     // 51
    uint8_t reserved52[6];      // 52
    uint8_t vendor[19];         // 58
};
static_assert(sizeof(WindowBuffer) == 77);
// The parameter list starts behind the host header, and 10 + 67 is the whole 77-byte buffer.
constexpr uint32_t kWindowListOffset = 10;
constexpr uint32_t kWindowListLength = 67;

struct HalftoneBuffer {
    uint8_t typeCode;
    uint8_t patternInfo;
    uint8_t reserved2[6];
    uint8_t pattern[256];
};
static_assert(sizeof(HalftoneBuffer) == 264);

struct GammaBuffer {
    uint8_t typeCode;
    uint8_t tableInfo;
    uint8_t reserved2[6];
    uint8_t table[4096];
};
static_assert(sizeof(GammaBuffer) == 4104);

#pragma pack(pop)

// Documented offsets; the pointer members are at their documented offset on
// every build, the fields after them too.
static_assert(offsetof(RequestHeader, mask) == 2);
static_assert(offsetof(RequestHeader, status) == 4);
static_assert(offsetof(ResetRequest, diagnostic) == 12);
static_assert(offsetof(GetRequest, infoVersion) == 12);
static_assert(offsetof(GetRequest, infoDate) == 14);
static_assert(offsetof(GetRequest, infoModel) == 20);
static_assert(offsetof(GetRequest, infoFlags) == 22);
static_assert(offsetof(GetRequest, infoVendor) == 26);
static_assert(offsetof(GetRequest, infoProduct) == 34);
static_assert(offsetof(GetRequest, infoRevision) == 50);
static_assert(offsetof(GetRequest, reserved54) == 54);
static_assert(offsetof(GetRequest, tableHead) == 58);
static_assert(offsetof(GetRequest, tableEntries) == 59);
static_assert(offsetof(GetRequest, reserved75) == 75);
static_assert(offsetof(GetRequest, bit04Buffer) == 87);
// Offsets behind a pointer hold only if the spill was taken off the array in between; without it
// an 8-byte build would put this member at 87 + 8 + 4 = 99.
static_assert(offsetof(GetRequest, bit08Buffer) == 95);
static_assert(offsetof(GetRequest, bit10Buffer) == 103);
static_assert(offsetof(GetRequest, pageByte6) == 117);
static_assert(offsetof(GetRequest, pageByte7) == 118);
static_assert(offsetof(GetRequest, reserved119) == 119);
static_assert(offsetof(GetRequest, readType) == 133);
static_assert(offsetof(GetRequest, readBuffer) == 134);
static_assert(offsetof(GetRequest, buttonPressed) == 142);
static_assert(offsetof(GetRequest, reserved143) == 143);
static_assert(offsetof(SetRequest, reserved20) == 20);
static_assert(offsetof(SetRequest, window) == 21);
static_assert(offsetof(SetRequest, halftone) == 39);
static_assert(offsetof(SetRequest, gamma) == 47);
static_assert(offsetof(SetRequest, sourceMode) == 61);
static_assert(offsetof(SetRequest, reserved62) == 62);
static_assert(offsetof(SetRequest, bit20Buffer) == 79);
static_assert(offsetof(SetRequest, optionMode) == 87);
static_assert(offsetof(SetRequest, reserved88) == 88);
static_assert(offsetof(AbortRequest, abortCode) == 12);
static_assert(offsetof(ReadRequest, lines) == 12);
static_assert(offsetof(ReadRequest, bytes) == 14);
static_assert(offsetof(ReadRequest, buffer) == 20);
static_assert(offsetof(WindowBuffer, rows) == 2);
static_assert(offsetof(WindowBuffer, pixelsPerRow) == 4);
static_assert(offsetof(WindowBuffer, paddedBytesPerRow) == 6);
static_assert(offsetof(WindowBuffer, bytesPerRow) == 8);
static_assert(offsetof(WindowBuffer, descriptorLength) == 16);
static_assert(offsetof(WindowBuffer, windowId) == 18);
static_assert(offsetof(WindowBuffer, resolutionX) == 20);
static_assert(offsetof(WindowBuffer, resolutionY) == 22);
static_assert(offsetof(WindowBuffer, upperLeftX) == 24);
static_assert(offsetof(WindowBuffer, upperLeftY) == 28);
static_assert(offsetof(WindowBuffer, areaWidth) == 32);
static_assert(offsetof(WindowBuffer, areaLength) == 36);
static_assert(offsetof(WindowBuffer, brightness) == 40);
static_assert(offsetof(WindowBuffer, threshold) == 41);
static_assert(offsetof(WindowBuffer, contrast) == 42);
static_assert(offsetof(WindowBuffer, composition) == 43);
static_assert(offsetof(WindowBuffer, bitsPerPixel) == 44);
static_assert(offsetof(WindowBuffer, halftonePattern) == 45);
static_assert(offsetof(WindowBuffer, rifPadding) == 47);
static_assert(offsetof(WindowBuffer, bitOrdering) == 48);
static_assert(offsetof(WindowBuffer, compression) == 50);
static_assert(offsetof(WindowBuffer, compressionArg) == 51);
static_assert(offsetof(WindowBuffer, vendor) == 58);
static_assert(offsetof(HalftoneBuffer, pattern) == 8);
static_assert(offsetof(GammaBuffer, table) == 8);
static_assert(offsetof(ScsiScanCmd, TransferLength) == 16);
static_assert(offsetof(ScsiScanCmd, Cdb) == 20);
static_assert(offsetof(ScsiScanCmd, pSrbStatus) == 36);
// The one pointer here whose offset depends on the build: 40 or 44.
static_assert(offsetof(ScsiScanCmd, pSenseBuffer) == 36 + sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(ScsiScanCmd) == kScsiScanCmdSize);
