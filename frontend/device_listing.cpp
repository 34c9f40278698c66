#include "device_listing.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frontend.h"
#include "qv70_platform.h"

namespace {

void CopyField(const uint8_t* from, size_t length, char* to) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = from[i];
        to[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    size_t end = length;
    while (end > 0 && to[end - 1] == ' ')
        --end;
    to[end] = '\0';
}

// INQUIRY through the pass-through; false when the device did not answer.
bool Inquire(PlatformDevice device, uint8_t data[kInquiryLength]) {
    uint8_t srbStatus = 0;
    uint8_t sense[kSenseLength] = {};
    ScsiScanCmd cmd{};
    cmd.Size = kScsiScanCmdSize;
    cmd.SrbFlags = kSrbFlagsDataIn;
    cmd.CdbLength = 6;
    cmd.SenseLength = kSenseLength;
    cmd.TransferLength = kInquiryLength;
    cmd.Cdb[0] = kOpInquiry;
    cmd.Cdb[4] = kInquiryLength;
    cmd.pSrbStatus = &srbStatus;
    cmd.pSenseBuffer = sense;
    std::memset(data, 0, kInquiryLength);
    if (!PlatformSendCommand(device, &cmd, data, kInquiryLength)) return false;
    uint8_t code = srbStatus & 0x3F;
    return code == kSrbStatusSuccess || code == kSrbStatusDataOverrun;
}

} // namespace

void ParseInquiry(const uint8_t* data, DeviceIdentity* identity) {
    CopyField(data + 8, 8, identity->vendor);
    CopyField(data + 16, 16, identity->product);
    CopyField(data + 32, 4, identity->revision);
}

int ListDevices(bool showPaths, FILE* out) {
    for (int index = 0; index < kCandidateCount; ++index) {
        char name[16];
        std::snprintf(name, sizeof name, "\\\\.\\Scanner%d", index);
        char label[300];
        char path[256];
        if (showPaths && PlatformCandidatePath(index, path, sizeof path))
            std::snprintf(label, sizeof label, "Scanner%d (%s)", index, path);
        else
            std::snprintf(label, sizeof label, "Scanner%d", index);
        PlatformDevice device = PlatformOpenDevice(name);
        if (device == kInvalidDevice || device == 0) {
            // A node that is there but closed to this user is no absent device.
            if (showPaths && PlatformCandidatePath(index, path, sizeof path) &&
                access(path, F_OK) == 0 && access(path, R_OK | W_OK) != 0)
                std::fprintf(out, "%s: cannot open: %s\n", label, std::strerror(errno));
            else
                std::fprintf(out, "%s: no device\n", label);
            continue;
        }
        uint8_t data[kInquiryLength];
        if (Inquire(device, data)) {
            DeviceIdentity identity;
            ParseInquiry(data, &identity);
            std::fprintf(out, "%s: vendor \"%s\" product \"%s\" revision \"%s\"\n", label,
                         identity.vendor, identity.product, identity.revision);
        } else {
            std::fprintf(out, "%s: a device that does not answer INQUIRY\n", label);
        }
        PlatformCloseDevice(device);
    }
    return kExitOk;
}
