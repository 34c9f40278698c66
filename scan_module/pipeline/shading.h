// Shading data: the gain tables of the white levels and the reduction of a
// calibration line to a scan's columns.
#pragma once

#include <cstdint>

#include "scan_records.h"

// Releases every gain table and empties its slot.
void ReleaseGainTables(ShadingReferences& refs);

// Fills table with the gain of white level whiteLevel towards top: entry v is
// the corrected value of sample v.
void BuildGainTable(uint8_t* table, int32_t whiteLevel, int32_t top);
// Registers the table of whiteLevel (0..255) towards top unless one is held.
// False when memory ran out.
bool EnsureGainTable(ShadingReferences& refs, int32_t whiteLevel, int32_t top);

// Sets mask for the hardware resolution: which of every twelve calibration
// columns a scan at that resolution sees.
void SetColumnMask(uint8_t mask[12], int32_t hwXResolution);
// Reduces a 5100-column calibration line (3 bytes a column) to the columns
// mask keeps, one byte a column (channel) for gray or three for colour, into
// out (15300 bytes); a null line stands for a line of constant value. The
// rest of out is zeroed. Returns the bytes written.
uint32_t ReduceCalibrationLine(const uint8_t mask[12], const uint8_t* line, uint8_t value,
                               uint8_t* out, bool gray, int32_t channel);
