// The mapping tables: the worked cases, and what every size must keep.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "scaler.h"

namespace {

// Builds a table into a block of the allocated size and returns its entries.
template <typename T, typename Builder>
std::vector<uint32_t> Build(Builder builder, uint32_t n, uint32_t m, size_t entries) {
    std::vector<T> table(entries, 0);
    builder(table.data(), n, m);
    return std::vector<uint32_t>(table.begin(), table.end());
}

std::vector<uint32_t> KeepFlags(uint32_t n, uint32_t m) {
    return Build<uint8_t>(BuildKeepFlags, n, m, n + 4);
}
std::vector<uint32_t> AdvanceFlags(uint32_t n, uint32_t m) {
    return Build<uint16_t>(BuildAdvanceFlags, n, m, m + 2);
}
std::vector<uint32_t> RunLengths(uint32_t n, uint32_t m) {
    return Build<uint16_t>(BuildRunLengths, n, m, m + 2);
}
std::vector<uint32_t> RowSource(uint32_t n, uint32_t m) {
    return Build<uint32_t>(BuildRowSource, n, m, m);
}
std::vector<uint32_t> RowAdvance(uint32_t n, uint32_t m) {
    return Build<uint8_t>(BuildRowAdvance, n, m, m + 4);
}

struct TableCase {
    const char* name;
    std::vector<uint32_t> (*build)(uint32_t, uint32_t);
    uint32_t n, m;
    std::vector<uint32_t> expected; // leading entries; the rest of the block stays 0
};

TEST(ScalerTables, WorkedCases) {
    const TableCase cases[] = {
        {"keepFlags 10->4", KeepFlags, 10, 4, {1, 0, 0, 1, 0, 0, 1, 0, 0, 1}},
        {"keepFlags 10->1", KeepFlags, 10, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"advanceFlags 4->6", AdvanceFlags, 4, 6, {0, 1, 0, 1, 0, 1}},
        {"runLengths 4->6", RunLengths, 4, 6, {1, 2, 2, 1, 1}},
        {"runLengths 3->8", RunLengths, 3, 8, {2, 4, 1}},
        {"runLengths 1->5", RunLengths, 1, 5, {1}},
        {"rowSource 10->4", RowSource, 10, 4, {0, 3, 6, 9}},
        {"rowSource 9->4", RowSource, 9, 4, {0, 3, 5, 8}},
        {"rowSource 10->1", RowSource, 10, 1, {9}},
        {"rowAdvance 5->10", RowAdvance, 5, 10, {0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0}},
    };
    for (const TableCase& c : cases) {
        std::vector<uint32_t> table = c.build(c.n, c.m);
        std::vector<uint32_t> expected = c.expected;
        expected.resize(table.size(), 0);
        EXPECT_EQ(table, expected) << c.name;
    }
}

// 4 -> 51 has a step whose exact sum lies just below 1.0 and rounds to 1.0 in
// single precision: that step is no crossing, the next one is.
TEST(ScalerTables, CrossingTestsTheUnroundedSum) {
    std::vector<uint32_t> table = RowAdvance(4, 51);
    EXPECT_EQ(table[25], 0u);
    EXPECT_EQ(table[26], 1u);
    EXPECT_EQ(std::accumulate(table.begin(), table.end(), 0u), 3u);
    std::vector<uint32_t> flags = AdvanceFlags(4, 51);
    EXPECT_EQ(flags[25], 0u);
    EXPECT_EQ(flags[26], 1u);
}

// What the line functions and row drivers rely on, over sizes up to the
// largest: long lines make the rounded positions drift by whole pixels.
TEST(ScalerTables, EverySizeKeepsItsCounts) {
    std::mt19937 rng(20261218);
    std::vector<std::pair<uint32_t, uint32_t>> sizes = {
        {2, 1},     {65535, 1}, {65535, 65534}, {65376, 62100}, {5100, 2550},
        {3, 2},     {2, 3},     {3, 5},         {100, 199},     {100, 200},
        {1, 65535}, {2, 65535}, {65534, 65535}, {2550, 5100}};
    for (int i = 0; i < 150; ++i) {
        uint32_t a = 1 + rng() % 65535, b = 1 + rng() % 65535;
        if (i % 3 == 0) b = a + rng() % 64 + 1; // close sizes, where the drift shows
        if (b > 65535 || a == b) continue;
        sizes.emplace_back(a, b);
        sizes.emplace_back(b, a);
    }
    for (auto [n, m] : sizes) {
        SCOPED_TRACE(testing::Message() << n << " -> " << m);
        if (n > m) {
            std::vector<uint32_t> keep = KeepFlags(n, m);
            EXPECT_EQ(std::accumulate(keep.begin(), keep.end(), 0u), m);
            EXPECT_EQ(keep[0], 1u);
            EXPECT_EQ(keep[n - 1], m > 1 ? 1u : 0u);
            for (uint32_t i = n; i < n + 4; ++i)
                EXPECT_EQ(keep[i], 0u);

            std::vector<uint32_t> rows = RowSource(n, m);
            EXPECT_EQ(rows.back(), n - 1);
            for (uint32_t i = 1; i < m; ++i)
                ASSERT_LT(rows[i - 1], rows[i]);
        } else {
            std::vector<uint32_t> advance = AdvanceFlags(n, m);
            EXPECT_EQ(advance[0], 0u);
            EXPECT_EQ(std::accumulate(advance.begin(), advance.end(), 0u), n - 1);

            std::vector<uint32_t> rowAdvance = RowAdvance(n, m);
            EXPECT_EQ(rowAdvance[0], 0u);
            EXPECT_EQ(rowAdvance[m], 0u);
            EXPECT_EQ(std::accumulate(rowAdvance.begin(), rowAdvance.end(), 0u), n - 1);

            // The n runs the line functions read never make more than m
            // pixels, and make all m unless m is 2n or more.
            std::vector<uint32_t> runs = RunLengths(n, m);
            uint32_t made = std::accumulate(runs.begin(), runs.begin() + n, 0u);
            EXPECT_LE(made, m);
            if (m <= 2 * n - 1) {
                EXPECT_EQ(made, m);
            }
        }
    }
}

} // namespace
