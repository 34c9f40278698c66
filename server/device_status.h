// What a failed export's result becomes in qv70d's two protocols: the scan
// page's error code (the page words its message by it) and the HTTP status
// eSCL answers a page with.
#pragma once

#include <cstdint>

struct DeviceFailure {
    const char* pageCode; // "not-ready", "out-of-memory", "device-error"
    int esclStatus;
};

DeviceFailure ClassifyDriverResult(int32_t result);
