// The resampler against an integer model of its binary32 rule
// (binary32_model.h), over many widths and line counts in both directions,
// at 1, 8 and 24 bits. On x86 each case runs again with the x87 precision
// control set to 24, 53 and 64 bits, as a caller may leave it: the images
// must not change, which they do where positions or interpolated values are
// kept in x87 registers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "binary32_model.h"
#include "scaler.h"
#include "scaler_test_support.h"
#include "x87_precision.h"

namespace {

const int kPrecisions[] = {0, 24, 53, 64};

struct Size {
    uint32_t bits, srcPixels, srcLines, dstPixels, dstLines;
};

std::string Describe(const Size& s, int precision) {
    return std::to_string(s.bits) + "-bit " + std::to_string(s.srcPixels) + "x" +
           std::to_string(s.srcLines) + " -> " + std::to_string(s.dstPixels) + "x" +
           std::to_string(s.dstLines) + ", x87 precision " + std::to_string(precision);
}

// The scaler's rows (pixel bytes) from one call over the whole image.
std::vector<std::vector<uint8_t>> Scale(const Size& s, const std::vector<uint8_t>& source,
                                        uint32_t srcLineBytes) {
    std::vector<std::vector<uint8_t>> rows;
    ScalerPtr scaler =
        MakeScaler(s.bits, srcLineBytes, s.srcPixels, s.srcLines, s.dstPixels, s.dstLines);
    if (scaler == nullptr) return rows;
    const uint32_t rowBytes = scaler->dstLineBytes;
    std::vector<uint8_t> out(static_cast<size_t>(rowBytes) * s.dstLines, 0);
    ScalerCall call{};
    call.scaler = scaler.get();
    call.src = source.data();
    call.srcLinesAvail = s.srcLines;
    call.dst = out.data();
    call.dstLinesWanted = s.dstLines;
    ScaleLines(&call);
    const uint32_t pixelBytes = ScalerPixelBytes(s.dstPixels, s.bits);
    for (uint32_t k = 0; k < s.dstLines; ++k) {
        const uint8_t* row = out.data() + static_cast<size_t>(k) * rowBytes;
        rows.emplace_back(row, row + pixelBytes);
    }
    return rows;
}

// Every size at every precision; a failure names the first row that differs.
void ExpectModel(const std::vector<Size>& sizes) {
    std::mt19937 rng(7);
    for (const Size& s : sizes) {
        const uint32_t srcLineBytes = ScalerRowBytes(s.srcPixels, s.bits);
        const std::vector<uint8_t> source =
            RandomBytes(rng, static_cast<size_t>(srcLineBytes) * s.srcLines);
        const auto expected = binary32::ScaleImage(source.data(), srcLineBytes, s.bits, s.srcPixels,
                                                   s.srcLines, s.dstPixels, s.dstLines);
        for (int precision : kPrecisions) {
            std::vector<std::vector<uint8_t>> rows;
            {
                X87Precision x87(precision);
                if (precision != 0 && X87Precision::Bits() != 0) {
                    ASSERT_EQ(X87Precision::Bits(), precision);
                }
                rows = Scale(s, source, srcLineBytes);
            }
            ASSERT_EQ(rows.size(), expected.size()) << Describe(s, precision);
            for (size_t k = 0; k < rows.size(); ++k)
                ASSERT_EQ(rows[k], expected[k]) << Describe(s, precision) << ", row " << k;
        }
    }
}

// Output counts around n: reductions to every size from 1 up, enlargements
// to the hardware resolutions' ratios and the sizes next to them, and the
// sizes where runs of 2 and the closing entry meet (2n - 1, 2n, 2n + 1).
std::vector<uint32_t> OutputCounts(uint32_t n, uint32_t count) {
    std::vector<uint32_t> m;
    for (uint32_t k = 1; k <= count; ++k)
        m.push_back(1 + static_cast<uint32_t>((static_cast<uint64_t>(6 * n) * k) / count));
    for (uint32_t factor : {2u, 3u, 4u, 6u, 8u, 12u, 24u})
        for (int32_t d : {-1, 0, 1})
            m.push_back(static_cast<uint32_t>(static_cast<int32_t>(factor * n / 2) + d));
    std::vector<uint32_t> kept;
    for (uint32_t v : m)
        if (v >= 1 && v < 65536) kept.push_back(v);
    return kept;
}

TEST(ScalerBinary32, WidthsAtEveryDepthMatchTheRule) {
    // Source widths of the hardware resolutions across a page and a window,
    // and small ones.
    std::vector<Size> sizes;
    for (uint32_t bits : {8u, 24u, 1u})
        for (uint32_t n : {1u, 3u, 10u, 127u, 425u, 850u, 2550u, 5100u})
            for (uint32_t m : OutputCounts(n, n >= 2550 ? 64 : 128))
                sizes.push_back({bits, n, 1, m, 1});
    ExpectModel(sizes);
}

TEST(ScalerBinary32, LineCountsMatchTheRule) {
    // Narrow lines so that the rows show the vertical choice and its blends.
    std::vector<Size> sizes;
    for (uint32_t bits : {8u, 24u, 1u})
        for (uint32_t n : {1u, 2u, 5u, 100u, 1001u, 3300u})
            for (uint32_t m : OutputCounts(n, 64))
                sizes.push_back({bits, 5, n, 5, m});
    ExpectModel(sizes);
}

TEST(ScalerBinary32, BothDirectionsTogetherMatchTheRule) {
    // A colour and a gray window of a page enlarged to 2400 and 3600 dpi
    // across from 600 and to 1200 along from 300, and reduced to 150.
    ExpectModel({
        {24, 1181, 40, 4724, 160},
        {24, 1181, 40, 7087, 20},
        {8, 5100, 12, 30600, 48},
        {8, 5100, 12, 20400, 6},
        {8, 850, 300, 425, 150},
        {1, 5100, 10, 30600, 40},
    });
}

TEST(ScalerBinary32, ModelKeepsTheRuleExamples) {
    // The rule's own examples, so that the model is seen to be the rule.
    EXPECT_EQ(binary32::KeepFlags(10, 4), (std::vector<uint8_t>{1, 0, 0, 1, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(binary32::AdvanceFlags(4, 6), (std::vector<uint8_t>{0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(binary32::RunLengths(4, 6), (std::vector<uint32_t>{1, 2, 2, 1}));
    EXPECT_EQ(binary32::RunLengths(3, 8), (std::vector<uint32_t>{2, 4, 1}));
    EXPECT_EQ(binary32::RowSource(9, 4), (std::vector<uint32_t>{0, 3, 5, 8}));
    EXPECT_EQ(binary32::RowSource(10, 1), (std::vector<uint32_t>{9}));
    EXPECT_EQ(binary32::AdvanceFlags(5, 10),
              (std::vector<uint8_t>{0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0}));
    // 0.6 in binary32 is 0.60000002384185791015625 = 10066330 * 2^-24.
    EXPECT_EQ(binary32::Step(4, 6), binary32::Fixed{10066330} << 16);
    const uint8_t gray[] = {10, 20, 41, 50};
    EXPECT_EQ(binary32::ScaleLine(gray, 8, 4, 6), (std::vector<uint8_t>{10, 20, 30, 41, 45, 50}));
    const uint8_t shrink[] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    EXPECT_EQ(binary32::ScaleLine(shrink, 8, 10, 4), (std::vector<uint8_t>{0, 20, 50, 80}));
}

TEST(ScalerBinary32, ModelArithmeticIsBinary32) {
    // Where this build's own floating point is binary32 and binary64
    // (FLT_EVAL_METHOD 0), the model's quotients and sums agree with it.
    if (FLT_EVAL_METHOD != 0) GTEST_SKIP() << "floating point of this build is wider";
    auto fixed = [](double value) {
        return static_cast<binary32::Fixed>(std::ldexp(value, binary32::kFractionBits));
    };
    std::mt19937 rng(11);
    for (int i = 0; i < 200000; ++i) {
        const int64_t num = static_cast<int64_t>(rng() % 131071) - 65535;
        const int64_t den = 1 + rng() % 65535;
        const float q = static_cast<float>(static_cast<double>(num) / static_cast<double>(den));
        ASSERT_EQ(binary32::QuotientToSingle(num, den), fixed(q)) << num << " / " << den;
        const float a = static_cast<float>(rng() % 65536) / 256.0f;
        const float sum = a + q;
        ASSERT_EQ(binary32::ToSingle(fixed(a) + fixed(q)), fixed(sum)) << a << " + " << q;
    }
}

} // namespace
