// Outcome of one pass-through request as a system reports it, and its one
// mapping onto the SRB status byte. Used by backends whose pass-through does
// not speak SRB codes itself.
#pragma once

#include <cstdint>

struct PassThroughOutcome {
    bool transportFailed; // the request never reached the device (OS or host error)
    uint8_t scsiStatus;   // SCSI status byte: 0x00 good, 0x02 check condition, 0x08 busy ...
    int32_t residual;     // bytes requested minus bytes transferred (negative: over-run)
    uint32_t senseLength; // valid sense bytes
};

// Good and complete = 0x01, good with a residual = 0x12, check condition =
// 0x04 (sense valid when any came), busy and others = 0x04 with no sense,
// transport failure = 0 (nothing written). *senseValid says whether the sense
// bytes should be handed on.
uint8_t MapPassThroughOutcome(const PassThroughOutcome& outcome, bool* senseValid);
