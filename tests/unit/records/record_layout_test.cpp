// Layout of every interface record on this build. Request blocks keep their
// documented offsets and sizes on every build (pointers spill into the
// reserved bytes after them); the front end's records move by the extra
// pointer width of every pointer before a field.
#include <gtest/gtest.h>

#include <cstddef>

#include "qv70_32.h"
#include "request_blocks.h"

namespace {

// One expected field position. The documented offset assumes 4-byte pointers; the pointer count
// says how often the extra pointer width has to be added to it.
struct FieldCase {
    const char* field;
    size_t actual;
    size_t documented;     // with 4-byte pointers
    size_t pointersBefore; // pointers of the record that precede the field
};

// Builds the label and the measured offset from the same two names, so a failure message cannot
// name a different field from the one measured.
#define FIELD(record, member, documented, pointers)                                                \
    FieldCase {                                                                                    \
#record "." #member, offsetof(record, member), documented, pointers                        \
    }

// Extra bytes of each pointer over the documented 4: 0 in a 32-bit build, 4 in a 64-bit one.
constexpr size_t kSpill = sizeof(void*) - 4;

// With 8-byte pointers, ScanParam.xResolution is documented at 64 with 4 pointers before it, so it
// must lie at 64 + 4 * 4 = 80. With 4-byte pointers the sum is the documented offset itself.
void ExpectLayout(const FieldCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const FieldCase& c = cases[i];
        EXPECT_EQ(c.actual, c.documented + c.pointersBefore * kSpill) << c.field;
    }
}

// Every pointer count here is 0, even for fields that follow a pointer, because these offsets must
// not move between builds. Several pointers sit at odd offsets, such as window at 21, so the
// records have to stay packed; natural alignment would shift them.
TEST(RecordLayout, RequestBlocksKeepTheirDocumentedOffsets) {
    const FieldCase cases[] = {
        FIELD(RequestHeader, function, 0, 0),     FIELD(RequestHeader, mask, 2, 0),
        FIELD(RequestHeader, reserved3, 3, 0),    FIELD(RequestHeader, status, 4, 0),
        FIELD(RequestHeader, reserved8, 8, 0),    FIELD(ResetRequest, diagnostic, 12, 0),
        FIELD(ResetRequest, reserved13, 13, 0),   FIELD(GetRequest, infoVersion, 12, 0),
        FIELD(GetRequest, infoDate, 14, 0),       FIELD(GetRequest, infoModel, 20, 0),
        FIELD(GetRequest, infoFlags, 22, 0),      FIELD(GetRequest, infoVendor, 26, 0),
        FIELD(GetRequest, infoProduct, 34, 0),    FIELD(GetRequest, infoRevision, 50, 0),
        FIELD(GetRequest, reserved54, 54, 0),     FIELD(GetRequest, tableHead, 58, 0),
        FIELD(GetRequest, tableEntries, 59, 0),   FIELD(GetRequest, reserved75, 75, 0),
        FIELD(GetRequest, bit04Buffer, 87, 0),    FIELD(GetRequest, bit08Buffer, 95, 0),
        FIELD(GetRequest, bit10Buffer, 103, 0),   FIELD(GetRequest, pageByte6, 117, 0),
        FIELD(GetRequest, pageByte7, 118, 0),     FIELD(GetRequest, reserved119, 119, 0),
        FIELD(GetRequest, readType, 133, 0),      FIELD(GetRequest, readBuffer, 134, 0),
        FIELD(GetRequest, buttonPressed, 142, 0), FIELD(GetRequest, reserved143, 143, 0),
        FIELD(SetRequest, reserved12, 12, 0),     FIELD(SetRequest, reserved20, 20, 0),
        FIELD(SetRequest, window, 21, 0),         FIELD(SetRequest, halftone, 39, 0),
        FIELD(SetRequest, gamma, 47, 0),          FIELD(SetRequest, sourceMode, 61, 0),
        FIELD(SetRequest, reserved62, 62, 0),     FIELD(SetRequest, reserved77, 77, 0),
        FIELD(SetRequest, bit20Buffer, 79, 0),    FIELD(SetRequest, optionMode, 87, 0),
        FIELD(SetRequest, reserved88, 88, 0),     FIELD(AbortRequest, abortCode, 12, 0),
        FIELD(ReadRequest, lines, 12, 0),         FIELD(ReadRequest, bytes, 14, 0),
        FIELD(ReadRequest, reserved18, 18, 0),    FIELD(ReadRequest, buffer, 20, 0),
    };
    ExpectLayout(cases, std::size(cases));

    // The sizes cover what the offsets cannot: bytes added or lost after the last listed field,
    // and padding at the end.
    EXPECT_EQ(sizeof(RequestHeader), 12u);
    EXPECT_EQ(sizeof(ResetRequest), 20u);
    EXPECT_EQ(sizeof(GetRequest), 147u);
    EXPECT_EQ(sizeof(SetRequest), 103u);
    EXPECT_EQ(sizeof(StartRequest), 12u);
    // The 12-byte header and a single code byte, with no padding to round it up.
    EXPECT_EQ(sizeof(AbortRequest), 13u);
    // From buffer at 20 there are 14 bytes left, enough for a pointer of either width, so the size
    // is the same in both builds.
    EXPECT_EQ(sizeof(ReadRequest), 34u);
}

