// qv70scan's run: the options, the device choice, then the listing, the
// queries or the scans with the scanner open.
#include "frontend.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "device_info.h"
#include "device_listing.h"
#include "device_search.h"
#include "failure_report.h"
#include "interrupt.h"
#include "options.h"
#include "output_file.h"
#include "scan_session.h"
#include "scanner.h"
#include "status_queries.h"
#include "virtual_device.h"

namespace {

// Checks the output before anything is asked of the scanner.
bool CheckOutput(const FrontendOptions& o, std::string* error) {
    // Only an image bound for standard output is examined. A batch passes without an output name
    // unless batchOneFile is set; then it must meet the same tests as a single scan.
    if ((o.batch && !o.batchOneFile) || !o.output.empty()) return true;
    if (StdoutIsTerminal()) {
        *error = "the image is binary and standard output is a terminal; give -o FILE";
        return false;
    }
    if (FormatNeedsSeekableFile(o.format) && !StdoutIsSeekable()) {
        *error = "TIFF cannot be written to a pipe; give -o FILE";
        return false;
    }
    return true;
}

ScannerChoice ChoiceOf(const FrontendOptions& o) {
    ScannerChoice choice;
    choice.device = o.device;
    choice.settingsDir = o.settingsDir;
    choice.virtualScanner = VirtualScannerOptionsOf(o);
    return choice;
}

// Everything that needs the module open: the capability report, the status
// queries and the scans.
int RunWithModule(const FrontendOptions& o, const ScannerChoice& choice,
                  const FrontendHooks& hooks) {
    ScannerReport report{};
    ClientError error;
    if (!OpenScanModule(choice, &report, &error)) {
        // The test is on the exact text: if that message is reworded where it is made, the
        // searched places and the hint are silently lost.
        if (error.text != "no scanner found") return ReportClientError(error);
        return ReportFailure("no scanner found; searched " + SearchedPlaces(o) + "; " +
                             NoScannerHint(o, false));
    }
    int status = kExitOk;
    // Any one of these four options rules out a scan in this run; deviceInfo alone still goes
    // through RunStatusQueries, whose result becomes the exit status.
    if (o.deviceInfo || o.feederStatus || o.button || o.resetButton) {
        if (o.deviceInfo) PrintDeviceInfo(report.caps, report.product.c_str(), stdout);
        status = RunStatusQueries(o, stdout);
    } else {
        // The handlers cover the scans alone and are put back before the module closes, so queries
        // keep the signal behaviour the process came with.
        InstallInterruptHandler();
        status = RunScans(o, report.caps, hooks);
        RemoveInterruptHandler();
    }
    CloseScanModule();
    return status;
}

} // namespace

int RunFrontend(int argc, char** argv, const FrontendHooks& hooks) {
    FrontendOptions options;
    int status = ParseOptions(argc, argv, &options, std::cout, std::cerr);
    // A negative status means go on; zero or more is the exit status and ends the run here.
    if (status >= 0) return status;
    if (options.virtualModel == "list") {
        PrintVirtualPresets(stdout);
        return kExitOk;
    }
    std::string text;
    if (WantsScan(options) && !CheckOutput(options, &text)) return ReportUsage(text);

    ScannerChoice choice = ChoiceOf(options);
    ClientError error;
    // Once this succeeds, the run must reach UndoDeviceChoice, so nothing below returns early.
    if (!SetUpDeviceChoice(choice, &error)) return ReportClientError(error);

    status = kExitOk;
    if (options.listDevices) status = ListDevices(options, stdout);
    if (status == kExitOk && (WantsScan(options) || options.deviceInfo || options.feederStatus ||
                              options.button || options.resetButton))
        status = RunWithModule(options, choice, hooks);
    // Buffered output may fail only at this flush, for example on a full disk. That turns success
    // into status 1, while an earlier failure keeps its own status.
    if (std::fflush(stdout) != 0 && status == kExitOk)
        status =
            ReportFailure(std::string("cannot write to standard output: ") + std::strerror(errno));

    UndoDeviceChoice(choice);
    return status;
}
