// The device choice, and the scanner's open and close as its two halves:
// the choice, then the scan module (scan_module_open.cpp).
#include "scanner.h"

#include <unistd.h>

#include "device_choice.h"
#include "qv70_platform.h"
#include "qv70_platform_host.h"

bool SetUpDeviceChoice(const ScannerChoice& choice, ClientError* error) {
    if (!choice.settingsDir.empty()) PlatformSetConfigDir(choice.settingsDir.c_str());
    std::string text;
    if (choice.device == "virtual") {
        if (SetUpVirtualScanner(choice.virtualScanner, &text)) return true;
    } else if (!choice.device.empty()) {
        // The named device is the only one tried (a program's pre-init has
        // made it the choice before the modules loaded; one run in-process
        // makes it here). A name that is not there at all is a mistake of
        // the user's.
        if (access(choice.device.c_str(), F_OK) == 0) {
            PlatformChooseDevice(DeviceChoiceValue(choice.device).c_str());
            return true;
        }
        text = "no device " + choice.device;
    } else {
        return true;
    }
    if (!choice.settingsDir.empty()) PlatformSetConfigDir(nullptr);
    return SetClientError(error, kFaultChoice, text);
}

void UndoDeviceChoice(const ScannerChoice& choice) {
    TearDownVirtualScanner();
    if (!choice.device.empty() && choice.device != "virtual") PlatformChooseDevice(nullptr);
    if (!choice.settingsDir.empty()) PlatformSetConfigDir(nullptr);
}

bool OpenScanner(const ScannerChoice& choice, ScannerReport* report, ClientError* error) {
    if (!SetUpDeviceChoice(choice, error)) return false;
    if (OpenScanModule(choice, report, error)) return true;
    UndoDeviceChoice(choice);
    return false;
}

void CloseScanner(const ScannerChoice& choice) {
    CloseScanModule();
    UndoDeviceChoice(choice);
}
