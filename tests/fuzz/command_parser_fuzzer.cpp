// A hostile host: raw command records to the virtual scanner, any CDB, any
// direction, any transfer length, any data-out bytes. Replies must stay
// within the caller's buffer and the sense must be fixed-format.
//
// Input: a preset byte, then commands: length byte (6, 10 or 16 and a bit
// for a foreign length), 16 CDB bytes, direction byte, transfer length (3
// bytes), room byte (the buffer the host gives, relative to the length),
// then for data-out the bytes (up to 4096 from the input, the rest zero).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "qv70_virtual.h"

namespace {

constexpr const char* kPresets[] = {"qx77p", "mk4810", "rv95", "rv8"};
constexpr uint32_t kMostTransfer = 1u << 20;
constexpr uint8_t kGuard = 0xC7;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PlatformUseVirtualClock(1000, 10);
    VirtualInstallProvider();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    VirtualScanner* scanner = VirtualCreate(kPresets[in.Pick(4)]);
    VirtualAttach(0, scanner);
    char name[] = "\\\\.\\Scanner0";
    const PlatformDevice device = PlatformOpenDevice(name);
    if (device == kInvalidDevice) std::abort();
    std::vector<uint8_t> buffer;
    for (int n = 0; n < 64 && !in.Empty(); ++n) {
        ScsiScanCmd cmd{};
        uint8_t srb = 0;
        uint8_t sense[kSenseLength] = {};
        const uint8_t lengthByte = in.Byte();
        static const uint8_t kLengths[] = {6, 10, 16, 12};
        cmd.CdbLength = (lengthByte & 0x80) ? lengthByte & 0x1F : kLengths[lengthByte % 4];
        in.Fill(cmd.Cdb, sizeof cmd.Cdb);
        static const uint32_t kFlags[] = {kSrbFlagsNoData, kSrbFlagsDataIn, kSrbFlagsDataOut,
                                          kSrbFlagsDataIn | kSrbFlagsDataOut};
        cmd.SrbFlags = kFlags[in.Pick(4)];
        uint32_t length = in.U16();
        length |= static_cast<uint32_t>(in.Byte()) << 16;
        if (in.Pick(2))
            length = cmd.Cdb[0] < 0x20 ? cmd.Cdb[4] : // the CDB's own length field
                         (cmd.Cdb[6] << 16 | cmd.Cdb[7] << 8 | cmd.Cdb[8]);
        length = std::min(length, kMostTransfer);
        cmd.TransferLength = length;
        cmd.Size = kScsiScanCmdSize;
        cmd.SenseLength = kSenseLength;
        cmd.pSrbStatus = &srb;
        cmd.pSenseBuffer = sense;
        // The host's buffer may be shorter than the record says.
        const uint8_t roomByte = in.Byte();
        uint32_t room = length;
        if (roomByte & 0x80) room = length - std::min<uint32_t>(length, roomByte & 0x7F);
        buffer.assign(static_cast<size_t>(room) + 16, kGuard);
        if (cmd.SrbFlags == kSrbFlagsDataOut)
            in.Fill(buffer.data(), std::min<uint32_t>(room, 4096));
        const bool noBuffer = room == 0 && in.Pick(2);
        PlatformSendCommand(device, &cmd, noBuffer ? nullptr : buffer.data(), room);
        for (size_t i = room; i < buffer.size(); ++i)
            if (buffer[i] != kGuard) std::abort(); // written past the host's buffer
        if (srb == kSrbStatusError && (sense[0] & 0x7F) != 0x70) std::abort();
        // Now and then time passes between commands, so a scan makes lines.
        if (in.Pick(4) == 0) PlatformAdvanceClock(in.Byte() * 50u);
    }
    PlatformCloseDevice(device);
    VirtualAttach(0, nullptr);
    VirtualDestroy(scanner);
    return 0;
}
