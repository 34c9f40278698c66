// Setting up the virtual scanner from its options.
#include "virtual_setup.h"

#include "qv70_platform.h"
#include "qv70_platform_host.h"
#include "qv70_virtual.h"

namespace {

// Hardware error, the sense key of a failing device.
constexpr uint8_t kSenseHardwareError = 0x04;
// Raw lines after which the early-end fault ends the image.
constexpr int kEarlyEndLines = 100;
// Bytes every READ falls short by with the short-read fault.
constexpr int32_t kShortReadBytes = 512;
// Raw lines after which the stall fault stops the scanner.
constexpr int kStallLines = 100;

VirtualScanner* gScanner = nullptr;

// Every fault SetUpVirtualScanner makes, in the order users see them.
const char* const kFaultNames[] = {"not-ready", "device-error", "no-inquiry", "out-of-memory",
                                   "early-end", "short-read",   "stall",      nullptr};

} // namespace

const char* const* VirtualFaultNames() {
    return kFaultNames;
}

void PrintVirtualPresets(FILE* out) {
    for (const char* const* name = VirtualPresetNames(); *name; ++name)
        std::fprintf(out, "%s\n", VirtualPresetDescription(*name));
}

bool SetUpVirtualScanner(const VirtualScannerOptions& o, std::string* error) {
    VirtualScanner* scanner = VirtualCreate(o.model.c_str());
    if (!scanner) {
        *error = "unknown virtual model '" + o.model + "' (--virtual-model list shows them)";
        return false;
    }
    if (!o.document.empty()) {
        const char* message = nullptr;
        if (!VirtualLoadDocument(scanner, o.document.c_str(), &message)) {
            *error = "cannot use " + o.document +
                     " as the document: " + (message ? message : "unreadable");
            VirtualDestroy(scanner);
            return false;
        }
    }
    for (const std::string& path : o.feederDocuments) {
        const char* message = nullptr;
        if (!VirtualAddFeederDocument(scanner, path.c_str(), &message)) {
            *error =
                "cannot use " + path + " as a feeder page: " + (message ? message : "unreadable");
            VirtualDestroy(scanner);
            return false;
        }
    }
    VirtualSetFeederPages(scanner, o.pages, 0);
    if (o.button) VirtualPressButton(scanner, true);
    if (o.fault == "not-ready")
        VirtualFaultNotReady(scanner, -1);
    else if (o.fault == "device-error")
        VirtualFaultCheckCondition(scanner, kOpScan, 1, kSenseHardwareError);
    else if (o.fault == "no-inquiry")
        VirtualFaultInquiry(scanner, true);
    else if (o.fault == "early-end")
        VirtualFaultEarlyEnd(scanner, kEarlyEndLines);
    else if (o.fault == "short-read")
        VirtualFaultDataPhase(scanner, kOpRead, -kShortReadBytes);
    else if (o.fault == "stall")
        VirtualFaultStopAfterLines(scanner, kStallLines);
    else if (o.fault == "out-of-memory")
        PlatformFailAllocAbove(4096);

    PlatformUseVirtualClock(0, 1);
    gScanner = scanner;
    VirtualAttach(0, scanner);
    VirtualInstallProvider();
    return true;
}

VirtualScanner* CurrentVirtualScanner() {
    return gScanner;
}

void ForgetVirtualCommands() {
    if (gScanner) VirtualClearLog(gScanner);
}

void TearDownVirtualScanner() {
    if (!gScanner) return;
    PlatformFailAllocAbove(0);
    PlatformUseRealClock();
}
