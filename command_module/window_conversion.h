// Conversion of the caller's window from thousandths of an inch to the
// pixel form SET WINDOW takes.
#pragma once

#include <cstdint>

#include "request_blocks.h"

uint16_t Swap_word(uint16_t value);
uint32_t Swap_dword(uint32_t value);

// In place; false for a composition other than 0, 1, 2 and 5 (the geometry
// fields are converted by then, nothing else).
bool Convert_window(WindowBuffer* window);
