// Movable memory of the scan module: every buffer is taken from the
// platform, locked on creation and kept as its handle and locked address.
#pragma once

#include <cstdint>

#include "qv70_platform.h"

// Obtains and locks bytes (zero-filled on request). Null when memory ran
// out; *handle is then null too.
uint8_t* ObtainModuleBuffer(uint32_t bytes, bool zeroFill, MemHandle* handle);
// Unlocks and frees a held buffer and clears both; nothing when not held.
void ReleaseModuleBuffer(MemHandle* handle, uint8_t** address);
