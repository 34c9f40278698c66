// The command module's one process-wide record: the open device, its
// identity, and the command record with its status and sense bytes that
// every command reuses.
#pragma once

#include <cstdint>

#include "qv70_platform.h"
#include "request_blocks.h"

struct CommandState {
    PlatformDevice deviceHandle; // 0 when nothing is open
    bool deviceOpen;
    uint32_t deviceReady; // 1 once a supported scanner is identified; never cleared
    char vendorId[8];
    char productId[16];
    char revisionId[4];
    uint32_t modelCode;      // ModelCode 1..7
    uint8_t sourceModeLatch; // last sourceMode sent by Set_parameter
    // Packed, but kept aligned: the pass-through reads its fields in place.
    alignas(8) ScsiScanCmd command;
    uint8_t srbStatus;
    uint8_t senseBuffer[kSenseLength];
    uint8_t scratch[100]; // data buffer of the commands without data
    char deviceName[13];  // "\\.\Scanner0", last character replaced per candidate
    uint8_t inquiry[kInquiryLength];
};

extern CommandState gCommandState;

// Test hook: back to the state at load. Closes nothing.
void ResetCommandState();
