// The resampler: converts 1-, 8- and 24-bit line images from the hardware
// grid to the requested grid, line by line, in pieces.
#pragma once

#include <array>
#include <cstdint>

#include "held_buffer.h"
#include "qv70_platform.h"

struct ScalerState;
struct ScalerCall;

// Vector reductions of 8- and 24-bit lines: byte shuffles (SSSE3 on x86, the
// Advanced SIMD table lookups on 64-bit Arm Linux), chosen at creation when
// the processor has them. Elsewhere the scalar loop does all the work.
#if defined(__GNUC__) &&                                                                           \
    (defined(__x86_64__) || defined(__i386__) || (defined(__aarch64__) && defined(__linux__)))
#define QV70_SCALER_SHUFFLES 1
#endif

// One step of an 8- or 24-bit line whose every output pixel is the truncated
// mean of two source pixels (a reduction's runs of one or two pixels; an
// enlargement's runs of one or two output pixels, where a pixel is its own
// mean): 16 source bytes in, the two pixels of each output pixel picked out by
// byte shuffles, their means out as up to 16 or 5 whole pixels. A longer run
// of a reduction is a step of its own, made by the scalar mean.
struct LineGroup {
    uint8_t first[16]; // source byte of each output byte's run's first pixel
    uint8_t last[16];  // and of its last pixel; 0x80 past the group's pixels
    uint8_t srcBytes;  // source bytes the group's runs take
    uint8_t dstBytes;  // output bytes it makes
    uint8_t longRun;   // 0, or the pixels of the one long run it stands for
};

typedef void (*ScaleLineFn)(ScalerState* scaler, uint8_t* dst, const uint8_t* src);
typedef void (*BlendRowsFn)(uint32_t bytes, uint8_t* dst, const uint8_t* prevRow,
                            const uint8_t* curLine);
typedef uint32_t (*RowDriverFn)(ScalerCall* call);

struct ScalerState {
    MemHandle selfHandle;
    ScaleLineFn scaleLine;
    BlendRowsFn blendRows;
    RowDriverFn rowDriver;
    MemHandle hTableHandle;
    MemHandle vTableHandle;
    MemHandle curLineHandle;
    MemHandle savedRowHandle;
    // The horizontal tables of the one direction the line function goes.
    const uint8_t* keepFlags;     // shrinking
    const uint16_t* shrinkRuns;   // shrinking: source pixels of each output pixel after pixel 0
    const LineGroup* lineGroups;  // 8- and 24-bit lines by shuffles: the first runs
    const uint16_t* advanceFlags; // enlarging 1-bit lines
    const uint16_t* runLengths;   // enlarging 8- and 24-bit lines
    // The next entry of the vertical table, moved on as rows are made.
    const uint32_t* rowSource; // shrinking
    const uint8_t* rowAdvance; // enlarging
    uint8_t* curLine;
    uint8_t* savedRow;
    uint8_t* prevRow;
    uint32_t dstLineBytes;
    uint32_t dstPixels;
    uint32_t srcLineBytes;
    uint32_t srcPixels;
    uint32_t dstLines;    // output rows of the whole image
    uint32_t srcLines;    // source lines of the whole image
    uint32_t dstRowsLeft; // output rows vertical enlargement has still to make
    uint32_t firstCall;
    uint32_t loadPending;
    uint32_t resumeLoad;
    uint32_t bitsPerPixel;
    uint32_t shrinkRunCount;
    uint32_t lineGroupCount; // groups to run before the rest by the scalar loop
    uint32_t lineGroupRuns;  // runs they cover (a run: one entry of shrinkRuns or runLengths)
};

struct ScalerCall {
    ScalerState* scaler;
    const uint8_t* src;
    uint8_t* dst;
    uint32_t srcLinesAvail;
    uint32_t dstLinesWanted;
    uint32_t linesOut;
    uint32_t srcLinesDone;
    uint32_t dstLinesDone;
};

// 0 with the new resampler at *scaler, or kHeldBufferOutOfMemory with *scaler
// null and nothing held when memory ran out. The four counts must lie in
// 1..65535 (a count outside it is refused the same way); depths other than 1
// and 8 are treated as 24.
int32_t CreateScaler(uint32_t bitsPerPixel, uint32_t srcLineBytes, uint32_t srcPixels,
                     uint32_t srcLines, uint32_t dstPixels, uint32_t dstLines,
                     ScalerState** scaler);
// Consumes source lines at src and makes rows at dst until either count runs
// out; advances the record. Always 1.
uint32_t ScaleLines(ScalerCall* call);
void DestroyScaler(ScalerState* scaler); // null is ignored
// Whether this build has the byte shuffles and the processor runs them:
// asked once per resampler, at creation.
bool ScalerShufflesAvailable();

// Bytes of one row: pixels * bitsPerPixel rounded up to a multiple of 32 bits.
inline uint32_t ScalerRowBytes(uint32_t pixels, uint32_t bitsPerPixel) {
    return ((pixels * bitsPerPixel + 31) / 32) * 4;
}
// Bytes that hold the pixels of one line, no padding.
inline uint32_t ScalerPixelBytes(uint32_t pixels, uint32_t bitsPerPixel) {
    return (pixels * bitsPerPixel + 7) / 8;
}

