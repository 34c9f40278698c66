// Image delivery: the loop behind KOR_SCAN_GetData. Source lines come from
// the block reader (or the colour ring it fills) and go through the
// resampler's call straight into buffer.
#pragma once

#include <cstdint>

#include "block_reader.h"
#include "scaler.h"
#include "scan_records.h"

// Up to lines rows into buffer, never past the promised image: the rows
// made, or the block reader's failure (rows this call made before it are
// carried to the next call).
int32_t DeliverLines(const BlockReader& reader, AlignmentRing& ring, ScalerCall& call,
                     uint8_t* buffer, int32_t lines);