// A pointer's 8 bytes never reach the next named field, so zeroing or
// filling any field never tears a pointer.
TEST(RecordLayout, PointersEndBeforeTheNextField) {
    // The pairs are written by hand, so a new pointer field in a request block needs its own entry
    // here. The last pointer of ReadRequest has no named field after it and is held against the
    // end of the record.
    struct {
        const char* pointer;
        size_t offset;
        size_t next;
    } cases[] = {
        {"GetRequest.bit04Buffer", offsetof(GetRequest, bit04Buffer),
         offsetof(GetRequest, bit08Buffer)},
        {"GetRequest.bit08Buffer", offsetof(GetRequest, bit08Buffer),
         offsetof(GetRequest, bit10Buffer)},
        {"GetRequest.bit10Buffer", offsetof(GetRequest, bit10Buffer),
         offsetof(GetRequest, pageByte6)},
        {"GetRequest.readBuffer", offsetof(GetRequest, readBuffer),
         offsetof(GetRequest, buttonPressed)},
        {"SetRequest.window", offsetof(SetRequest, window), offsetof(SetRequest, halftone)},
        {"SetRequest.halftone", offsetof(SetRequest, halftone), offsetof(SetRequest, gamma)},
        {"SetRequest.gamma", offsetof(SetRequest, gamma), offsetof(SetRequest, sourceMode)},
        {"SetRequest.bit20Buffer", offsetof(SetRequest, bit20Buffer),
         offsetof(SetRequest, optionMode)},
        {"ReadRequest.buffer", offsetof(ReadRequest, buffer), sizeof(ReadRequest)},
    };
    // Some pairs have no room to spare with 8-byte pointers: bit04Buffer at 87 ends at 95, just
    // where bit08Buffer begins, and readBuffer at 134 ends at 142, where buttonPressed begins.
    // Moving the later field down by one byte would break them.
    for (const auto& c : cases)
        EXPECT_LE(c.offset + sizeof(void*), c.next) << c.pointer;
}

