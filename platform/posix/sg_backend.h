// Internal parts of the POSIX backend: candidate lookup, the Linux sg
// pass-through and the settings string reader. Not exported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv70_platform.h"

// Fills path with the device node of candidate index (0..7); false when the
// candidate does not exist.
bool FindCandidatePath(int index, char* path, size_t pathSize);

// Linux SCSI generic backend through sg_pt: the device operations of the
// backend record.
void* SgOpenDevice(const char* path);
void SgCloseDevice(void* device);
bool SgSendCommand(void* device, const ScsiScanCmd* cmd, uint8_t* data, uint32_t len,
                   uint8_t* srbStatus, uint8_t* sense, bool* senseValid);
