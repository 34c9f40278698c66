// Shading calibration: dark and white references and the gain tables.
#pragma once

#include <cstdint>

#include "qv70_platform.h"

int32_t ReadDarkReference(PlatformWindow owner);
int32_t ScaleDarkReference();
int32_t CalibrateShading(PlatformWindow owner);
// Releases every gain table and empties its slot.
void ReleaseGainTables();
