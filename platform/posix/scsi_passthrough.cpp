// SCSI pass-through: candidate names, open handles and one command per call,
// through an installed in-process provider or the Linux sg backend.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "qv70_platform.h"
#include "scsi_backend.h"

namespace {

// Turns a candidate name into an open handle and runs commands on it through whichever backend
// opened it. Opening parses the name, picks the provider if one is installed or else the sg path,
// and registers a new record in gOpen. Sending and closing accept a handle only while it is in
// that list. gLock guards the list and the installed provider, and is released before any backend
// is called.
enum class Backend { Provider, Sg };

// Each handle remembers the backend that opened it, so installing or removing
// a provider never sends a command to the wrong one.
struct OpenDevice {
    Backend backend;
    // Stays -1 for a provider device, just as providerDevice stays null for an sg one.
    int fd;
    void* providerDevice;
    DeviceProvider provider;
};

std::mutex gLock;
bool gHaveProvider = false;
DeviceProvider gProvider{};
std::vector<OpenDevice*> gOpen;

constexpr char kNamePrefix[] = "\\\\.\\Scanner";
// Leaves out the terminator: the unescaped prefix has 11 characters, so the digit is at index 11.
constexpr size_t kNamePrefixLength = sizeof kNamePrefix - 1;

// "\\.\ScannerN" with N in 0..7, nothing after it.
int CandidateIndex(const char* name) {
    if (name == nullptr) return -1;
    if (std::strncmp(name, kNamePrefix, kNamePrefixLength) != 0) return -1;
    char digit = name[kNamePrefixLength];
    if (digit < '0' || digit >= '0' + kCandidateCount) return -1;
    // Refuses a second digit: "\\.\Scanner3" gives 3, but "\\.\Scanner12" gives -1.
    if (name[kNamePrefixLength + 1] != '\0') return -1;
    return digit - '0';
}

// Looks up a live handle; caller holds gLock.
OpenDevice* Find(PlatformDevice device) {
    // Compares addresses only, so an unknown handle is never dereferenced.
    auto it = std::find(gOpen.begin(), gOpen.end(), reinterpret_cast<OpenDevice*>(device));
    return it != gOpen.end() ? *it : nullptr;
}

// Takes gLock itself, so the caller must not hold it.
PlatformDevice Register(OpenDevice* open) {
    std::lock_guard<std::mutex> guard(gLock);
    gOpen.push_back(open);
    return reinterpret_cast<PlatformDevice>(open);
}

} // namespace

PlatformDevice PlatformOpenDevice(const char* name) {
    int index = CandidateIndex(name);
    if (index < 0) return kInvalidDevice;

    DeviceProvider provider{};
    bool useProvider = false;
    {
        // Flag and callbacks are copied under one lock, so they belong to the same installation.
        std::lock_guard<std::mutex> guard(gLock);
        useProvider = gHaveProvider;
        provider = gProvider;
    }
    if (useProvider) {
        // An installed provider replaces sg completely: if it cannot open the device, there is no
        // fallback.
        if (provider.open == nullptr) return kInvalidDevice;
        void* device = provider.open(provider.context, index);
        if (device == nullptr) return kInvalidDevice;
        return Register(new OpenDevice{Backend::Provider, -1, device, provider});
    }

    char path[256];
    if (!FindCandidatePath(index, path, sizeof path)) return kInvalidDevice;
    int fd = SgOpen(path);
    if (fd < 0) return kInvalidDevice;
    return Register(new OpenDevice{Backend::Sg, fd, nullptr, {}});
}

void PlatformCloseDevice(PlatformDevice device) {
    OpenDevice* open = nullptr;
    {
        std::lock_guard<std::mutex> guard(gLock);
        open = Find(device);
        if (open == nullptr) return;
        // Removed from the list under the same lock as the lookup, so of two closes of one handle
        // only the first gets past this block and deletes the record.
        gOpen.erase(std::find(gOpen.begin(), gOpen.end(), open));
    }
    if (open->backend == Backend::Provider) {
        if (open->provider.close != nullptr)
            open->provider.close(open->provider.context, open->providerDevice);
    } else {
        SgClose(open->fd);
    }
    delete open;
}

bool PlatformSendCommand(PlatformDevice device, ScsiScanCmd* cmd, void* data, uint32_t dataLength) {
    if (cmd == nullptr) return false;
    if (cmd->CdbLength == 0 || cmd->CdbLength > sizeof cmd->Cdb) return false;
    bool in = (cmd->SrbFlags & kSrbFlagsDataIn) != 0;
    bool out = (cmd->SrbFlags & kSrbFlagsDataOut) != 0;
    // A command moves data one way or not at all; with neither flag set, len becomes 0.
    if (in && out) return false;

    // Never more than the caller's buffer holds, whatever the record asks.
    uint32_t len = (in || out) ? std::min<uint32_t>(uint32_t{cmd->TransferLength}, dataLength) : 0;
    // With TransferLength 4096 and dataLength 512, len is 512 at this point; a null buffer makes
    // it 0.
    if (data == nullptr) len = 0;
    uint8_t* bytes = static_cast<uint8_t*>(data);

    OpenDevice open{};
    {
        std::lock_guard<std::mutex> guard(gLock);
        OpenDevice* live = Find(device);
        if (live == nullptr) return false;
        // Works on a copy so that gLock is not held while the command runs, and other handles stay
        // usable meanwhile.
        open = *live;
    }

    // kSenseLength bytes are copied out of this array below, so that constant must not exceed 32.
    uint8_t sense[32] = {};
    uint8_t srb = 0;
    if (open.backend == Backend::Provider) {
        if (open.provider.command == nullptr) return false;
        if (!open.provider.command(open.provider.context, open.providerDevice, cmd, bytes, len,
                                   &srb, sense))
            return false;
        if (cmd->pSrbStatus != nullptr) *cmd->pSrbStatus = srb;
        // Provider sense is copied after every successful command, whereas the sg path copies it
        // only when the mapping marks it valid.
        if (cmd->pSenseBuffer != nullptr) std::memcpy(cmd->pSenseBuffer, sense, kSenseLength);
        return true;
    }

    PassThroughOutcome outcome{};
    if (!SgCommand(open.fd, cmd, bytes, len, &outcome, sense, sizeof sense)) return false;
    bool senseValid = false;
    srb = PlatformMapOutcome(outcome, &senseValid);
    // Returns before the copies, so a transport failure leaves the caller's status and sense as
    // they were.
    if (outcome.transportFailed) return false;
    if (cmd->pSrbStatus != nullptr) *cmd->pSrbStatus = srb;
    if (senseValid && cmd->pSenseBuffer != nullptr)
        std::memcpy(cmd->pSenseBuffer, sense, kSenseLength);
    return true;
}

// The record is copied, so the caller's own may go away, but its context must stay usable for
// every handle opened with it. Null goes back to sg for later opens.
void PlatformInstallDeviceProvider(const DeviceProvider* provider) {
    std::lock_guard<std::mutex> guard(gLock);
    gHaveProvider = (provider != nullptr);
    gProvider = provider != nullptr ? *provider : DeviceProvider{};
}
