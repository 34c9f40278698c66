// The driver's results by their public names, each to the page's code and eSCL's status.
#include "device_status.h"

#include "qv70_32.h"

DeviceFailure ClassifyDriverResult(int32_t result) {
    switch (result) {
    case KOR_DEVICE_NOT_READY:
        return {"not-ready", 500};
    case KOR_OUT_OF_MEMORY:
    case KOR_MIRROR_OUT_OF_MEMORY:
        return {"out-of-memory", 500};
    default:
        // KOR_DEVICE_FAILED, KOR_DEVICE_BAD_COMMAND, KOR_DEVICE_NONE,
        // KOR_REFUSED and whatever else a device may answer.
        return {"device-error", 500};
    }
}
