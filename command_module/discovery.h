// Device discovery: the platform check, the eight candidate names, and the
// model identification from the INQUIRY data. InitASPI is exported.
#pragma once

#include <cstdint>

bool Check_os();
bool Open_scanner(const char* name);
void Close_scanner();
// Works on the INQUIRY buffer of CommandState; true when the device is
// supported, modelCode then set.
bool Identify_scanner();
