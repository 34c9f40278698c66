// Image delivery: the loop behind KOR_SCAN_GetData.
#pragma once

#include <cstdint>

int32_t DeliverLines(uint8_t* buffer, int32_t lines);
