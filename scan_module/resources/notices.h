// User notices and the module's string tables.
#pragma once

#include <cstdint>

#include "qv70_platform.h"

// Shows the message box for string id (fallback "Processing..." under the
// caption "DIRUVIV32" when the table has no text for it).
void ShowNotice(PlatformWindow owner, uint32_t stringId, uint32_t style);
// The text of string id in the current language, or null.
const char* LoadModuleString(uint32_t stringId);