// ScsiScanCmd is the one record here whose fields move with the pointer width: pSenseBuffer
// follows pSrbStatus and goes from 40 to 44 with 8-byte pointers.
TEST(RecordLayout, BuffersAndDeviceRecords) {
    const FieldCase cases[] = {
        FIELD(WindowBuffer, padRows, 0, 0),
        FIELD(WindowBuffer, rows, 2, 0),
        FIELD(WindowBuffer, pixelsPerRow, 4, 0),
        FIELD(WindowBuffer, paddedBytesPerRow, 6, 0),
        FIELD(WindowBuffer, bytesPerRow, 8, 0),
        FIELD(WindowBuffer, reserved10, 10, 0),
        FIELD(WindowBuffer, descriptorLength, 16, 0),
        FIELD(WindowBuffer, windowId, 18, 0),
        FIELD(WindowBuffer, resolutionX, 20, 0),
        FIELD(WindowBuffer, resolutionY, 22, 0),
        FIELD(WindowBuffer, upperLeftX, 24, 0),
        FIELD(WindowBuffer, upperLeftY, 28, 0),
        FIELD(WindowBuffer, areaWidth, 32, 0),
        FIELD(WindowBuffer, areaLength, 36, 0),
        FIELD(WindowBuffer, brightness, 40, 0),
        FIELD(WindowBuffer, threshold, 41, 0),
        FIELD(WindowBuffer, contrast, 42, 0),
        FIELD(WindowBuffer, composition, 43, 0),
        FIELD(WindowBuffer, bitsPerPixel, 44, 0),
        FIELD(WindowBuffer, halftonePattern, 45, 0),
        FIELD(WindowBuffer, rifPadding, 47, 0),
        FIELD(WindowBuffer, bitOrdering, 48, 0),
        FIELD(WindowBuffer, compression, 50, 0),
        FIELD(WindowBuffer, compressionArg, 51, 0),
        FIELD(WindowBuffer, reserved52, 52, 0),
        FIELD(WindowBuffer, vendor, 58, 0),
        FIELD(HalftoneBuffer, typeCode, 0, 0),
        FIELD(HalftoneBuffer, patternInfo, 1, 0),
        FIELD(HalftoneBuffer, pattern, 8, 0),
        FIELD(GammaBuffer, typeCode, 0, 0),
        FIELD(GammaBuffer, tableInfo, 1, 0),
        FIELD(GammaBuffer, table, 8, 0),
        FIELD(ModePage, pageCode, 4, 0),
        FIELD(ModePage, pageLength, 5, 0),
        FIELD(ModePage, page, 6, 0),
        FIELD(ScsiScanCmd, Reserved1, 0, 0),
        FIELD(ScsiScanCmd, Size, 4, 0),
        FIELD(ScsiScanCmd, SrbFlags, 8, 0),
        FIELD(ScsiScanCmd, CdbLength, 12, 0),
        FIELD(ScsiScanCmd, SenseLength, 13, 0),
        FIELD(ScsiScanCmd, TransferLength, 16, 0),
        FIELD(ScsiScanCmd, Cdb, 20, 0),
        FIELD(ScsiScanCmd, pSrbStatus, 36, 0),
        FIELD(ScsiScanCmd, pSenseBuffer, 40, 1),
    };
    ExpectLayout(cases, std::size(cases));

    EXPECT_EQ(sizeof(WindowBuffer), 77u);
    // The window list must run exactly to the end of the record. With descriptorLength at 16, six
    // bytes into the list, the list starts at 10 and so has to be 67 bytes long to reach 77.
    EXPECT_EQ(kWindowListOffset + kWindowListLength, sizeof(WindowBuffer));
    EXPECT_EQ(offsetof(WindowBuffer, descriptorLength), 6 + kWindowListOffset);
    // The pattern starts at 8, which leaves 256 bytes for it; in the same way the gamma table has
    // 4096 of its 4104.
    EXPECT_EQ(sizeof(HalftoneBuffer), 264u);
    EXPECT_EQ(sizeof(GammaBuffer), 4104u);
    EXPECT_EQ(sizeof(ModePage), 16u);
    EXPECT_EQ(sizeof(BufferStatus), 14u);
    // Both pointers widen the record in memory, while kScsiScanCmdSize keeps the figure for 4-byte
    // pointers. The two are equal only in a 32-bit build, so the constant cannot stand in for
    // sizeof.
    EXPECT_EQ(sizeof(ScsiScanCmd), kScsiScanCmdSize + 2 * kSpill);
}

