// Shading calibration from the device, into the scan state's references.
#pragma once

#include <cstdint>

#include "qv70_platform.h"

int32_t ReadDarkReference(PlatformWindow owner);
int32_t ScaleDarkReference();
int32_t CalibrateShading(PlatformWindow owner);
