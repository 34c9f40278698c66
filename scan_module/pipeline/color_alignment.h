// Colour line alignment into the ring of 24-bit rows. Raw lines come from
// the block reader; priming runs over the first 2 x lineGap lines at the scan
// start, filling adds rows as delivery needs them.
#pragma once

#include <cstdint>

#include "block_reader.h"
#include "scan_records.h"

// 0, or the block reader's failure.
int32_t PrimeColorRing(const BlockReader& reader, AlignmentRing& ring, int32_t count);
// The raw lines processed, or the block reader's failure.
int32_t PrimePlanarRing(const BlockReader& reader, AlignmentRing& ring, int32_t count);
int32_t FillColorRing(const BlockReader& reader, AlignmentRing& ring, int32_t n);
int32_t FillPlanarRing(const BlockReader& reader, AlignmentRing& ring, int32_t n);

// Sets order (lead, middle, last ring channel) for the model, its firmware
// revision (the identification's first revision byte) and the data
// arrangement of the scan.
void ChooseChannelOrder(uint32_t model, int32_t scanSource, uint8_t revision, uint8_t order[3]);
// The ring channel that starts last: its row count is the count of complete
// ring rows.
inline int LastChannel(const uint8_t* order) {
    return order[2];
}
