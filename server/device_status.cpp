// The client's kinds of driver failure, each to the page's code and eSCL's status.
#include "device_status.h"

#include "driver_errors.h"

DeviceFailure ClassifyDriverResult(int32_t result) {
    switch (ClassifyDriverFailure(result)) {
    case kDriverNotReady:
        return {"not-ready", 500};
    case kDriverOutOfMemory:
        return {"out-of-memory", 500};
    case kDriverDeviceError:
        break;
    }
    // KOR_DEVICE_FAILED, KOR_DEVICE_BAD_COMMAND, KOR_DEVICE_NONE,
    // KOR_REFUSED and whatever else a device may answer.
    return {"device-error", 500};
}
