// Describing a candidate device for a device list: open it, ask INQUIRY
// through the pass-through, and judge it by the driver's model table.
#include <cstdio>
#include <cstring>

#include "model_identification.h"
#include "qv70_platform.h"

namespace {

// Builds one device-list entry by opening the candidate under its scanner name, sending a single
// INQUIRY and cutting the identity text out of the reply. The entry fills in stages: present once
// the device opens, answered once INQUIRY succeeds, supported once the model table knows it. A
// failure part way leaves the later fields at their cleared values.
void CopyField(const uint8_t* from, size_t length, char* to) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = from[i];
        to[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    // The buffer must hold length + 1 bytes; a field of blanks trims to end 0 and becomes an empty
    // string.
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
    // The low six bits carry the status code, the upper two are flags. An overrun code still
    // counts as an answer.
    uint8_t code = srbStatus & 0x3F;
    return code == kSrbStatusSuccess || code == kSrbStatusDataOverrun;
}

} // namespace

bool PlatformDescribeCandidate(int index, CandidateDescription* d) {
    if (index < 0 || index >= kCandidateCount || !d) return false;
    *d = CandidateDescription{};
    std::snprintf(d->name, sizeof d->name, "\\\\.\\Scanner%d", index);
    // No path does not end the work: the open below goes by scanner name, and an installed
    // provider needs no path.
    if (!PlatformCandidatePath(index, d->path, sizeof d->path)) d->path[0] = '\0';
    PlatformDevice device = PlatformOpenDevice(d->name);
    // Returns true with present still false; false is kept for a bad index or a null d.
    if (device == kInvalidDevice || device == 0) return true;
    d->present = true;
    uint8_t data[kInquiryLength];
    if (Inquire(device, data)) {
        d->answered = true;
        CopyField(data + 8, 8, d->vendor);
        CopyField(data + 16, 16, d->product);
        CopyField(data + 32, 4, d->revision);
        d->modelCode = IdentifyModel(reinterpret_cast<const char*>(data + 8),
                                     reinterpret_cast<const char*>(data + 16));
        d->supported = d->modelCode != 0;
    }
    PlatformCloseDevice(device);
    return true;
}
