// Helpers shared by the resampler tests.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "scaler.h"

struct ScalerDeleter {
    void operator()(ScalerState* scaler) const { DestroyScaler(scaler); }
};
using ScalerPtr = std::unique_ptr<ScalerState, ScalerDeleter>;

inline ScalerPtr MakeScaler(uint32_t bits, uint32_t srcLineBytes, uint32_t srcPixels,
                            uint32_t srcLines, uint32_t dstPixels, uint32_t dstLines) {
    ScalerState* scaler = nullptr;
    CreateScaler(bits, srcLineBytes, srcPixels, srcLines, dstPixels, dstLines, &scaler);
    return ScalerPtr(scaler);
}

// A scaler for one line in each direction's worth of line-function tests.
inline ScalerPtr MakeLineScaler(uint32_t bits, uint32_t srcPixels, uint32_t dstPixels) {
    return MakeScaler(bits, ScalerPixelBytes(srcPixels, bits), srcPixels, 1, dstPixels, 1);
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t count) {
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

// Output pixels of a 1-bit line, as 0/1 values.
inline std::vector<int> Bits(const uint8_t* line, uint32_t pixels) {
    std::vector<int> bits(pixels);
    for (uint32_t i = 0; i < pixels; ++i)
        bits[i] = (line[i >> 3] >> (7 - (i & 7))) & 1;
    return bits;
}