// Mapping tables, built once at creation into zero-filled blocks of the sizes
// CreateScaler allocates. n is the source count, m the output count.
// keepFlags (n + 4 bytes; n > m): 1 where an output pixel is made.
void BuildKeepFlags(uint8_t* keepFlags, uint32_t n, uint32_t m);
// shrinkRuns (one entry per kept pixel after pixel 0): the pixels from the
// one after the previous kept pixel up to this one. Returns the entries written.
uint32_t BuildShrinkRuns(uint16_t* shrinkRuns, const uint8_t* keepFlags, uint32_t n);
// lineGroups (at most runCount of them) for a line of pixelBytes (1 or 3)
// pixels whose runs are at most kMaxGroupRun pixels: the leading runs whose
// 16-byte reads and writes stay inside lines of n and m pixels. Returns the
// groups; *runsCovered the runs.
constexpr uint32_t kMaxGroupRun = 5;
uint32_t BuildShrinkGroups(LineGroup* groups, const uint16_t* shrinkRuns, uint32_t runCount,
                           uint32_t n, uint32_t m, uint32_t pixelBytes, uint32_t* runsCovered);
// lineGroups (at most m of them) for enlarging a line of pixelBytes pixels by
// runLengths: the leading runs of one or two pixels whose 16-byte reads and
// writes stay inside lines of n and m pixels, whole runs to a group.
uint32_t BuildEnlargeGroups(LineGroup* groups, const uint16_t* runLengths, uint32_t n, uint32_t m,
                            uint32_t pixelBytes, uint32_t* runsCovered);
// advanceFlags (2m + 4 bytes; n < m): 1 = take the next source bit.
void BuildAdvanceFlags(uint16_t* advanceFlags, uint32_t n, uint32_t m);
// runLengths (2m + 4 bytes; n < m): output pixels made from each source pixel.
void BuildRunLengths(uint16_t* runLengths, uint32_t n, uint32_t m);
// rowSource (4m bytes; n > m): source line of each output row.
void BuildRowSource(uint32_t* rowSource, uint32_t n, uint32_t m);
// rowAdvance (m + 4 bytes; n < m): m + 1 entries, 1 = load the next line after this row.
void BuildRowAdvance(uint8_t* rowAdvance, uint32_t n, uint32_t m);

// Division by reciprocals: for every count 1..kMaxReciprocalCount and every
// sum 0..255 * count, sum / count == (sum * kReciprocals[count]) >> kReciprocalShift.
constexpr uint32_t kMaxReciprocalCount = 256;
constexpr uint32_t kReciprocalShift = 24;
// ceil(2^24 / count): the error of each product stays below one quotient
// step for sums up to 255 * count.
constexpr std::array<uint32_t, kMaxReciprocalCount + 1> MakeReciprocals() {
    std::array<uint32_t, kMaxReciprocalCount + 1> table{};
    for (uint32_t count = 1; count <= kMaxReciprocalCount; ++count)
        table[count] =
            static_cast<uint32_t>(((uint64_t{1} << kReciprocalShift) + count - 1) / count);
    return table;
}
inline constexpr std::array<uint32_t, kMaxReciprocalCount + 1> kReciprocals = MakeReciprocals();
inline uint32_t DivideByCount(uint32_t sum, uint32_t count) {
    return (sum * kReciprocals[count]) >> kReciprocalShift;
}
// Run lengths r below 64 whose interpolation in binary32 comes out exactly
// as the integer form (from * r + k * (to - from)) / r at every step k of
// the run, for every pair of bytes from and to: bit r set.
constexpr uint64_t kExactRunLengths =
    (1ull << 1) | (1ull << 2) | (1ull << 3) | (1ull << 4) | (1ull << 5) | (1ull << 7) |
    (1ull << 8) | (1ull << 11) | (1ull << 13) | (1ull << 16) | (1ull << 17) | (1ull << 19) |
    (1ull << 23) | (1ull << 29) | (1ull << 31) | (1ull << 32) | (1ull << 37) | (1ull << 41) |
    (1ull << 43) | (1ull << 47) | (1ull << 53) | (1ull << 59) | (1ull << 61);
inline bool RunIsExact(uint32_t run) {
    return run < 64 && ((kExactRunLengths >> run) & 1u) != 0;
}

// Line functions: one output line of dstPixels from one source line of srcPixels.
void CopyLine(ScalerState* scaler, uint8_t* dst, const uint8_t* src);
void ShrinkLine1(ScalerState* scaler, uint8_t* dst, const uint8_t* src);
void ShrinkLine8(ScalerState* scaler, uint8_t* dst, const uint8_t* src);
void ShrinkLine24(ScalerState* scaler, uint8_t* dst, const uint8_t* src);
void EnlargeLine1(ScalerState* scaler, uint8_t* dst, const uint8_t* src);
void EnlargeLine8(ScalerState* scaler, uint8_t* dst, const uint8_t* src);
void EnlargeLine24(ScalerState* scaler, uint8_t* dst, const uint8_t* src);

// Blend functions of vertical enlargement.
void RepeatRow(uint32_t bytes, uint8_t* dst, const uint8_t* prevRow, const uint8_t* curLine);
void AverageRows(uint32_t bytes, uint8_t* dst, const uint8_t* prevRow, const uint8_t* curLine);

// Row drivers.
uint32_t CopyRows(ScalerCall* call);
// The unchanged copy's bookkeeping, for a caller that copies the lines its
// own way: the rows this call makes (the request limited to the image and
// to the lines at hand), and the record moved past count copied rows.
uint32_t CopyRowsPlanned(ScalerCall* call);
void CopyRowsDone(ScalerCall* call, uint32_t count);
// Bytes of each line that CopyLine copies.
uint32_t CopyLineBytes(const ScalerState* scaler);
uint32_t ShrinkRows(ScalerCall* call);
uint32_t EnlargeRows(ScalerCall* call);
