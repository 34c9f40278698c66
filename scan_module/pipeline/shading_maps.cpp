// One channel's gain and brightness offset as one map: the table, and the
// same as arithmetic in 16-bit lanes where that gives the table's bytes for
// every sample. The arithmetic is fitted to the gain table and then checked
// against the whole table, all 256 samples, so a map is arithmetic only
// where it is exact.
#include <cstring>

#include "shading.h"

namespace {

constexpr int64_t kUnit = 65536; // the arithmetic's fraction bits: 16
constexpr int64_t kMaxFactor = 255 * kUnit + kUnit - 1;
// Shifts of the samples tried for an arithmetic without carry.
constexpr int64_t kMaxShift = 1024;
constexpr ShadeMap MakeIdentity() {
    ShadeMap m{};
    for (uint32_t v = 0; v < 256; ++v)
        m.table[v] = static_cast<uint8_t>(v);
    m.arithmetic = 1;
    m.identity = 1;
    m.whole = 1;
    m.carryFrom = 0xFFFF; // the fraction is 0: no carry
    return m;
}

// The gain as floor((v * factor + offset) / 65536) for every v up to 255
// (levels from 255 on saturate): the offset's range for one factor, or
// false when there is none.
bool OffsetRange(const uint8_t* gain, int64_t factor, int64_t& low, int64_t& high) {
    low = -(int64_t{1} << 40);
    high = int64_t{1} << 40;
    for (int64_t v = 0; v < 256; ++v) {
        const int64_t g = gain[v];
        const int64_t from = g * kUnit - v * factor;
        if (from > low) low = from;
        if (g < 255) {
            const int64_t to = (g + 1) * kUnit - v * factor;
            if (to < high) high = to;
        }
    }
    return low < high;
}

// The arithmetic of trial gives gain for every sample.
bool Gives(const ShadeMap& trial, const uint8_t* gain) {
    for (uint32_t v = 0; v < 256; ++v)
        if (ShadeArithmetic(trial, v) != gain[v]) return false;
    return true;
}

// The arithmetic of trial into map.
void Take(const ShadeMap& trial, ShadeMap& map) {
    map.shift = trial.shift;
    map.whole = trial.whole;
    map.fraction = trial.fraction;
    map.carryFrom = trial.carryFrom;
    map.bias = trial.bias;
}

// The room the offset has with factor: negative where no offset fits.
int64_t Slack(const uint8_t* gain, int64_t factor) {
    int64_t low, high;
    OffsetRange(gain, factor, low, high);
    return high - low;
}

// Sets the arithmetic of map (its offset aside) to give gain; false when no
// factor does. The room for the offset shrinks on either side of the best
// factor (the lowest of the upper bounds less the highest of the lower ones,
// a concave function of the factor), so that factor is found by ternary
// search near the slope of the table.
bool Fit(const uint8_t* gain, ShadeMap& map) {
    // The slope at the last unsaturated sample bounds the factor to within
    // half a level over that sample (and a little for the rounding).
    int64_t last = 0;
    for (int64_t v = 255; v >= 1 && last == 0; --v)
        if (gain[v] < 255) last = v;
    int64_t lo = 0, hi = kMaxFactor;
    if (last > 0) {
        const int64_t estimate = gain[last] * kUnit / last, reach = kUnit / last / 2 + 2;
        lo = estimate > reach ? estimate - reach : 0;
        hi = estimate + reach < kMaxFactor ? estimate + reach : kMaxFactor;
    }
    while (hi - lo > 2) {
        const int64_t a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
        const int64_t sa = Slack(gain, a), sb = Slack(gain, b);
        if (sa < sb)
            lo = a + 1;
        else if (sa > sb)
            hi = b - 1;
        else
            lo = a, hi = b;
    }
    int64_t factor = lo;
    for (int64_t f = lo + 1; f <= hi; ++f)
        if (Slack(gain, f) > Slack(gain, factor)) factor = f;
    int64_t low, high;
    if (!OffsetRange(gain, factor, low, high)) return false;
    ShadeMap trial{}; // no brightness offset
    trial.whole = static_cast<uint16_t>(factor / kUnit);
    trial.fraction = static_cast<uint16_t>(factor % kUnit);
    // Samples moved up by shift, so that the offset is whole levels: then
    // there is no carry to compute. v * factor + offset is
    // (v + shift) * factor + (offset - shift * factor).
    for (int64_t shift = 0; shift <= kMaxShift; ++shift) {
        const int64_t rest = low - shift * factor;
        const int64_t levels = rest >= 0 ? (rest + kUnit - 1) / kUnit : -(-rest / kUnit);
        if (levels * kUnit + shift * factor >= high) continue;
        trial.shift = static_cast<uint16_t>(shift);
        trial.carryFrom = 0; // always a carry, taken off the bias
        trial.bias = static_cast<uint16_t>(levels - 1);
        if (Gives(trial, gain)) {
            Take(trial, map);
            return true;
        }
    }
    trial.shift = 0;
    const int64_t offset = low < 1 && high > 1 ? 1 : low;
    // The offset's whole levels go to bias, its fraction decides the carry.
    int64_t whole = offset >= 0 ? offset / kUnit : -((-offset + kUnit - 1) / kUnit);
    const int64_t fraction = offset - whole * kUnit;
    if (fraction == 0) {
        trial.carryFrom = 0; // always a carry, taken off the bias
        --whole;
    } else {
        trial.carryFrom = static_cast<uint16_t>(kUnit - fraction);
    }
    trial.bias = static_cast<uint16_t>(whole);
    if (!Gives(trial, gain)) return false;
    Take(trial, map);
    return true;
}

} // namespace

const ShadeMap kIdentityShadeMap = MakeIdentity();
const ShadeMap kIdentityShadeMaps[3] = {MakeIdentity(), MakeIdentity(), MakeIdentity()};

uint8_t ShadeArithmetic(const ShadeMap& map, uint32_t v) {
    const auto u = static_cast<uint16_t>(v + map.shift);
    const uint32_t product = static_cast<uint32_t>(u) * map.fraction;
    const auto low = static_cast<uint16_t>(product);
    const auto high = static_cast<uint16_t>(product >> 16);
    const auto r = static_cast<uint16_t>(static_cast<uint32_t>(u) * map.whole + high + map.bias +
                                         (low >= map.carryFrom ? 1u : 0u));
    uint32_t out = r > 255 ? 255u : r;
    out = out + map.raise > 255 ? 255u : out + map.raise;
    out = out > map.lower ? out - map.lower : 0u;
    return static_cast<uint8_t>(out);
}

void BuildShadeMap(const uint8_t* gain, const uint8_t* offsetMap, uint8_t raise, uint8_t lower,
                   ShadeMap& map) {
    map = ShadeMap{};
    bool identity = true;
    for (uint32_t v = 0; v < 256; ++v) {
        map.table[v] = offsetMap[gain[v]];
        identity = identity && map.table[v] == v;
    }
    map.identity = identity ? 1 : 0;
    map.raise = raise;
    map.lower = lower;
    if (!Fit(gain, map)) return;
    // The whole map, offset too, sample by sample.
    bool exact = true;
    for (uint32_t v = 0; v < 256 && exact; ++v)
        exact = ShadeArithmetic(map, v) == map.table[v];
    map.arithmetic = exact ? 1 : 0;
}
