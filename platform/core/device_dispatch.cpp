// SCSI pass-through: candidate names, open handles and one command per call,
// through an installed in-process provider or the system backend.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "backend_ops.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"

namespace {

enum class Kind { Provider, System };

// Each handle remembers the backend that opened it, so installing or removing
// a provider (or selecting the null backend) never sends a command to the
// wrong one.
struct OpenDevice {
    Kind kind;
    const PlatformBackendOps* system; // the backend that opened systemDevice
    void* systemDevice;
    void* providerDevice;
    DeviceProvider provider;
};

std::mutex gLock;
uint32_t gSystemOpens = 0; // opens handed to the system backend
bool gHaveProvider = false;
DeviceProvider gProvider{};
std::vector<OpenDevice*> gOpen;

constexpr size_t kMaxDevicePath = 4096; // a chosen device path of any length the choice holds
constexpr char kNamePrefix[] = "\\\\.\\Scanner";
constexpr size_t kNamePrefixLength = sizeof kNamePrefix - 1;

// "\\.\ScannerN" with N in 0..7, nothing after it.
int CandidateIndex(const char* name) {
    if (name == nullptr) return -1;
    if (std::strncmp(name, kNamePrefix, kNamePrefixLength) != 0) return -1;
    char digit = name[kNamePrefixLength];
    if (digit < '0' || digit >= '0' + kCandidateCount) return -1;
    if (name[kNamePrefixLength + 1] != '\0') return -1;
    return digit - '0';
}

// Looks up a live handle; caller holds gLock.
OpenDevice* Find(PlatformDevice device) {
    auto it = std::find(gOpen.begin(), gOpen.end(), reinterpret_cast<OpenDevice*>(device));
    return it != gOpen.end() ? *it : nullptr;
}

// Takes ownership of open; closes the device again when no handle can be
// made for it.
PlatformDevice Register(OpenDevice* open) {
    if (open == nullptr) return kInvalidDevice;
    std::lock_guard<std::mutex> guard(gLock);
    gOpen.push_back(open);
    return reinterpret_cast<PlatformDevice>(open);
}

void CloseBackendDevice(const OpenDevice& open) {
    if (open.kind == Kind::Provider) {
        if (open.provider.close != nullptr)
            open.provider.close(open.provider.context, open.providerDevice);
    } else {
        open.system->closeDevice(open.systemDevice);
    }
}

PlatformDevice Adopt(const OpenDevice& device) {
    OpenDevice* open = new (std::nothrow) OpenDevice(device);
    if (open == nullptr) {
        CloseBackendDevice(device);
        return kInvalidDevice;
    }
    return Register(open);
}

} // namespace

PlatformDevice PlatformOpenDevice(const char* name) {
    int index = CandidateIndex(name);
    if (index < 0) return kInvalidDevice;

    DeviceProvider provider{};
    bool useProvider = false;
    {
        std::lock_guard<std::mutex> guard(gLock);
        useProvider = gHaveProvider;
        provider = gProvider;
    }
    if (useProvider) {
        if (provider.open == nullptr) return kInvalidDevice;
        void* device = provider.open(provider.context, index);
        if (device == nullptr) return kInvalidDevice;
        return Adopt(OpenDevice{Kind::Provider, nullptr, nullptr, device, provider});
    }

    char path[kMaxDevicePath];
    if (!PlatformCandidatePath(index, path, sizeof path)) return kInvalidDevice;
    const PlatformBackendOps* system = &Backend();
    if (system == &kPlatformBackend) {
        std::lock_guard<std::mutex> guard(gLock);
        ++gSystemOpens;
    }
    void* device = system->openDevice(path);
    if (device == nullptr) return kInvalidDevice;
    return Adopt(OpenDevice{Kind::System, system, device, nullptr, {}});
}

void PlatformCloseDevice(PlatformDevice device) {
    OpenDevice* open = nullptr;
    {
        std::lock_guard<std::mutex> guard(gLock);
        open = Find(device);
        if (open == nullptr) return;
        gOpen.erase(std::find(gOpen.begin(), gOpen.end(), open));
    }
    CloseBackendDevice(*open);
    delete open;
}

bool PlatformSendCommand(PlatformDevice device, ScsiScanCmd* cmd, void* data, uint32_t dataLength) {
    if (cmd == nullptr) return false;
    if (cmd->CdbLength == 0 || cmd->CdbLength > sizeof cmd->Cdb) return false;
    bool in = (cmd->SrbFlags & kSrbFlagsDataIn) != 0;
    bool out = (cmd->SrbFlags & kSrbFlagsDataOut) != 0;
    if (in && out) return false;

    // Never more than the caller's buffer holds, whatever the record asks.
    uint32_t len = (in || out) ? std::min<uint32_t>(uint32_t{cmd->TransferLength}, dataLength) : 0;
    if (data == nullptr) len = 0;
    uint8_t* bytes = static_cast<uint8_t*>(data);

    OpenDevice open{};
    {
        std::lock_guard<std::mutex> guard(gLock);
        OpenDevice* live = Find(device);
        if (live == nullptr) return false;
        open = *live;
    }

    uint8_t sense[32] = {};
    uint8_t srb = 0;
    bool senseValid = true; // a provider always answers with sense bytes
    if (open.kind == Kind::Provider) {
        if (open.provider.command == nullptr) return false;
        if (!open.provider.command(open.provider.context, open.providerDevice, cmd, bytes, len,
                                   &srb, sense))
            return false;
    } else if (!open.system->sendCommand(open.systemDevice, cmd, bytes, len, &srb, sense,
                                         &senseValid)) {
        return false;
    }
    if (cmd->pSrbStatus != nullptr) *cmd->pSrbStatus = srb;
    if (senseValid && cmd->pSenseBuffer != nullptr)
        std::memcpy(cmd->pSenseBuffer, sense, kSenseLength);
    return true;
}

void PlatformInstallDeviceProvider(const DeviceProvider* provider) {
    std::lock_guard<std::mutex> guard(gLock);
    gHaveProvider = (provider != nullptr);
    gProvider = provider != nullptr ? *provider : DeviceProvider{};
}

uint32_t PlatformSystemOpenCount() {
    std::lock_guard<std::mutex> guard(gLock);
    return gSystemOpens;
}
