// A virtual scanner opened through the platform layer and driven with raw
// command records, as a host would drive a real one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "qv70_virtual.h"
#include "request_blocks.h"
#include "window_conversion.h"

// The outcome of one command. A short transfer ends with an overrun status, which is neither
// good() nor check(), so tests for it compare srb directly.
struct Reply {
    bool sent = false;
    uint8_t srb = 0;
    uint8_t sense[kSenseLength] = {};
    // The whole buffer, not just what was moved: bytes the device did not write are still 0xEE.
    // Empty after a data-out command.
    std::vector<uint8_t> data;
    uint8_t key() const { return sense[2] & 0x0F; }
    uint8_t asc() const { return sense[12]; }
    bool good() const { return sent && srb == kSrbStatusSuccess; }
    bool check() const { return sent && srb == kSrbStatusError; }
};

// A window described the way the scan module fills it, in thousandths of an
// inch, converted to pixels by the command module's own Convert_window.
struct HostWindow {
    // Tests also fill this struct by position, as in {300, 300, 0, 0, 1000, 100, 2}, so the member
    // order must stay.
    uint16_t resX = 100, resY = 100;
    uint32_t left = 0, top = 0, width = 8500, length = 11000;
    uint8_t composition = 2; // 0 lineart, 1 halftone, 2 gray, 5 colour
    uint8_t threshold = 0;
    bool invert = false;
    uint16_t halftonePattern = 0;
    // The default 2 makes a gray scan follow document channel 1, since VirtualDocumentSample()
    // counts channels from 0.
    uint8_t grayChannel = 2;
    bool deviceAligns = false;
    bool padRows = true; // the scan module pads every mode but colour
    uint8_t contrast = 128;
};

// The window after conversion: the exact bytes for SET WINDOW, the row sizes the host computed,
// and the area decoded from those bytes.
struct ConvertedWindow {
    uint8_t list[kWindowListLength];
    uint32_t rows, pixelsPerRow, bytesPerRow, paddedBytesPerRow;
    uint32_t upperLeftX, upperLeftY, areaWidth, areaLength; // as sent, in pixels
};

// Big-endian: 00 00 03 54 is 852.
inline uint32_t SentValue32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline ConvertedWindow ConvertWindow(const HostWindow& h) {
    WindowBuffer w{};
    // Colour is never padded, even if padRows is left at its default of true.
    w.padRows = h.padRows && h.composition != 5;
    w.windowId = 1;
    w.resolutionX = h.resX;
    w.resolutionY = h.resY;
    w.upperLeftX = h.left;
    w.upperLeftY = h.top;
    w.areaWidth = h.width;
    w.areaLength = h.length;
    w.brightness = 128;
    w.threshold = h.threshold;
    w.contrast = h.contrast;
    w.composition = h.composition;
    // Lineart and halftone use one bit; every other composition, colour included, uses 8.
    w.bitsPerPixel = h.composition <= 1 ? 1 : 8;
    w.halftonePattern = h.halftonePattern;
    w.rifPadding = h.invert ? 0x80 : 0;
    w.vendor[0] = h.grayChannel;
    w.vendor[15] = h.deviceAligns ? 0x80 : 0;
    ConvertedWindow c{};
    // Converts w in place, so everything below must be read after this call.
    if (!Convert_window(&w)) {
        // A function returning a value cannot use ASSERT, so the test is marked failed and goes on
        // with an all-zero window.
        ADD_FAILURE() << "window refused by Convert_window";
        return c;
    }
    std::memcpy(c.list, reinterpret_cast<const uint8_t*>(&w) + kWindowListOffset,
                kWindowListLength);
    c.rows = w.rows;
    c.pixelsPerRow = w.pixelsPerRow;
    c.bytesPerRow = w.bytesPerRow;
    c.paddedBytesPerRow = w.paddedBytesPerRow;
    // Decoded from the list rather than from the members, so these are the values the device sees.
    // A gray width of 850 pixels arrives as 852.
    c.upperLeftX = SentValue32(c.list + 14);
    c.upperLeftY = SentValue32(c.list + 18);
    c.areaWidth = SentValue32(c.list + 22);
    c.areaLength = SentValue32(c.list + 26);
    return c;
}

class VirtualDeviceTest : public ::testing::Test {
  protected:
    // Owned by the fixture between Open() and Close(); both members may be unset at any time in
    // between.
    VirtualScanner* scanner = nullptr;
    PlatformDevice device = kInvalidDevice;

    void SetUp() override { PlatformUseVirtualClock(1000, 0); }

