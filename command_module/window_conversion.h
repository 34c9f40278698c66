// Conversion of the caller's window from thousandths of an inch to the
// pixel form SET WINDOW takes.
#pragma once

#include <cstdint>

#include "request_blocks.h"

uint16_t Swap_word(uint16_t value);
uint32_t Swap_dword(uint32_t value);

// In place. False, with the window left as it was, for a composition other
// than 0, 1, 2 and 5 or a window whose pixel values do not fit its fields
// (16 bits for the row layout, 32 for the descriptor's geometry).
bool Convert_window(WindowBuffer* window);
