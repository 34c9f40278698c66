// Held buffers of the scan module: every buffer is taken from the platform's
// movable memory, locked on creation and kept as its handle and locked
// address until it is released.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv70_platform.h"

// What a caller reports when a held buffer cannot be had.
constexpr int32_t kHeldBufferOutOfMemory = 64;

// Obtains and locks bytes (zero-filled on request). Null when memory ran
// out; *handle is then null too.
uint8_t* ObtainHeldBuffer(size_t bytes, bool zeroFill, MemHandle* handle);
// Unlocks and frees a held buffer and clears both; nothing when not held
// (address may be null when the caller keeps no address).
void ReleaseHeldBuffer(MemHandle* handle, uint8_t** address);
