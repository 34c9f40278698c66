// Checks and geometry rules shared by the parameter and geometry exports.
#pragma once

#include <cstdint>

#include "qv70_32.h"

// False for a record the module cannot scan with (mode, resolution, area,
// halftone size); KOR_SCAN_SetParam then refuses it before storing anything.
bool ScanParamAcceptable(const ScanParam& param);

// The resolutions asked of the device for a requested resolution.
int32_t HardwareXResolution(int32_t xResolution);
int32_t HardwareYResolution(int32_t yResolution);
