// A hostile device: every reply of a whole scan cycle through the exports
// (module open to module close) comes from the input: SRB status, sense
// key, how many bytes the data phase moves, and the bytes themselves.
//
// Input: three bytes of set-up (settings folder, then parameters), then per
// command one control byte and what it asks for:
//   control % 8 = 0..3  good, the data phase complete
//                 4     CHECK CONDITION, sense key from the next byte
//                 5     good with a data phase delta bytes off (next byte,
//                       signed), SRB 0x12
//                 6     the pass-through fails outright
//                 7     SRB status from the next byte, sense key after it
// Data-in phases of up to 128 bytes take their bytes from the input; longer
// ones (calibration lines, image data) are a byte from the input repeated.
// Once the input runs out every command fails outright.
#include <algorithm>
#include <cstring>

#include "module_rig.h"

namespace {

FuzzInput* gInput = nullptr;
int gDeviceToken = 0;

void* OpenDevice(void*, int index) {
    return index == 0 ? &gDeviceToken : nullptr;
}

void CloseDevice(void*, void*) {}

bool HostileCommand(void*, void*, const ScsiScanCmd* cmd, uint8_t* data, uint32_t dataLength,
                    uint8_t* srbStatus, uint8_t* sense) {
    FuzzInput& in = *gInput;
    if (in.Empty()) return false;
    const uint8_t control = in.Byte();
    std::memset(sense, 0, kSenseLength);
    const bool dataIn = (cmd->SrbFlags & kSrbFlagsDataIn) != 0;
    const uint32_t room = data != nullptr ? std::min(cmd->TransferLength, dataLength) : 0;
    uint32_t moved = room;
    switch (control % 8) {
    case 4:
        *srbStatus = kSrbStatusError;
        sense[0] = 0x70;
        sense[2] = in.Byte() & 0x0F;
        sense[7] = kSenseLength - 8;
        return true;
    case 5: {
        const int32_t delta = static_cast<int8_t>(in.Byte());
        moved = static_cast<uint32_t>(std::clamp<int64_t>(int64_t(room) + delta, 0, room));
        *srbStatus = kSrbStatusDataOverrun;
        break;
    }
    case 6:
        return false;
    case 7:
        *srbStatus = in.Byte();
        sense[0] = 0x70;
        sense[2] = in.Byte() & 0x0F;
        break;
    default:
        *srbStatus = kSrbStatusSuccess;
        break;
    }
    if (dataIn && moved != 0) {
        if (moved <= 128) {
            in.Fill(data, moved);
        } else {
            std::memset(data, in.Byte(), moved);
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    module_rig::Init();
    DeviceProvider provider{nullptr, OpenDevice, CloseDevice, HostileCommand};
    PlatformInstallDeviceProvider(&provider);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    gInput = &in;
    module_rig::BeginRun(in);
    const ScanParam p = module_rig::Parameters(in);
    const int32_t source = in.Pick(2);

    module_rig::ScanCycle(p, source);
    module_rig::EndRun();
    gInput = nullptr;
    return 0;
}
