// Still-image SCSI pass-through: "\\.\ScannerN" opened with CreateFileA, one
// IOCTL_SCSISCAN_CMD per command, the SRB status byte and sense as the
// driver returns them.
#include <windows.h>

#include <ddk/scsiscan.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "qv70_platform_testing.h"
#include "win32_backend.h"

static_assert(sizeof(SCSISCAN_CMD) == kScsiScanCmdSize || sizeof(void*) != 4);

namespace {

struct ScannerDevice {
    HANDLE handle;
};

std::mutex gFirstLock;
std::string gFirstCandidate; // a device name a front end chose

// A front end's choice (PlatformChooseDevice): plain storage, usable before
// this library's initialisation.
char gChoice[MAX_PATH];
bool gChoiceMade = false;

// The choice a program carries as its export "qv70DeviceChoice" (the test
// programs' "none"), standing until the program's first call of
// PlatformChooseDevice; null when it carries none.
const char* ProgramChoice() {
    FARPROC found = GetProcAddress(GetModuleHandleA(nullptr), "qv70DeviceChoice");
    return found != nullptr ? reinterpret_cast<const char*>(found) : nullptr;
}

// The choice of the front end, else of the program, else of QV70_DEVICE;
// null when none is made.
const char* Choice() {
    if (gChoice[0] != '\0') return gChoice;
    if (!gChoiceMade) {
        const char* program = ProgramChoice();
        if (program != nullptr && program[0] != '\0') return program;
    }
    const char* env = std::getenv("QV70_DEVICE");
    return env != nullptr && env[0] != '\0' ? env : nullptr;
}

std::string CandidateName(int index) {
    // A choice is the only candidate; "none" leaves no candidate at all.
    if (const char* choice = Choice()) {
        if (index != 0 || std::strcmp(choice, "none") == 0) return "";
        return choice;
    }
    {
        std::lock_guard<std::mutex> guard(gFirstLock);
        if (!gFirstCandidate.empty()) {
            if (index == 0) return gFirstCandidate;
            --index;
        }
    }
    if (index < 0 || index >= kCandidateCount) return "";
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\Scanner%d", index);
    return name;
}

} // namespace

void* ScannerOpenDevice(const char* name) {
    HANDLE handle =
        CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    ScannerDevice* device = new (std::nothrow) ScannerDevice{handle};
    if (device == nullptr) CloseHandle(handle);
    return device;
}

void ScannerCloseDevice(void* device) {
    ScannerDevice* scanner = static_cast<ScannerDevice*>(device);
    if (scanner == nullptr) return;
    CloseHandle(scanner->handle);
    delete scanner;
}

bool ScannerSendCommand(void* device, const ScsiScanCmd* cmd, uint8_t* data, uint32_t len,
                        uint8_t* srbStatus, uint8_t* sense, bool* senseValid) {
    const ScannerDevice* scanner = static_cast<const ScannerDevice*>(device);
    UCHAR status = 0;
    UCHAR senseBytes[32] = {};
    SCSISCAN_CMD request{};
    request.Size = sizeof request;
    request.SrbFlags = cmd->SrbFlags;
    request.CdbLength = cmd->CdbLength;
    request.SenseLength = kSenseLength;
    request.TransferLength = len;
    std::memcpy(request.Cdb, cmd->Cdb, sizeof request.Cdb);
    request.pSrbStatus = &status;
    request.pSenseBuffer = senseBytes;
    DWORD returned = 0;
    // The data buffer goes as the output buffer in both directions.
    if (!DeviceIoControl(scanner->handle, IOCTL_SCSISCAN_CMD, &request, sizeof request,
                         len != 0 ? data : nullptr, len, &returned, nullptr))
        return false;
    *srbStatus = status;
    std::memcpy(sense, senseBytes, kSenseLength);
    *senseValid = true;
    return true;
}

bool PlatformCandidatePath(int index, char* path, size_t pathSize) {
    if (path == nullptr || pathSize == 0) return false;
    const std::string name = CandidateName(index);
    if (name.empty() || name.size() >= pathSize) return false;
    std::memcpy(path, name.c_str(), name.size() + 1);
    return true;
}

void PlatformChooseDevice(const char* choice) {
    size_t length = choice != nullptr ? std::strlen(choice) : 0;
    if (length >= sizeof gChoice) choice = "none", length = 4;
    if (length > 0) std::memcpy(gChoice, choice, length);
    gChoice[length] = '\0';
    gChoiceMade = true;
}

void PlatformSetFirstCandidate(const char* path) {
    std::lock_guard<std::mutex> guard(gFirstLock);
    gFirstCandidate = path != nullptr ? path : "";
}

// There is no sysfs on Windows.
void PlatformSetDeviceRoots(const char*, const char*) {}
