// The Linux sg pass-through of the POSIX backend. Not exported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv70_platform.h"

// Linux SCSI generic backend through sg_pt: the device operations of the
// backend record.
void* SgOpenDevice(const char* path);
void SgCloseDevice(void* device);
bool SgSendCommand(void* device, const ScsiScanCmd* cmd, uint8_t* data, uint32_t len,
                   uint8_t* srbStatus, uint8_t* sense, bool* senseValid);
