// One-line messages for failed exports, and what kind of failure each is.
#include "driver_errors.h"

#include <cstdio>

#include "qv70_32.h"

// Among driver results only KOR_REFUSED counts as the user's; a missing, busy or failing scanner
// gives false, and so do kFaultNoImageSize and kFaultOutOfMemory.
bool IsUsageError(const ClientError& error) {
    return error.fault == kFaultChoice || error.fault == kFaultTooSmall ||
           (error.fault == kFaultDriver && error.result == KOR_REFUSED);
}

std::string DescribeDriverFailure(int32_t result, const char* doing) {
    // snprintf cuts what does not fit and still ends the text, so a long doing shortens the
    // message rather than overrunning the buffer.
    char text[160];
    if (result == KOR_DEVICE_NONE) {
        std::snprintf(text, sizeof text, "no scanner found");
    } else if (result == KOR_DEVICE_NOT_READY) {
        std::snprintf(text, sizeof text, "scanner not ready (while %s)", doing);
    } else if (result == KOR_OUT_OF_MEMORY || result == KOR_MIRROR_OUT_OF_MEMORY) {
        std::snprintf(text, sizeof text, "out of memory while %s", doing);
    } else if (result == KOR_REFUSED) {
        std::snprintf(text, sizeof text, "the scanner cannot scan with these settings");
    } else {
        std::snprintf(text, sizeof text, "device error while %s (status 0x%08X)", doing,
                      static_cast<unsigned>(result));
    }
    return text;
}

std::string DescribeOpenFailure(int32_t result, const char* doing) {
    // Tested before the general wording, which has no case for KOR_NO_SCANNER and would call it a
    // device error with a status number.
    if (result == KOR_NO_SCANNER) return "no scanner found";
    return DescribeDriverFailure(result, doing);
}

DriverFailureKind ClassifyDriverFailure(int32_t result) {
    // 0x81000000 is KOR_DEVICE_BAD_COMMAND (nothing was sent): a device
    // error, not a scanner that is not ready.
    if (result == KOR_DEVICE_NOT_READY) return kDriverNotReady;
    if (result == KOR_OUT_OF_MEMORY || result == KOR_MIRROR_OUT_OF_MEMORY)
        return kDriverOutOfMemory;
    // KOR_DEVICE_NONE and KOR_REFUSED end here too, although DescribeDriverFailure words each of
    // them separately.
    return kDriverDeviceError;
}

bool SetDriverError(ClientError* error, int32_t result, const char* doing) {
    *error = ClientError{kFaultDriver, result, DescribeDriverFailure(result, doing)};
    // The constant false lets a caller record the failure and leave in one return statement.
    return false;
}

bool SetClientError(ClientError* error, ClientFault fault, std::string text) {
    *error = ClientError{fault, 0, std::move(text)};
    return false;
}
