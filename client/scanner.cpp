// The device choice, the scan module's open and close, and the capability
// report.
#include "scanner.h"

#include <unistd.h>

#include <cstring>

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

bool OpenScanModule(const ScannerChoice& choice, ScannerReport* report, ClientError* error) {
    int32_t result = KOR_SCAN_InitModule(0, 0);
    // No KOR_SCAN_EndModule after a failed open: it would take one off the
    // instance count shared with other processes that this one never added.
    // What a failed open may hold goes with the process.
    if (result == KOR_NO_SCANNER && choice.device != "virtual") {
        // A scanner the user may not open looks like no scanner to the
        // driver; say which node it is and what is missing.
        std::string denied = DescribeUnopenableCandidates();
        if (!denied.empty()) {
            for (size_t at; (at = denied.find('\n')) != std::string::npos;)
                denied.replace(at, 1, "; ");
            *error = ClientError{kFaultDriver, result,
                                 "cannot open " + denied +
                                     " (read and write access is needed, e.g. through the "
                                     "scanner group)"};
            return false;
        }
    }
    if (result != 0) {
        *error =
            ClientError{kFaultDriver, result, DescribeOpenFailure(result, "opening the scanner")};
        return false;
    }
    *report = ScannerReport{};
    char product[17] = {};
    report->caps.productName = product;
    result = KOR_SCAN_GetDrvCap(&report->caps);
    product[16] = '\0';
    report->caps.productName = nullptr;
    if (result != 0) {
        *error = ClientError{kFaultDriver, result,
                             DescribeOpenFailure(result, "asking the scanner what it can do")};
        KOR_SCAN_EndModule(0);
        return false;
    }
    report->product = product;
    return true;
}

void CloseScanModule() {
    KOR_SCAN_EndModule(0);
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

uint32_t DriverMemoryBlocks() {
    return PlatformLiveBlocks();
}
