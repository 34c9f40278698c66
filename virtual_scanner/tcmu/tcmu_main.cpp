// qv70-tcmu: the virtual scanner as a user-space SCSI device of the kernel's
// target_core_user. Takes the same --virtual-* options as qv70scan, so a scan
// through the kernel meets the very device that "qv70scan -d virtual" meets.
#include <getopt.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qv70_platform.h"
#include "qv70_virtual.h"
#include "tcmu_ring.h"
#include "virtual_setup.h"

namespace {

// Set by the signal handler and read by TcmuServe between polls. The volatile sig_atomic_t type is
// what lets a handler write it while the main flow reads it.
volatile sig_atomic_t gStop = 0;

// Only sets the flag, because little else may be done inside a signal handler; closing the ring
// and the scanner is left to main once TcmuServe returns.
void OnSignal(int) {
    gStop = 1;
}

// The context that Answer gets back with each command: handle carries the command to the device,
// scanner gives access to the log that tells how many bytes moved. It lives on main's stack for as
// long as TcmuServe runs.
struct Device {
    PlatformDevice handle;
    VirtualScanner* scanner;
};

// These must agree with the status values in tcmu_ring.c, which compares scsiStatus to decide
// whether data or sense goes back.
constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;
constexpr uint8_t kSenseHardwareError = 0x04;

// Wraps the CDB and the ring's data buffer in a pass-through command, sends it to the virtual
// device and turns the SRB status into a SCSI status. The device works on data directly, so
// data-in bytes need no copy here.
void Answer(void* context, const uint8_t* cdb, uint8_t cdbLength, TcmuDirection direction,
            uint8_t* data, uint32_t dataLength, TcmuReply* reply) {
    auto* device = static_cast<Device*>(context);
    uint8_t srb = 0;
    uint8_t sense[kSenseLength] = {};
    ScsiScanCmd cmd{};
    cmd.Size = kScsiScanCmdSize;
    cmd.SrbFlags = direction == kTcmuIn    ? kSrbFlagsDataIn
                   : direction == kTcmuOut ? kSrbFlagsDataOut
                                           : kSrbFlagsNoData;
    cmd.CdbLength = cdbLength;
    cmd.SenseLength = kSenseLength;
    cmd.TransferLength = dataLength;
    std::memcpy(cmd.Cdb, cdb, std::min<size_t>(cdbLength, sizeof cmd.Cdb));
    cmd.pSrbStatus = &srb;
    cmd.pSenseBuffer = sense;

    const bool sent = PlatformSendCommand(device->handle, &cmd, data, dataLength);
    // The byte count comes from the newest log entry, so it has to be read before the log is
    // cleared below; with an empty log it counts as 0.
    const size_t logged = VirtualLogCount(device->scanner);
    const VirtualCommand* last =
        logged > 0 ? VirtualLogEntry(device->scanner, logged - 1) : nullptr;
    const uint32_t moved = last ? last->bytesMoved : 0;
    VirtualClearLog(device->scanner); // the daemon runs for a whole session

    // The top two bits of an SRB status are flags (sense valid, queue frozen), so they are masked
    // off before the comparison: 0x84 and 0x04 give the same code.
    const uint8_t code = srb & 0x3F;
    if (!sent) {
        // A pass-through that fails outright has no SCSI status; the nearest
        // a device can say is a hardware error.
        reply->scsiStatus = kStatusCheckCondition;
        // Fixed-format sense for a current error: the key goes in byte 2, and byte 7 counts the
        // bytes that follow it, hence the length less 8.
        reply->sense[0] = 0x70;
        reply->sense[2] = kSenseHardwareError;
        reply->sense[7] = kSenseLength - 8;
        reply->senseLength = kSenseLength;
    } else if (code == kSrbStatusSuccess || code == kSrbStatusDataOverrun) {
        reply->scsiStatus = kStatusGood;
        // An overrun status is answered as good too, and the count carries the difference: 1000
        // bytes moved of 4096 asked for reach the initiator as a short read.
        reply->bytesMoved = std::min(moved, dataLength);
    } else {
        reply->scsiStatus = kStatusCheckCondition;
        std::memcpy(reply->sense, sense, kSenseLength);
        reply->senseLength = kSenseLength;
    }
}

void Usage(FILE* to) {
    std::fprintf(to, "usage: qv70-tcmu --uio /dev/uioN [--virtual-model NAME] "
                     "[--virtual-document FILE] [--virtual-pages N] [--virtual-button] "
                     "[--virtual-fault FAULT]\n");
}

} // namespace

// Parses the options, sets up the virtual scanner, opens it, maps the ring and serves until a
// signal. Exits with 2 for bad options or a failed setup, 1 when the device or ring fails, 0 after
// a normal stop or --help.
int main(int argc, char** argv) {
    VirtualScannerOptions options;
    std::string uio;
    const option longOptions[] = {
        {"uio", required_argument, nullptr, 'u'},
        {"virtual-model", required_argument, nullptr, 'm'},
        {"virtual-document", required_argument, nullptr, 'D'},
        {"virtual-pages", required_argument, nullptr, 'p'},
        {"virtual-button", no_argument, nullptr, 'b'},
        {"virtual-fault", required_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Only -h exists as a short option; the other letters are just return values for the long
    // ones, so "-u" ends in the default case.
    for (int c; (c = getopt_long(argc, argv, "h", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'u':
            uio = optarg;
            break;
        case 'm':
            options.model = optarg;
            break;
        case 'D':
            options.document = optarg;
            break;
        case 'p': {
            char* end = nullptr;
            long pages = std::strtol(optarg, &end, 10);
            // Rejects text without digits and trailing characters such as "12x". A number too
            // large for long comes back from strtol as its limit and fails the range check.
            if (end == optarg || *end != '\0' || pages < 0 || pages > 1000) {
                std::fprintf(stderr, "qv70-tcmu: --virtual-pages takes 0 to 1000\n");
                return 2;
            }
            options.pages = static_cast<int>(pages);
            break;
        }
        case 'b':
            options.button = true;
            break;
        case 'f':
            options.fault = optarg;
            break;
        case 'h':
            Usage(stdout);
            return 0;
        default:
            Usage(stderr);
            return 2;
        }
    }
    if (uio.empty() || optind != argc) {
        Usage(stderr);
        return 2;
    }

    std::string error;
    if (!SetUpVirtualScanner(options, &error)) {
        std::fprintf(stderr, "qv70-tcmu: %s\n", error.c_str());
        return 2;
    }
    Device device{PlatformOpenDevice("\\\\.\\Scanner0"), CurrentVirtualScanner()};
    if (device.handle == kInvalidDevice || device.scanner == nullptr) {
        std::fprintf(stderr, "qv70-tcmu: the virtual scanner did not open\n");
        return 1;
    }

    TcmuRing ring{-1, nullptr, 0};
    char message[300] = {};
    if (TcmuOpen(uio.c_str(), &ring, message, sizeof message) != 0) {
        std::fprintf(stderr, "qv70-tcmu: %s\n", message);
        return 1;
    }
    // With no flags set, system calls are not restarted after a signal, so a waiting poll returns
    // early and the stop flag is seen at once.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    bool ok = TcmuServe(&ring, Answer, &device, &gStop, message, sizeof message) == 0;
    if (!ok) std::fprintf(stderr, "qv70-tcmu: %s\n", message);
    // The ring goes first, so no command can be taken once the scanner behind it is closed.
    TcmuClose(&ring);
    PlatformCloseDevice(device.handle);
    TearDownVirtualScanner();
    return ok ? 0 : 1;
}
