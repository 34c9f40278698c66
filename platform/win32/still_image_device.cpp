// Still-image SCSI pass-through: "\\.\ScannerN" opened with CreateFileA, one
// IOCTL_SCSISCAN_CMD per command, the SRB status byte and sense as the
// driver returns them.
#include <windows.h>

#include <ddk/scsiscan.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "win32_backend.h"

static_assert(sizeof(SCSISCAN_CMD) == kScsiScanCmdSize || sizeof(void*) != 4);

namespace {

struct ScannerDevice {
    HANDLE handle;
};

constexpr char kProgramChoiceExport[] = "qv70DeviceChoice";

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

bool ScannerSystemCandidate(int index, char* path, size_t pathSize) {
    if (index < 0 || index >= kCandidateCount) return false;
    int length = std::snprintf(path, pathSize, "\\\\.\\Scanner%d", index);
    return length > 0 && static_cast<size_t>(length) < pathSize;
}

// The loader runs every DLL's initialisation before anything of the
// program, so a program that must choose before the command module's
// load-time search carries its choice as an export (the test programs'
// "none").
const char* ScannerProgramChoice() {
    FARPROC found = GetProcAddress(GetModuleHandleA(nullptr), kProgramChoiceExport);
    return found != nullptr ? reinterpret_cast<const char*>(found) : nullptr;
}

// There is no sysfs on Windows.
void ScannerSetDeviceRoots(const char*, const char*) {}
