// Byte-level check of a request block after an export ran: the zeroed
// ranges (documented offsets, minus whatever a pointer occupies there) are 0,
// the output ranges may change, every other byte is as before.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

struct Range {
    size_t offset;
    size_t length;
};

inline bool InRanges(size_t i, const std::vector<Range>& ranges) {
    for (const Range& r : ranges)
        if (i >= r.offset && i < r.offset + r.length) return true;
    return false;
}

// pointers: documented offsets of the block's pointer fields.
inline void ExpectBlock(const void* before, const void* after, size_t size,
                        const std::vector<Range>& zeroed, const std::vector<Range>& outputs,
                        const std::vector<size_t>& pointers) {
    std::vector<Range> pointerBytes;
    for (size_t p : pointers)
        pointerBytes.push_back({p, sizeof(void*)});
    const auto* b = static_cast<const uint8_t*>(before);
    const auto* a = static_cast<const uint8_t*>(after);
    for (size_t i = 0; i < size; ++i) {
        if (InRanges(i, pointerBytes)) {
            EXPECT_EQ(a[i], b[i]) << "pointer byte " << i << " changed";
        } else if (InRanges(i, zeroed)) {
            EXPECT_EQ(a[i], 0) << "byte " << i << " not zeroed";
        } else if (!InRanges(i, outputs)) {
            EXPECT_EQ(a[i], b[i]) << "byte " << i << " changed";
        }
    }
}

constexpr size_t kGetPointers[] = {87, 95, 103, 134};
constexpr size_t kSetPointers[] = {21, 39, 47, 79};
