// Every copy of the shading's table lookups this processor runs, and the
// AVX-512 copy built on a portable implementation of its instructions, gives
// the portable loop's bytes: random samples and tables, odd lengths,
// unaligned starts, each channel of the ring, and nothing written outside
// its bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "shading.h"

namespace {

constexpr size_t kGuard = 80; // bytes checked on each side of a result

const size_t kLengths[] = {0,   1,   2,   3,   5,   63,  64,  65,   127,  128,
                           129, 190, 191, 192, 193, 383, 385, 1001, 15300};

struct Data {
    std::mt19937 rng{1234};
    uint8_t tables[3][256];
    std::vector<uint8_t> Bytes(size_t n) {
        std::vector<uint8_t> v(n);
        for (uint8_t& b : v)
            b = static_cast<uint8_t>(rng());
        return v;
    }
    Data() {
        for (auto& t : tables)
            for (uint8_t& e : t)
                e = static_cast<uint8_t>(rng());
    }
};

#ifdef QV70_SIMDE
} // namespace
extern const ShadeKernels kShadeVbmiPortableKernels;
namespace {
#endif

// The copies this processor runs beyond the portable loops.
std::vector<const ShadeKernels*> Wider() {
    std::vector<const ShadeKernels*> found;
    for (int level = kShadeBaseline + 1; level < kShadeLevels; ++level)
        if (const ShadeKernels* k = ShadeKernelsFor(level)) found.push_back(k);
    return found;
}

// Those, and the copies built on portable instructions.
std::vector<const ShadeKernels*> Compared() {
    std::vector<const ShadeKernels*> found = Wider();
#ifdef QV70_SIMDE
    found.push_back(&kShadeVbmiPortableKernels);
#endif
    return found;
}

TEST(ShadeKernelsTest, TheChosenCopiesAreOnesTheProcessorRuns) {
    const ShadeKernels* chosen = ChosenShadeKernels();
    bool known = false;
    for (int level = kShadeBaseline; level < kShadeLevels; ++level)
        known = known || ShadeKernelsFor(level) == chosen;
    EXPECT_TRUE(known);
    ASSERT_NE(ShadeKernelsFor(kShadeBaseline), nullptr);
    EXPECT_EQ(ShadeKernelsFor(kShadeLevels), nullptr);
    if (Wider().empty()) GTEST_SKIP() << "only the portable loops run here";
}

TEST(ShadeKernelsTest, MapsMatchThePortableLoops) {
    const ShadeKernels& base = *ShadeKernelsFor(kShadeBaseline);
    Data d;
    if (Compared().empty()) GTEST_SKIP() << "no copy but the portable loops here";
    for (const ShadeKernels* wide : Compared())
        for (size_t n : kLengths)
            for (size_t start : {size_t{0}, size_t{1}, size_t{7}}) {
                const std::vector<uint8_t> src = d.Bytes(start + n + kGuard);
                const std::vector<uint8_t> fill = d.Bytes(start + n + 2 * kGuard);
                std::vector<uint8_t> want = fill, got = fill;
                base.map(want.data() + kGuard, src.data() + start, n, d.tables[1]);
                wide->map(got.data() + kGuard, src.data() + start, n, d.tables[1]);
                ASSERT_EQ(got, want) << "map n " << n << " start " << start;
                want = fill, got = fill;
                base.map3(want.data() + kGuard, src.data() + start, n, d.tables);
                wide->map3(got.data() + kGuard, src.data() + start, n, d.tables);
                ASSERT_EQ(got, want) << "map3 n " << n << " start " << start;
                // In place.
                std::vector<uint8_t> a = src, b = src;
                base.map3(a.data() + start, a.data() + start, n, d.tables);
                wide->map3(b.data() + start, b.data() + start, n, d.tables);
                ASSERT_EQ(a, b) << "map3 in place n " << n;
                a = src, b = src;
                base.map(a.data() + start, a.data() + start, n, d.tables[2]);
                wide->map(b.data() + start, b.data() + start, n, d.tables[2]);
                ASSERT_EQ(a, b) << "map in place n " << n;
            }
}

TEST(ShadeKernelsTest, RingChannelsMatchThePortableLoop) {
    const ShadeKernels& base = *ShadeKernelsFor(kShadeBaseline);
    Data d;
    if (Compared().empty()) GTEST_SKIP() << "no copy but the portable loops here";
    for (const ShadeKernels* wide : Compared())
        for (size_t pixels : kLengths)
            for (uint32_t step : {1u, 3u})
                for (uint32_t k = 0; k < 3; ++k) {
                    // An interleaved line starts at its channel's byte, a plane at
                    // its first sample.
                    const std::vector<uint8_t> line = d.Bytes(3 * pixels + kGuard);
                    const uint8_t* src = line.data() + (step == 3 ? k : pixels * k);
                    const std::vector<uint8_t> ring = d.Bytes(3 * pixels + 2 * kGuard);
                    std::vector<uint8_t> want = ring, got = ring;
                    const auto n = static_cast<uint32_t>(pixels);
                    base.mapToRing(want.data() + kGuard + k, src, step, n, d.tables[k]);
                    wide->mapToRing(got.data() + kGuard + k, src, step, n, d.tables[k]);
                    ASSERT_EQ(got, want) << "pixels " << pixels << " step " << step << " k " << k;
                }
}

} // namespace
