// Row drivers and blends through ScaleLines: the worked vertical cases, the
// clamps at the image's end and calls that must do nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "scaler.h"
#include "scaler_test_support.h"

namespace {

constexpr uint32_t kWidth = 8; // pixels; rows of 8 bytes at depth 8

using Row = std::vector<uint8_t>;

// Integer division truncates each half on its own, so blending 7 with itself gives 6. That lets
// the tests tell a blended row from a copied one.
uint8_t Half(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(a / 2 + b / 2);
}
// Both rows must have the same length: the loop is bounded by a alone.
Row Blend(const Row& a, const Row& b) {
    Row r(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        r[i] = Half(a[i], b[i]);
    return r;
}

// Source lines of distinct, mostly odd bytes (odd values show the halving).
std::vector<Row> Lines(uint32_t count, uint32_t bytes) {
    std::vector<Row> lines(count, Row(bytes));
    // Matching bytes of neighbouring lines differ by 40 modulo 256, so a row made from the wrong
    // line shows up in the comparison.
    for (uint32_t k = 0; k < count; ++k)
        for (uint32_t x = 0; x < bytes; ++x)
            lines[k][x] = static_cast<uint8_t>(40 * k + 3 * x + 1);
    return lines;
}

// Lays the lines end to end without padding, as a source buffer whose stride equals the row size.
// The range must lie within lines.
Row Join(const std::vector<Row>& lines, uint32_t first, uint32_t count) {
    Row joined;
    for (uint32_t k = first; k < first + count; ++k)
        joined.insert(joined.end(), lines[k].begin(), lines[k].end());
    return joined;
}

// Cuts an output buffer back into rows so that a mismatch is reported by row. The buffer size must
// be a multiple of rowBytes, or the last slice would run past the end.
std::vector<Row> Split(const Row& rows, uint32_t rowBytes) {
    std::vector<Row> out;
    for (size_t i = 0; i < rows.size(); i += rowBytes)
        out.emplace_back(rows.begin() + i, rows.begin() + i + rowBytes);
    return out;
}

// Value initialisation starts the progress counts at zero. ScaleLines updates the struct in place,
// so a test can pass it again to carry on; the buffers stay with the test and must outlive the
// calls that use them.
ScalerCall Call(ScalerState* scaler, const uint8_t* src, uint32_t avail, uint8_t* dst,
                uint32_t wanted) {
    ScalerCall call{};
    call.scaler = scaler;
    call.src = src;
    call.srcLinesAvail = avail;
    call.dst = dst;
    call.dstLinesWanted = wanted;
    return call;
}

// Nineteen bytes is no multiple of 8, so both whole blocks and a remainder are covered. The checks
// fall at both ends and in the middle: 255 with 0 gives 127, 255 with 255 gives 254, and 7 with 7
// gives 6.
TEST(ScalerRows, AverageRowsTruncatesEachHalf) {
    Row prev(19, 255), cur(19, 255), dst(19);
    cur[0] = 0;
    cur[18] = 0;
    prev[9] = 7;
    cur[9] = 7;
    AverageRows(19, dst.data(), prev.data(), cur.data());
    EXPECT_EQ(dst[0], 127);
    EXPECT_EQ(dst[1], 254);
    EXPECT_EQ(dst[9], 6);
    EXPECT_EQ(dst[17], 254);
    EXPECT_EQ(dst[18], 127);
}

// Five lines to ten rows: the same rows whether the lines come in one call
// or as two and three, and exactly four lines consumed.
TEST(ScalerRows, VerticalEnlargementWorkedExample) {
    struct Depth {
        uint32_t bits, pixels;
    };
    for (Depth depth : {Depth{8, kWidth}, Depth{1, 64}}) {
        SCOPED_TRACE(testing::Message() << depth.bits << "-bit");
        const uint32_t rowBytes = ScalerRowBytes(depth.pixels, depth.bits);
        std::vector<Row> L = Lines(5, rowBytes);
        std::vector<Row> expected;
        if (depth.bits == 8) {
            // Row 8 is itself a blend, and row 9 blends that result with L[3] again. For the first
            // byte, 81 and 121 give 40 + 60 = 100, then 100 and 121 give 50 + 60 = 110.
            Row h89 = Blend(L[2], L[3]);
            expected = {Blend(L[0], L[0]),
                        L[0],
                        Blend(L[0], L[0]),
                        L[0],
                        Blend(L[0], L[1]),
                        L[1],
                        Blend(L[1], L[2]),
                        L[2],
                        h89,
                        Blend(h89, L[3])};
        } else {
            // At one bit a byte holds eight pixels, so averaging bytes would mix unrelated bits.
            // Rows are whole copies instead, and where the 8-bit case blends two lines the earlier
            // one is used, except at row 4, which like the others before row 5 repeats L[0]; L[3]
            // never appears.
            expected = {L[0], L[0], L[0], L[0], L[0], L[1], L[1], L[2], L[2], L[2]};
        }

        for (bool split : {false, true}) {
            SCOPED_TRACE(split ? "2 + 3" : "one call");
            ScalerPtr scaler = MakeScaler(depth.bits, rowBytes, depth.pixels, 5, depth.pixels, 10);
            Row out(10 * rowBytes, 0xEE);
            uint32_t consumed = 0;
            if (!split) {
                Row src = Join(L, 0, 5);
                ScalerCall call = Call(scaler.get(), src.data(), 5, out.data(), 10);
                ScaleLines(&call);
                // The enlargement needs no more than four of the five lines, so the fifth is left
                // in the count and src stops at its start.
                EXPECT_EQ(call.linesOut, 10u);
                EXPECT_EQ(call.srcLinesAvail, 1u);
                EXPECT_EQ(call.src, src.data() + 4 * rowBytes);
                consumed = call.srcLinesDone;
            } else {
                // The first batch is gone before the second call: nothing of
                // it may be read then.
                auto first = std::make_unique<Row>(Join(L, 0, 2));
                ScalerCall call = Call(scaler.get(), first->data(), 2, out.data(), 10);
                ScaleLines(&call);
                EXPECT_EQ(call.srcLinesAvail, 0u);
                // linesOut covers a single call, so the test adds it up, whereas srcLinesDone runs
                // on across calls and is read once at the end.
                uint32_t made = call.linesOut;
                // Row 6 blends L[1] with L[2], which arrive in different batches, so the scaler
                // has to hold what it needs of L[1] in its own storage.
                first.reset();
                Row second = Join(L, 2, 3);
                // Only the source fields are renewed. The destination pointer and the rows still
                // wanted carry on from where the first call left them.
                call.src = second.data();
                call.srcLinesAvail = 3;
                ScaleLines(&call);
                made += call.linesOut;
                EXPECT_EQ(made, 10u);
                EXPECT_EQ(call.dstLinesWanted, 0u);
                EXPECT_EQ(call.srcLinesAvail, 1u);
                consumed = call.srcLinesDone;
            }
            EXPECT_EQ(consumed, 4u);
            EXPECT_EQ(Split(out, rowBytes), expected);
        }
    }
}

// Reduction copies chosen lines unblended. With several output rows the first and last lines are
// both kept, as in 9 to 4 choosing 0, 3, 5 and 8; a single output row takes the last line.
TEST(ScalerRows, VerticalReductionSelectsLines) {
    struct Case {
        uint32_t srcLines, dstLines;
        std::vector<uint32_t> chosen;
    };
    for (const Case& c : {Case{9, 4, {0, 3, 5, 8}}, Case{10, 1, {9}}, Case{10, 4, {0, 3, 6, 9}}}) {
        SCOPED_TRACE(testing::Message() << c.srcLines << " -> " << c.dstLines);
        std::vector<Row> L = Lines(c.srcLines + 3, kWidth);
        ScalerPtr scaler = MakeScaler(8, kWidth, kWidth, c.srcLines, kWidth, c.dstLines);
        // More lines at hand than the image has: no more than the image is consumed.
        Row src = Join(L, 0, c.srcLines + 3);
        // The buffer has room for exactly the image's rows while the call asks for 100, so the
        // clamp to dstLines is what keeps the writes inside it.
        Row out(c.dstLines * kWidth);
        ScalerCall call = Call(scaler.get(), src.data(), c.srcLines + 3, out.data(), 100);
        ScaleLines(&call);
        EXPECT_EQ(call.linesOut, c.dstLines);
        EXPECT_EQ(call.srcLinesDone, c.srcLines);
        std::vector<Row> expected;
        for (uint32_t k : c.chosen)
            expected.push_back(L[k]);
        EXPECT_EQ(Split(out, kWidth), expected);

        // The image is complete and call.dst now points past the last row, so even with lines and
        // rows on offer nothing may be written.
        call.srcLinesAvail = 5;
        call.dstLinesWanted = 5;
        ScaleLines(&call);
        EXPECT_EQ(call.linesOut, 0u);
    }
}

// Each call is limited by something else: first by the 2 rows wanted, then by the 2 lines at hand,
// and last by the 2 lines the image still has. Equal counts copy lines unchanged, so the output
// must equal L.
TEST(ScalerRows, EqualCountsCopyTheSmallerCount) {
    std::vector<Row> L = Lines(6, kWidth);
    ScalerPtr scaler = MakeScaler(8, kWidth, kWidth, 6, kWidth, 6);
    Row src = Join(L, 0, 6);
    Row out(6 * kWidth);
    ScalerCall call = Call(scaler.get(), src.data(), 4, out.data(), 2);
    ScaleLines(&call);
    EXPECT_EQ(call.linesOut, 2u);
    EXPECT_EQ(call.srcLinesAvail, 2u);
    call.dstLinesWanted = 10;
    ScaleLines(&call);
    EXPECT_EQ(call.linesOut, 2u);
    // Only two lines are left in the buffer behind call.src, so believing this count would read
    // past its end.
    call.srcLinesAvail = 10; // beyond the image
    ScaleLines(&call);
    EXPECT_EQ(call.linesOut, 2u);
    EXPECT_EQ(call.srcLinesDone, 6u);
    EXPECT_EQ(call.dstLinesDone, 6u);
    EXPECT_EQ(Split(out, kWidth), L);
}

// An empty request changes nothing but linesOut; a finished enlargement makes
// nothing more.
TEST(ScalerRows, CallsThatDoNothing) {
    std::vector<Row> L = Lines(3, kWidth);
    Row src = Join(L, 0, 3);
    Row out(6 * kWidth, 0xEE);
    ScalerPtr scaler = MakeScaler(8, kWidth, kWidth, 3, kWidth, 6);
    // One case each for no source lines, no rows wanted, a null source and a null destination. All
    // four share one scaler, so a change made by any of them would carry into the later checks.
    const ScalerCall empties[] = {
        Call(scaler.get(), src.data(), 0, out.data(), 6),
        Call(scaler.get(), src.data(), 3, out.data(), 0),
        Call(scaler.get(), nullptr, 3, out.data(), 6),
        Call(scaler.get(), src.data(), 3, nullptr, 6),
    };
    for (ScalerCall call : empties) {
        ScalerCall before = call;
        // A nonzero start value proves that the call itself clears linesOut.
        call.linesOut = 99;
        EXPECT_EQ(ScaleLines(&call), 1u);
        EXPECT_EQ(call.linesOut, 0u);
        EXPECT_EQ(call.src, before.src);
        EXPECT_EQ(call.dst, before.dst);
        EXPECT_EQ(call.srcLinesAvail, before.srcLinesAvail);
        EXPECT_EQ(call.dstLinesWanted, before.dstLinesWanted);
        EXPECT_EQ(call.srcLinesDone, 0u);
        EXPECT_EQ(call.dstLinesDone, 0u);
    }
    EXPECT_EQ(out, Row(6 * kWidth, 0xEE));
    // The flag must still be set, so that the real call below begins the image from its first row.
    EXPECT_EQ(scaler->firstCall, 1u);

    ScalerCall call = Call(scaler.get(), src.data(), 3, out.data(), 6);
    ScaleLines(&call);
    EXPECT_EQ(call.linesOut, 6u);
    // Enlargement leaves the last source line unconsumed, so this request is not an empty one: it
    // makes no rows because all six are done, and out has no room for more.
    call.dstLinesWanted = 4;
    ScaleLines(&call);
    EXPECT_EQ(call.linesOut, 0u);
}

} // namespace
