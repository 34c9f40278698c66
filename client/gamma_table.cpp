/*
 * Fills the lookup table from a power curve; with gamma 2, entry 1024 gives 255 * sqrt(0.25006),
 * rounded to 128.
 */
#include "gamma_table.h"

#include <cmath>

void BuildGammaTable(double gamma, uint8_t table[kGammaEntries]) {
    for (int i = 0; i < kGammaEntries; ++i) {
        double level = std::pow(i / static_cast<double>(kGammaEntries - 1), 1.0 / gamma);
        long value = std::lround(255.0 * level);
        table[i] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
}