    // Also runs when a fatal failure cut SetUp() short, so Close() has to cope with a half-opened
    // device. The clock is restored last because it was replaced first.
    void TearDown() override {
        Close();
        VirtualRemoveProvider();
        PlatformUseRealClock();
    }

    // Closes any earlier device, so a test may call this again with another preset. An ASSERT here
    // only leaves this function; the calling test carries on.
    void Open(const char* preset, int digit = 0) {
        Close();
        scanner = VirtualCreate(preset);
        ASSERT_NE(scanner, nullptr) << preset;
        VirtualAttach(digit, scanner);
        VirtualInstallProvider();
        char name[] = "\\\\.\\Scanner0";
        // sizeof counts the terminating null, so the last character of the name is at size - 2.
        // Only digits 0 to 9 fit.
        name[sizeof(name) - 2] = static_cast<char>('0' + digit);
        device = PlatformOpenDevice(name);
        ASSERT_NE(device, kInvalidDevice);
    }

    void Close() {
        if (device != kInvalidDevice) PlatformCloseDevice(device);
        device = kInvalidDevice;
        if (scanner) {
            // The slot number is not remembered, so every slot is cleared. This comes before the
            // destroy, so that no slot is left pointing at a dead scanner.
            for (int i = 0; i < kCandidateCount; ++i)
                VirtualAttach(i, nullptr);
            VirtualDestroy(scanner);
        }
        scanner = nullptr;
    }

    // One raw command. For data-in, room bytes of buffer (default: the
    // transfer length) pre-set to 0xEE.
    Reply Command(std::initializer_list<uint8_t> cdb, uint8_t cdbLength, uint32_t flags,
                  uint32_t transferLength, const std::vector<uint8_t>& out = {},
                  int64_t room = -1) {
        ScsiScanCmd cmd{};
        Reply r;
        cmd.Size = kScsiScanCmdSize;
        cmd.SrbFlags = flags;
        cmd.CdbLength = cdbLength;
        cmd.SenseLength = kSenseLength;
        cmd.TransferLength = transferLength;
        size_t i = 0;
        // The list must fit in Cdb. Bytes it leaves out stay zero, and cdbLength is not derived
        // from it, which lets tests send a wrong length.
        for (uint8_t b : cdb)
            cmd.Cdb[i++] = b;
        cmd.pSrbStatus = &r.srb;
        cmd.pSenseBuffer = r.sense;
        std::vector<uint8_t> buffer;
        if (flags == kSrbFlagsDataOut)
            buffer = out;
        else
            buffer.assign(room < 0 ? transferLength : size_t(room), 0xEE);
        // The buffer size and TransferLength are passed separately and may differ. An empty buffer
        // goes as null.
        r.sent = PlatformSendCommand(device, &cmd, buffer.empty() ? nullptr : buffer.data(),
                                     static_cast<uint32_t>(buffer.size()));
        if (flags != kSrbFlagsDataOut) r.data = buffer;
        return r;
    }

    // B2, B1 and B0 split a 24-bit length, high byte first: 15300 becomes 00 3B C4.
    static uint8_t B2(uint32_t v) { return uint8_t(v >> 16); }
    static uint8_t B1(uint32_t v) { return uint8_t(v >> 8); }
    static uint8_t B0(uint32_t v) { return uint8_t(v); }

