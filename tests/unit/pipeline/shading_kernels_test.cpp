// Every copy of the shading's table lookups this processor runs, and the
// AVX-512 copy built on a portable implementation of its instructions, gives
// the portable loop's bytes: random samples and maps (tables alone, maps
// whose arithmetic gives their table, the identity), odd lengths, unaligned
// starts, each channel of the ring, and nothing written outside its bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "shading.h"

#ifdef QV70_SIMDE
extern const ShadeKernels kShadeVbmiPortableKernels;
#endif

namespace {

constexpr size_t kGuard = 80; // bytes checked on each side of a result

const size_t kLengths[] = {0,   1,   2,   3,   5,   15,  16,  17,   31,   32,  33,
                           47,  48,  49,  63,  64,  65,  95,  96,   97,   127, 128,
                           129, 190, 191, 192, 193, 383, 385, 1001, 15300};

struct Data {
    std::mt19937 rng{1234};
    // Sets of three channel maps: random tables, random arithmetic with and
    // without carries (one offset shared, as the brightness is), the identity.
    std::vector<std::vector<ShadeMap>> sets;
    std::vector<uint8_t> Bytes(size_t n) {
        std::vector<uint8_t> v(n);
        for (uint8_t& b : v)
            b = static_cast<uint8_t>(rng());
        return v;
    }
    // carryless: a carryFrom of 0 (the carry always, in the bias).
    ShadeMap Arithmetic(uint8_t raise, uint8_t lower, bool carryless) {
        ShadeMap m{};
        m.whole = static_cast<uint16_t>(rng() % 4 == 0 ? rng() % 256 : rng() % 3);
        m.fraction = static_cast<uint16_t>(rng());
        m.shift = static_cast<uint16_t>(rng() % 2 == 0 ? 0 : rng() % 600);
        m.carryFrom = static_cast<uint16_t>(carryless ? 0 : rng());
        m.bias = static_cast<uint16_t>(rng() % 5 == 0 ? rng() : rng() % 3);
        m.raise = raise;
        m.lower = lower;
        m.arithmetic = 1;
        for (uint32_t v = 0; v < 256; ++v)
            m.table[v] = ShadeArithmetic(m, v);
        return m;
    }
    Data() {
        for (int s = 0; s < 2; ++s) {
            std::vector<ShadeMap> tables(3);
            for (ShadeMap& m : tables)
                for (uint8_t& e : m.table)
                    e = static_cast<uint8_t>(rng());
            sets.push_back(tables);
        }
        for (int s = 0; s < 8; ++s) {
            const auto offset = static_cast<uint8_t>(s == 0 ? 0 : rng());
            const uint8_t raise = s % 2 == 0 ? offset : 0, lower = s % 2 == 0 ? 0 : offset;
            const bool carryless = s >= 4;
            sets.push_back({Arithmetic(raise, lower, carryless),
                            Arithmetic(raise, lower, carryless),
                            Arithmetic(raise, lower, carryless)});
        }
        sets.push_back({kIdentityShadeMap, kIdentityShadeMap, kIdentityShadeMap});
    }
};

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

// Sets the cap of the copies chosen, or lifts it (null).
void CapShadeVectors(const char* level) {
#ifdef _WIN32
    _putenv_s("QV70_SHADE_VECTORS", level != nullptr ? level : "");
#else
    if (level != nullptr)
        setenv("QV70_SHADE_VECTORS", level, 1);
    else
        unsetenv("QV70_SHADE_VECTORS");
#endif
}

TEST(ShadeKernelsTest, TheChosenCopiesAreOnesTheProcessorRuns) {
    const ShadeKernels* chosen = ChosenShadeKernels();
    bool known = false;
    for (int level = kShadeBaseline; level < kShadeLevels; ++level)
        known = known || ShadeKernelsFor(level) == chosen;
    EXPECT_TRUE(known);
    ASSERT_NE(ShadeKernelsFor(kShadeBaseline), nullptr);
    EXPECT_EQ(ShadeKernelsFor(kShadeLevels), nullptr);
    // The cap of the environment holds the choice down to the portable loops,
    // and the cap the test was started with comes back.
    const char* outer = std::getenv("QV70_SHADE_VECTORS");
    const std::string before = outer != nullptr ? outer : "";
    CapShadeVectors("portable");
    EXPECT_EQ(ChosenShadeKernels(), ShadeKernelsFor(kShadeBaseline));
    CapShadeVectors(outer != nullptr ? before.c_str() : nullptr);
    EXPECT_EQ(ChosenShadeKernels(), chosen);
    if (Wider().empty()) GTEST_SKIP() << "only the portable loops run here";
}

TEST(ShadeKernelsTest, MapsMatchThePortableLoops) {
    const ShadeKernels& base = *ShadeKernelsFor(kShadeBaseline);
    Data d;
    if (Compared().empty()) GTEST_SKIP() << "no copy but the portable loops here";
    for (const ShadeKernels* wide : Compared())
        for (size_t set = 0; set < d.sets.size(); ++set)
            for (size_t n : kLengths)
                for (size_t start : {size_t{0}, size_t{1}, size_t{7}}) {
                    const ShadeMap* maps = d.sets[set].data();
                    const std::string where = " n " + std::to_string(n) + " start " +
                                              std::to_string(start) + " set " + std::to_string(set);
                    const std::vector<uint8_t> src = d.Bytes(start + n + kGuard);
                    const std::vector<uint8_t> fill = d.Bytes(start + n + 2 * kGuard);
                    std::vector<uint8_t> want = fill, got = fill;
                    base.map(want.data() + kGuard, src.data() + start, n, maps[1]);
                    wide->map(got.data() + kGuard, src.data() + start, n, maps[1]);
                    ASSERT_EQ(got, want) << "map" << where;
                    want = fill, got = fill;
                    base.map3(want.data() + kGuard, src.data() + start, n, maps);
                    wide->map3(got.data() + kGuard, src.data() + start, n, maps);
                    ASSERT_EQ(got, want) << "map3" << where;
                    // In place.
                    std::vector<uint8_t> a = src, b = src;
                    base.map3(a.data() + start, a.data() + start, n, maps);
                    wide->map3(b.data() + start, b.data() + start, n, maps);
                    ASSERT_EQ(a, b) << "map3 in place" << where;
                    a = src, b = src;
                    base.map(a.data() + start, a.data() + start, n, maps[2]);
                    wide->map(b.data() + start, b.data() + start, n, maps[2]);
                    ASSERT_EQ(a, b) << "map in place" << where;
                }
}

TEST(ShadeKernelsTest, RingChannelsMatchThePortableLoop) {
    const ShadeKernels& base = *ShadeKernelsFor(kShadeBaseline);
    Data d;
    if (Compared().empty()) GTEST_SKIP() << "no copy but the portable loops here";
    for (const ShadeKernels* wide : Compared())
        for (size_t set = 0; set < d.sets.size(); ++set)
            for (size_t pixels : kLengths)
                for (uint32_t step : {1u, 3u})
                    for (uint32_t k = 0; k < 3; ++k) {
                        // An interleaved line starts at its channel's byte, a plane
                        // at its first sample.
                        const std::vector<uint8_t> line = d.Bytes(3 * pixels + kGuard);
                        const uint8_t* src = line.data() + (step == 3 ? k : pixels * k);
                        const std::vector<uint8_t> ring = d.Bytes(3 * pixels + 2 * kGuard);
                        std::vector<uint8_t> want = ring, got = ring;
                        const auto n = static_cast<uint32_t>(pixels);
                        const ShadeMap& map = d.sets[set][k];
                        base.mapToRing(want.data() + kGuard + k, src, step, n, map);
                        wide->mapToRing(got.data() + kGuard + k, src, step, n, map);
                        ASSERT_EQ(got, want) << "pixels " << pixels << " step " << step << " k "
                                             << k << " set " << set;
                    }
}

TEST(ShadeKernelsTest, LinesIntoRingRowsMatchThePortableLoop) {
    const ShadeKernels& base = *ShadeKernelsFor(kShadeBaseline);
    Data d;
    if (Compared().empty()) GTEST_SKIP() << "no copy but the portable loops here";
    // Rows apart, one row for all three channels (no line gap), channels left out.
    const uint32_t kRowsFor[][3] = {{0, 1, 2}, {0, 0, 0}, {2, 0, 1}, {0, 9, 1}, {9, 9, 2}};
    for (const ShadeKernels* wide : Compared())
        for (size_t set = 0; set < d.sets.size(); ++set)
            for (size_t pixels : kLengths)
                for (const auto& rowOf : kRowsFor) {
                    const size_t stride = 3 * pixels + 2 * kGuard;
                    const std::vector<uint8_t> line = d.Bytes(3 * pixels);
                    const std::vector<uint8_t> ring = d.Bytes(3 * stride);
                    std::vector<uint8_t> want = ring, got = ring;
                    uint8_t* wantRows[3];
                    uint8_t* gotRows[3];
                    for (uint32_t k = 0; k < 3; ++k) {
                        const bool taken = rowOf[k] != 9;
                        wantRows[k] = taken ? want.data() + rowOf[k] * stride + kGuard : nullptr;
                        gotRows[k] = taken ? got.data() + rowOf[k] * stride + kGuard : nullptr;
                    }
                    const auto n = static_cast<uint32_t>(pixels);
                    base.mapToRings(wantRows, line.data(), n, d.sets[set].data());
                    wide->mapToRings(gotRows, line.data(), n, d.sets[set].data());
                    ASSERT_EQ(got, want) << "pixels " << pixels << " set " << set << " rows "
                                         << rowOf[0] << rowOf[1] << rowOf[2];
                }
}

} // namespace
