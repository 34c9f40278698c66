#include "frontend.h"

#include <unistd.h>

#include <cstring>
#include <iostream>

#include "device_choice.h"
#include "device_info.h"
#include "device_listing.h"
#include "driver_errors.h"
#include "interrupt.h"
#include "options.h"
#include "output_file.h"
#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_host.h"
#include "scan_session.h"
#include "status_queries.h"
#include "virtual_device.h"

namespace {

// Checks the output before anything is asked of the scanner.
bool CheckOutput(const FrontendOptions& o, std::string* error) {
    if ((o.batch && !o.batchOneFile) || !o.output.empty()) return true;
    if (StdoutIsTerminal()) {
        *error = "the image is binary and standard output is a terminal; give -o FILE";
        return false;
    }
    if (o.format == kFormatTiff && !StdoutIsSeekable()) {
        *error = "TIFF cannot be written to a pipe; give -o FILE";
        return false;
    }
    return true;
}

// Everything that needs the module open: the capability report, the status
// queries and the scans.
int RunWithModule(const FrontendOptions& o, const FrontendHooks& hooks) {
    int32_t result = KOR_SCAN_InitModule(0, 0);
    // No KOR_SCAN_EndModule after a failed open: it would take one off the
    // instance count shared with other processes that this one never added.
    // What a failed open may hold goes with the process.
    if (result == KOR_NO_SCANNER && o.device != "virtual") {
        // A scanner the user may not open looks like no scanner to the
        // driver; say which node it is and what is missing.
        std::string denied = DescribeUnopenableCandidates();
        if (!denied.empty()) {
            for (size_t at; (at = denied.find('\n')) != std::string::npos;)
                denied.replace(at, 1, "; ");
            return ReportFailure("cannot open " + denied +
                                 " (read and write access is needed, e.g. through the scanner "
                                 "group)");
        }
    }
    if (result != 0) return ReportOpenFailure(result, "opening the scanner");
    DriverCaps caps{};
    char product[17] = {};
    caps.productName = product;
    result = KOR_SCAN_GetDrvCap(&caps);
    product[16] = '\0';
    int status = kExitOk;
    if (result != 0) {
        status = ReportOpenFailure(result, "asking the scanner what it can do");
    } else if (o.deviceInfo || o.feederStatus || o.button || o.resetButton) {
        if (o.deviceInfo) PrintDeviceInfo(caps, product, stdout);
        status = RunStatusQueries(o, stdout);
    } else {
        InstallInterruptHandler();
        status = RunScans(o, caps, hooks);
        RemoveInterruptHandler();
    }
    KOR_SCAN_EndModule(0);
    return status;
}

} // namespace

int RunFrontend(int argc, char** argv, const FrontendHooks& hooks) {
    FrontendOptions options;
    int status = ParseOptions(argc, argv, &options, std::cout, std::cerr);
    if (status >= 0) return status;
    if (options.virtualModel == "list") {
        PrintVirtualPresets(stdout);
        return kExitOk;
    }
    std::string error;
    if (WantsScan(options) && !CheckOutput(options, &error)) return ReportUsage(error);

    if (!options.settingsDir.empty()) PlatformSetConfigDir(options.settingsDir.c_str());
    bool choseDevice = false;
    if (options.device == "virtual") {
        if (!SetUpVirtualScanner(options, &error)) return ReportUsage(error);
    } else if (!options.device.empty()) {
        // The named device is the only one tried (qv70scan's pre-init has
        // made it the choice before the modules loaded; a front end run
        // in-process makes it here). A name that is not there at all is a
        // mistake of the user's.
        if (access(options.device.c_str(), F_OK) != 0)
            return ReportUsage("no device " + options.device);
        PlatformChooseDevice(DeviceChoiceValue(options.device).c_str());
        choseDevice = true;
    }

    status = kExitOk;
    if (options.listDevices) status = ListDevices(options.device != "virtual", stdout);
    if (status == kExitOk && (WantsScan(options) || options.deviceInfo || options.feederStatus ||
                              options.button || options.resetButton))
        status = RunWithModule(options, hooks);
    if (std::fflush(stdout) != 0 && status == kExitOk)
        status =
            ReportFailure(std::string("cannot write to standard output: ") + std::strerror(errno));

    TearDownVirtualScanner();
    if (choseDevice) PlatformChooseDevice(nullptr);
    if (!options.settingsDir.empty()) PlatformSetConfigDir(nullptr);
    return status;
}