// These records do move. In ScanParam the halftone pointer and the three gamma tables each shift
// what follows, so with 8-byte pointers gammaChannel goes from 44 to 48, gammaTable2 from 56 to 64
// and limitTransfer from 108 to 124. A pointer does not count itself, only those ahead of it.
TEST(RecordLayout, FrontEndRecords) {
    const FieldCase cases[] = {
        FIELD(ScanParam, contrast, 4, 0),
        FIELD(ScanParam, brightness, 8, 0),
        FIELD(ScanParam, invert, 12, 0),
        FIELD(ScanParam, optionSelect, 20, 0),
        FIELD(ScanParam, scanMode, 24, 0),
        FIELD(ScanParam, grayChannel, 28, 0),
        FIELD(ScanParam, halftonePattern, 32, 0),
        FIELD(ScanParam, halftoneSize, 36, 0),
        FIELD(ScanParam, halftoneData, 40, 0),
        FIELD(ScanParam, gammaChannel, 44, 1),
        FIELD(ScanParam, reserved48, 48, 1),
        FIELD(ScanParam, gammaTable1, 52, 1),
        FIELD(ScanParam, gammaTable2, 56, 2),
        FIELD(ScanParam, gammaTable3, 60, 3),
        FIELD(ScanParam, xResolution, 64, 4),
        FIELD(ScanParam, yResolution, 68, 4),
        FIELD(ScanParam, left, 72, 4),
        FIELD(ScanParam, top, 76, 4),
        FIELD(ScanParam, right, 80, 4),
        FIELD(ScanParam, bottom, 84, 4),
        FIELD(ScanParam, vendorOption, 88, 4),
        FIELD(ScanParam, reserved92, 92, 4),
        FIELD(ScanParam, limitTransfer, 108, 4),
        FIELD(ScanInfo, planeRows, 0, 0),
        FIELD(ScanInfo, imageHeight, 4, 0),
        FIELD(ScanInfo, imageWidth, 8, 0),
        FIELD(ScanInfo, rowStride, 12, 0),
        FIELD(ScanInfo, rowBytes, 16, 0),
        FIELD(ScanInfo, xDpi, 20, 0),
        FIELD(ScanInfo, yDpi, 22, 0),
        FIELD(ScanStartInfo, imageHeight, 4, 0),
        FIELD(ScanStartInfo, rowBytes, 16, 0),
        FIELD(DriverCaps, modelCode, 4, 0),
        FIELD(DriverCaps, productName, 6, 0),
        FIELD(DriverCaps, maxLength, 10, 1),
        FIELD(DriverCaps, maxWidth, 14, 1),
        FIELD(DriverCaps, resCountA, 18, 1),
        FIELD(DriverCaps, resListA, 22, 1),
        FIELD(DriverCaps, resCountB, 102, 1),
        FIELD(DriverCaps, resListB, 106, 1),
        FIELD(DriverCaps, capsBits, 186, 1),
        FIELD(DriverCaps, capsLevel, 190, 1),
        FIELD(DriverCaps, capsClass, 194, 1),
        FIELD(DriverCaps, capsFlags, 198, 1),
        FIELD(DriverCaps, caller202, 202, 1),
        FIELD(DriverCaps, reserved, 210, 1),
    };
    ExpectLayout(cases, std::size(cases));

    EXPECT_EQ(sizeof(ScanParam), 112u + 4 * kSpill);
    EXPECT_EQ(sizeof(ScanInfo), 24u);
    // Four bytes shorter than ScanInfo, though imageHeight and rowBytes share their offsets in
    // both. It ends at 20, where ScanInfo goes on with xDpi.
    EXPECT_EQ(sizeof(ScanStartInfo), 20u);
    // The only pointer counted is productName at 6, which is not a multiple of 4, so this record
    // has to be packed too. With 8-byte pointers the total is 286.
    EXPECT_EQ(sizeof(DriverCaps), 282u + kSpill);
}

// Byte 10 is the high half and byte 11 the low one: 0x12 * 256 + 0x34 = 4660. Two different bytes
// are used so that a swapped order would give 0x3412 and fail.
TEST(RecordLayout, BufferStatusReadsBigEndianLineCount) {
    BufferStatus s{};
    s.bytes[3] = 0x01;
    s.bytes[10] = 0x12;
    s.bytes[11] = 0x34;
    EXPECT_TRUE(BufferStatusEndMark(s));
    EXPECT_EQ(BufferStatusLinesReady(s), 0x1234);
    // Has every bit set but the lowest, so the end mark must depend on bit 0 alone and not on the
    // byte being nonzero.
    s.bytes[3] = 0xFE;
    EXPECT_FALSE(BufferStatusEndMark(s));
}

} // namespace

// The public names of the device statuses are the command module's values.
static_assert(KOR_DEVICE_FAILED == kStatusFailed);
// Checked while compiling, so changing a value on one side alone stops the build before any test
// runs.
static_assert(KOR_DEVICE_NOT_READY == kStatusNotReady);
static_assert(KOR_DEVICE_BAD_COMMAND == kStatusBadCommand);
static_assert(KOR_DEVICE_NONE == kStatusNoScanner);
