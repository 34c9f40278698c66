// The device provider: attaches scanners under the candidate digits and hands
// the platform layer's opens and commands to them.
#include "qv70_platform.h"
#include "qv70_platform_host.h"
#include "virtual_internal.h"

namespace {

VirtualScanner* gAttached[kCandidateCount] = {};
// An open device is its digit, so a scanner detached while the host still
// holds the device makes later commands fail instead of touching freed memory.
int gDigits[kCandidateCount] = {0, 1, 2, 3, 4, 5, 6, 7};

void* OpenDevice(void*, int index) {
    if (index < 0 || index >= kCandidateCount || !gAttached[index]) return nullptr;
    return &gDigits[index];
}

void CloseDevice(void*, void*) {}

bool SendDeviceCommand(void*, void* device, const ScsiScanCmd* cmd, uint8_t* data,
                       uint32_t dataLength, uint8_t* srbStatus, uint8_t* sense) {
    if (!device || !cmd || !srbStatus || !sense) return false;
    int index = *static_cast<int*>(device);
    if (index < 0 || index >= kCandidateCount) return false;
    return VirtualExecuteCommand(gAttached[index], cmd, data, dataLength, srbStatus, sense);
}

} // namespace

bool VirtualExecuteCommand(VirtualScanner* scanner, const ScsiScanCmd* cmd, uint8_t* data,
                           uint32_t dataLength, uint8_t* srbStatus, uint8_t* sense) {
    if (!scanner || !cmd || !srbStatus || !sense) return false;
    try {
        return ExecuteCommand(scanner, cmd, data, dataLength, srbStatus, sense);
    } catch (...) {
        return false; // out of memory inside the model: the request fails outright
    }
}

void VirtualAttach(int index, VirtualScanner* scanner) {
    if (index < 0 || index >= kCandidateCount) return;
    gAttached[index] = scanner;
}

void VirtualChooseNoSystemDevice() {
    PlatformChooseDevice("none");
}

void VirtualInstallProvider() {
    DeviceProvider provider{nullptr, OpenDevice, CloseDevice, SendDeviceCommand};
    PlatformInstallDeviceProvider(&provider);
}

void VirtualRemoveProvider() {
    PlatformInstallDeviceProvider(nullptr);
}

void DetachEverywhere(const VirtualScanner* scanner) {
    for (VirtualScanner*& slot : gAttached)
        if (slot == scanner) slot = nullptr;
}
