// The scan module's open and close and its capability report. Apart from
// the device choice (scanner.cpp), so that a program that makes no choice
// (the TWAIN source) links none of the virtual scanner.
#include "scanner.h"

#include <string>

#include "device_choice.h"
#include "qv70_platform_host.h"

bool ReadScannerReport(ScannerReport* report, ClientError* error) {
    *report = ScannerReport{};
    char product[17] = {};
    report->caps.productName = product;
    int32_t result = KOR_SCAN_GetDrvCap(&report->caps);
    product[16] = '\0';
    report->caps.productName = nullptr;
    if (result != 0) {
        *error = ClientError{kFaultDriver, result,
                             DescribeOpenFailure(result, "asking the scanner what it can do")};
        return false;
    }
    report->product = product;
    return true;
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
    if (ReadScannerReport(report, error)) return true;
    KOR_SCAN_EndModule(0);
    return false;
}

void CloseScanModule() {
    KOR_SCAN_EndModule(0);
}

uint32_t DriverMemoryBlocks() {
    return PlatformLiveBlocks();
}
