// The fast line and blend functions against the reference copy of the
// functions they replaced: the division identity and the exact run lengths
// over every value they can meet, then whole lines of many sizes and contents.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "scaler.h"
#include "scaler_reference.h"
#include "scaler_test_support.h"

namespace {

TEST(ScalerReference, ReciprocalsDivideEverySumExactly) {
    for (uint32_t count = 1; count <= kMaxReciprocalCount; ++count) {
        uint32_t wrong = 0;
        for (uint32_t sum = 0; sum <= 255 * count; ++sum)
            wrong += DivideByCount(sum, count) != sum / count;
        ASSERT_EQ(wrong, 0u) << "count " << count;
    }
}

// Every run length claimed exact: for every pair of bytes, every step of the
// binary32 interpolation truncates to the integer form.
TEST(ScalerReference, ExactRunLengthsMatchBinary32Everywhere) {
    uint32_t claimed = 0;
    for (uint32_t run = 1; run < 64; ++run) {
        if (!RunIsExact(run)) continue;
        ++claimed;
        uint32_t wrong = 0;
        for (uint32_t from = 0; from < 256; ++from) {
            for (uint32_t to = 0; to < 256; ++to) {
                float value = static_cast<float>(from);
                const float increment = static_cast<float>((static_cast<double>(to) - from) / run);
                for (uint32_t k = 0; k < run; ++k) {
                    const uint32_t sum = from * run + k * to - k * from;
                    const auto single = static_cast<uint8_t>(static_cast<int32_t>(value));
                    wrong += DivideByCount(sum, run) != single;
                    value = value + increment;
                }
            }
        }
        ASSERT_EQ(wrong, 0u) << "run " << run;
    }
    // Runs of 6 are not exact (1 toward 11: 5.99999952 at step 3), so they
    // keep the binary32 steps.
    EXPECT_FALSE(RunIsExact(6));
    EXPECT_GE(claimed, 8u);
}

ScaleLineFn ReferenceFor(uint32_t bits, uint32_t srcPixels, uint32_t dstPixels) {
    if (srcPixels > dstPixels)
        return bits == 1   ? reference::ReferenceShrinkLine1
               : bits == 8 ? reference::ReferenceShrinkLine8
                           : reference::ReferenceShrinkLine24;
    return bits == 8 ? reference::ReferenceEnlargeLine8 : reference::ReferenceEnlargeLine24;
}

// Index of the first byte where two lines differ, or their size.
size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i == a.size() && i == b.size() ? a.size() : i;
}

enum class Content { Random, Ramp, Flat, Extremes };

std::vector<uint8_t> Line(std::mt19937& rng, Content content, size_t bytes) {
    std::vector<uint8_t> line = RandomBytes(rng, bytes);
    const uint8_t base = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < bytes; ++i) {
        if (content == Content::Ramp) line[i] = static_cast<uint8_t>(base + i / 3);
        if (content == Content::Flat) line[i] = base;
        if (content == Content::Extremes) line[i] = (line[i] & 1) ? 255 : 0;
    }
    return line;
}

// Sizes that give every kind of run: reductions by less than 2 and by up to
// 600 (runs past the reciprocal table), enlargements by 1 to 70 (exact and binary32 runs), and
// the page widths.
std::vector<std::pair<uint32_t, uint32_t>> Sizes(std::mt19937& rng) {
    std::vector<std::pair<uint32_t, uint32_t>> sizes = {
        {10, 4},      {4, 6},     {3, 8},     {3, 5},       {5100, 2550}, {5100, 3825},
        {5100, 1275}, {5100, 8},  {65535, 2}, {65535, 100}, {2550, 5100}, {3825, 5100},
        {1275, 5100}, {100, 600}, {2, 65535}, {850, 65535}, {5100, 5101}, {5101, 5100},
    };
    for (int i = 0; i < 120; ++i) {
        const uint32_t n = 2 + rng() % 400;
        const uint32_t factor = 1 + rng() % 70;
        const uint32_t m = n * factor + rng() % (n + 1);
        if (m <= 65535) sizes.emplace_back(n, m);
        const uint32_t big = n * factor + rng() % 3;
        if (big <= 65535) sizes.emplace_back(big, n);
        sizes.emplace_back(n + 1 + rng() % n, n); // runs of one and two pixels
    }
    return sizes;
}

TEST(ScalerReference, LinesMatchTheReferenceByteForByte) {
    std::mt19937 rng(1616);
    const std::vector<std::pair<uint32_t, uint32_t>> sizes = Sizes(rng);
    uint32_t grouped = 0; // 24-bit reductions made by shuffles
    for (uint32_t bits : {1u, 8u, 24u}) {
        for (auto [srcPixels, dstPixels] : sizes) {
            if (srcPixels == dstPixels || (bits == 1 && srcPixels < dstPixels)) continue;
            SCOPED_TRACE(testing::Message() << bits << "-bit " << srcPixels << " -> " << dstPixels);
            ScalerPtr scaler = MakeLineScaler(bits, srcPixels, dstPixels);
            ASSERT_NE(scaler, nullptr);
            const ScaleLineFn referenceLine = ReferenceFor(bits, srcPixels, dstPixels);
            for (Content content :
                 {Content::Random, Content::Ramp, Content::Flat, Content::Extremes}) {
                const std::vector<uint8_t> src =
                    Line(rng, content, ScalerPixelBytes(srcPixels, bits));
                std::vector<uint8_t> fast(scaler->dstLineBytes, 0xA5);
                std::vector<uint8_t> slow(scaler->dstLineBytes, 0xA5);
                scaler->scaleLine(scaler.get(), fast.data(), src.data());
                referenceLine(scaler.get(), slow.data(), src.data());
                ASSERT_EQ(FirstDifference(fast, slow), fast.size())
                    << "content " << static_cast<int>(content);
                if (scaler->lineGroupCount != 0) {
                    // The scalar loop alone, as on a processor without shuffles.
                    const uint32_t groups = scaler->lineGroupCount;
                    scaler->lineGroupCount = 0;
                    std::vector<uint8_t> scalar(scaler->dstLineBytes, 0xA5);
                    scaler->scaleLine(scaler.get(), scalar.data(), src.data());
                    scaler->lineGroupCount = groups;
                    ASSERT_EQ(FirstDifference(scalar, slow), scalar.size())
                        << "scalar, content " << static_cast<int>(content);
                    ++grouped;
                }
            }
        }
    }
    if (ScalerShufflesAvailable()) {
        EXPECT_GT(grouped, 100u);
    }
}

TEST(ScalerReference, AverageRowsMatchesTheReference) {
    std::mt19937 rng(70);
    std::vector<uint8_t> prev = RandomBytes(rng, 20000), cur = RandomBytes(rng, 20000);
    prev[3] = cur[3] = 255;
    for (uint32_t bytes : {0u, 1u, 7u, 31u, 32u, 33u, 100u, 15300u, 19990u}) {
        for (uint32_t offset : {0u, 1u, 5u}) {
            std::vector<uint8_t> fast(bytes + offset, 0x11), slow(bytes + offset, 0x11);
            AverageRows(bytes, fast.data() + offset, prev.data() + offset, cur.data() + offset);
            reference::ReferenceAverageRows(bytes, slow.data() + offset, prev.data() + offset,
                                            cur.data() + offset);
            ASSERT_EQ(FirstDifference(fast, slow), fast.size()) << bytes << " bytes at " << offset;
        }
    }
}

} // namespace
