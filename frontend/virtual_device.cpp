#include "virtual_device.h"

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

} // namespace

void PrintVirtualPresets(FILE* out) {
    for (const char* const* name = VirtualPresetNames(); *name; ++name)
        std::fprintf(out, "%s\n", VirtualPresetDescription(*name));
}

bool SetUpVirtualScanner(const FrontendOptions& o, std::string* error) {
    VirtualScanner* scanner = VirtualCreate(o.virtualModel.c_str());
    if (!scanner) {
        *error = "unknown virtual model '" + o.virtualModel + "' (--virtual-model list shows them)";
        return false;
    }
    if (!o.virtualDocument.empty()) {
        const char* message = nullptr;
        if (!VirtualLoadDocument(scanner, o.virtualDocument.c_str(), &message)) {
            *error = "cannot use " + o.virtualDocument +
                     " as the document: " + (message ? message : "unreadable");
            VirtualDestroy(scanner);
            return false;
        }
    }
    VirtualSetFeederPages(scanner, o.virtualPages, 0);
    if (o.virtualButton) VirtualPressButton(scanner, true);
    if (o.virtualFault == "not-ready")
        VirtualFaultNotReady(scanner, -1);
    else if (o.virtualFault == "device-error")
        VirtualFaultCheckCondition(scanner, kOpScan, 1, kSenseHardwareError);
    else if (o.virtualFault == "no-inquiry")
        VirtualFaultInquiry(scanner, true);
    else if (o.virtualFault == "early-end")
        VirtualFaultEarlyEnd(scanner, kEarlyEndLines);
    else if (o.virtualFault == "short-read")
        VirtualFaultDataPhase(scanner, kOpRead, -kShortReadBytes);
    else if (o.virtualFault == "stall")
        VirtualFaultStopAfterLines(scanner, kStallLines);
    else if (o.virtualFault == "out-of-memory")
        PlatformFailAllocAbove(4096);

    PlatformUseVirtualClock(0, 1);
    gScanner = scanner;
    VirtualAttach(0, scanner);
    VirtualInstallProvider();
    return true;
}

VirtualScanner* FrontendVirtualScanner() {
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
