// INQUIRY data and REQUEST SENSE.
#include <algorithm>
#include <cstring>

#include "virtual_internal.h"

VirtualOutcome HandleInquiry(VirtualScanner* s, uint32_t allocation) {
    uint8_t data[kInquiryLength] = {};
    data[0] = 0x06; // processor-class scanner device, connected
    data[2] = 0x02; // SCSI-2
    data[3] = 0x02; // response data format
    data[4] = kInquiryLength - 5;
    memcpy(data + 8, s->vendor, 8);
    memcpy(data + 16, s->product, 16);
    memcpy(data + 32, s->revision, 4);
    // Vendor data: optical and highest vertical resolution, bed in
    // 1/1000 inch, big-endian.
    WriteBig16(data + 36, kOpticalDpi);
    WriteBig16(data + 38, s->maxYResolution);
    WriteBig32(data + 40, static_cast<uint32_t>(s->bedWidth));
    WriteBig32(data + 44, static_cast<uint32_t>(s->bedLength));
    uint32_t n = std::min<uint32_t>(allocation, kInquiryLength);
    PutReply(s, data, n);
    return OutcomeGood(n);
}

VirtualOutcome HandleRequestSense(VirtualScanner* s, uint32_t allocation) {
    uint32_t n = std::min<uint32_t>(allocation, kSenseLength);
    PutReply(s, s->pendingSense, n);
    BuildSense(s->pendingSense, kSenseNoSense, 0, 0);
    return OutcomeGood(n);
}