    Reply TestUnitReady() { return Command({0x00, 0, 0, 0, 0, 0}, 6, kSrbFlagsNoData, 0); }
    Reply Inquiry() { return Command({0x12, 0, 0, 0, 0x60, 0}, 6, kSrbFlagsDataIn, 96); }
    Reply RequestSense() { return Command({0x03, 0, 0, 0, 0x17, 0}, 6, kSrbFlagsDataIn, 23); }
    Reply ModeSense() { return Command({0x1A, 0, 0, 0, 0x10, 0}, 6, kSrbFlagsDataIn, 16); }
    // byte6 is the source, option or abort code, and 0x88 in byte8 resets the button. Without 0x10
    // in byte 5 the device refuses the page.
    Reply ModeSelect(uint8_t byte6, uint8_t byte8 = 0) {
        std::vector<uint8_t> page(16, 0);
        page[5] = 0x10;
        page[6] = byte6;
        page[8] = byte8;
        return Command({0x15, 0, 0, 0, 0x10, 0}, 6, kSrbFlagsDataOut, 16, page);
    }
    Reply SetWindow(const ConvertedWindow& w) {
        std::vector<uint8_t> list(w.list, w.list + kWindowListLength);
        // 0x43 is 67, the list length. The CDB and the transfer length must both carry it.
        return Command({0x24, 0, 0, 0, 0, 0, 0, 0, 0x43, 0}, 10, kSrbFlagsDataOut, 67, list);
    }
    // The single data byte is window 1, the windowId that ConvertWindow() sets.
    Reply Scan() { return Command({0x1B, 0, 0, 0, 0x01, 0}, 6, kSrbFlagsDataOut, 1, {0x01}); }
    Reply BufferStatus() {
        return Command({0x34, 0, 0, 0, 0, 0, 0, 0, 0x0E, 0}, 10, kSrbFlagsDataIn, 14);
    }
    Reply Read(uint8_t type, uint32_t length) {
        return Command({0x28, 0, type, 0, 0, 0, B2(length), B1(length), B0(length), 0}, 10,
                       kSrbFlagsDataIn, length);
    }
    // The buffer must not be empty: its first byte supplies the data type in the CDB.
    Reply Send(const std::vector<uint8_t>& buffer) {
        uint32_t n = static_cast<uint32_t>(buffer.size());
        return Command({0x2A, 0, buffer[0], 0, 0, 0, B2(n), B1(n), B0(n), 0}, 10, kSrbFlagsDataOut,
                       n, buffer);
    }

    static bool EndMark(const Reply& r) { return (r.data[3] & 1) != 0; }
    // Big-endian in bytes 10 and 11: 04 4C is 1100 lines. Like EndMark(), it needs a full
    // BufferStatus() reply.
    static uint32_t LinesReady(const Reply& r) { return (uint32_t(r.data[10]) << 8) | r.data[11]; }

    // SET WINDOW and SCAN, asserting both succeed.
    ConvertedWindow StartScan(const HostWindow& host) {
        ConvertedWindow w = ConvertWindow(host);
        Reply set = SetWindow(w);
        EXPECT_TRUE(set.good()) << "sense key " << int(set.key()) << " asc " << int(set.asc());
        Reply scan = Scan();
        EXPECT_TRUE(scan.good()) << "sense key " << int(scan.key()) << " asc " << int(scan.asc());
        return w;
    }

    // Reads every line of the image, lines per READ at most.
    std::vector<uint8_t> ReadImage(uint32_t lineBytes, uint32_t perRead = 16) {
        std::vector<uint8_t> image;
        // Bounds the polling when neither lines nor the end mark ever come, as after an abort.
        for (int guard = 0; guard < 100000; ++guard) {
            Reply st = BufferStatus();
            uint32_t ready = LinesReady(st);
            if (ready == 0) {
                // The mark counts only once no lines are left: it is already set while finished
                // lines still wait to be read.
                if (EndMark(st)) break;
                continue;
            }
            // Asking for more than is ready would end in an overrun and fail the check below. With
            // 1100 lines and 16 per READ, the last one takes 12.
            uint32_t n = std::min(ready, perRead);
            Reply rd = Read(0, n * lineBytes);
            EXPECT_TRUE(rd.good());
            image.insert(image.end(), rd.data.begin(), rd.data.end());
        }
        return image;
    }

    // What the sensor makes of a document value under the flat default white.
    static uint8_t FlatRaw(uint32_t doc) { return static_cast<uint8_t>((doc * 252 + 127) / 255); }

    // The document averaged over one pixel of resX x resY at bed pixel (x, y),
    // seen through the flat sensor (white 252, dark 0). At 1200 dpi along the
    // page each 600-dpi line is seen twice.
    uint8_t Expected(int channel, uint32_t x, uint32_t y, uint32_t resX, uint32_t resY) {
        // One output pixel covers rx by ry cells of the 600-dpi document, 6 by 6 at 100 dpi. resX
        // should divide 600 and must not exceed it, or rx would be 0.
        uint32_t rx = 600 / resX, ry = resY > 600 ? 1 : 600 / resY, sum = 0;
        uint32_t line0 = resY > 600 ? y / 2 : y * ry;
        for (uint32_t j = 0; j < ry; ++j)
            for (uint32_t i = 0; i < rx; ++i)
                sum += VirtualDocumentSample(scanner, channel, int(x * rx + i), int(line0 + j));
        // Averaging and the sensor's 252/255 share one division, so rounding happens only once.
        // For 36 white cells, sum and scale are both 9180 and the result is 252.
        uint32_t scale = rx * ry * 255;
        return static_cast<uint8_t>((sum * 252 + scale / 2) / scale);
    }
};
