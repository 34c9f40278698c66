// Colour line alignment into the ring of 24-bit rows.
#pragma once

#include <cstdint>

int32_t PrimeColorRing(uint8_t* ring, int32_t count);
int32_t PrimePlanarRing(uint8_t* ring, int32_t count);
int32_t FillColorRing(int32_t n);
int32_t FillPlanarRing(int32_t n);

// Sets channelOrder (lead, middle, last) for the model, its firmware
// revision and the data arrangement of the scan.
void ChooseChannelOrder();
// The ring channel that starts last: its row count is the count of complete
// ring rows.
inline int LastChannel(const uint8_t* order) {
    return order[2];
}
