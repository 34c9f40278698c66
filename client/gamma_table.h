// Gamma tables for the scanner: 4096 entries, one per 12-bit input level
// (entry i is the output for the sensor value i / 4095 of full scale), each
// an 8-bit output level. An 8-bit sample v is looked up at entry 16 v + 8.
#pragma once

#include <cstdint>

constexpr int kGammaEntries = 4096;

// out = 255 * (in / 4095) ^ (1 / gamma), rounded; gamma 1 is the straight
// ramp 255 * i / 4095.
void BuildGammaTable(double gamma, uint8_t table[kGammaEntries]);
