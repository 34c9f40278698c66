#include "discovery.h"

#include <cstring>

#include "command_state.h"
#include "model_identification.h"
#include "qv70drv.h"
#include "scsi_transport.h"

namespace {

constexpr char kDeviceName[] = "\\\\.\\Scanner0";
static_assert(sizeof(kDeviceName) == 13);

} // namespace

bool Check_os() {
    return PlatformVersionAccepted();
}

bool Open_scanner(const char* name) {
    CommandState& cs = gCommandState;
    if (cs.deviceOpen) return true;
    const PlatformDevice handle = PlatformOpenDevice(name);
    if (handle == kInvalidDevice || handle == 0) {
        cs.deviceHandle = 0;
        cs.deviceOpen = false;
        return false;
    }
    cs.deviceHandle = handle;
    cs.deviceOpen = true;
    return true;
}

void Close_scanner() {
    CommandState& cs = gCommandState;
    if (!cs.deviceOpen) return;
    if (cs.deviceHandle != 0) {
        PlatformCloseDevice(cs.deviceHandle);
        cs.deviceHandle = 0;
    }
    cs.deviceOpen = false;
}

bool Identify_scanner() {
    CommandState& cs = gCommandState;
    std::memcpy(cs.vendorId, cs.inquiry + 8, sizeof(cs.vendorId));
    std::memcpy(cs.productId, cs.inquiry + 16, sizeof(cs.productId));
    std::memcpy(cs.revisionId, cs.inquiry + 32, sizeof(cs.revisionId));

    uint32_t modelCode = IdentifyModel(cs.vendorId, cs.productId);
    if (modelCode == 0) return false;
    cs.modelCode = modelCode;
    return true;
}

int32_t QV70_CALL InitASPI() {
    CommandState& cs = gCommandState;
    if (cs.deviceOpen) return 1;
    if (!Check_os()) return 0;

    std::memcpy(cs.deviceName, kDeviceName, sizeof(kDeviceName));
    for (int n = 0; n < kCandidateCount; ++n) {
        cs.deviceName[11] = static_cast<char>('0' + n);
        if (!Open_scanner(cs.deviceName)) continue;
        if (Send_command(kOpInquiry, cs.inquiry, 0, 0) < 0) {
            // A device that cannot answer INQUIRY ends the search.
            Close_scanner();
            return 0;
        }
        if (Identify_scanner()) {
            cs.deviceReady = 1;
            return 1;
        }
        Close_scanner();
    }
    return 0;
}
