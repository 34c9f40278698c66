// The shading stage: gain tables of the white levels, calibration lines
// reduced to a scan's columns, the plan of the running scan's shading (and
// the one decision of where its lines are shaded), its application to lines,
// and the table lookups behind it with their copies for wider vectors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scan_records.h"

struct BlockReader;
struct ScalerState;
struct ShadingPlan;

// What shading a scan's lines get: the gain tables and references, dark
// correction on or off, the window's pixels (row padding has no level), and
// the plan the scan start set up from them (null, or not ready, when it is
// made at each use).
struct ShadingInput {
    const ShadingReferences* refs;
    int32_t doShading;
    int32_t doDark;
    uint16_t windowPixels;
    const ShadingPlan* plan;
};

// ---------------------------------------------------------------------------
// Gain tables and calibration lines (shading_tables.cpp,
// shading_calibration.cpp)

// Releases every gain table and empties its slot.
void ReleaseGainTables(ShadingReferences& refs);
// Fills table with the gain of white level whiteLevel towards top: entry v is
// the corrected value of sample v.
void BuildGainTable(uint8_t* table, int32_t whiteLevel, int32_t top);
// Registers the table of whiteLevel (0..255) towards top unless one is held.
// False when memory ran out.
bool EnsureGainTable(ShadingReferences& refs, int32_t whiteLevel, int32_t top);

// Sets mask for the hardware resolution: which of every twelve calibration
// columns a scan at that resolution sees.
void SetColumnMask(uint8_t mask[12], int32_t hwXResolution);
// Reduces a 5100-column calibration line (3 bytes a column) to the columns
// mask keeps, one byte a column (channel) for gray or three for colour, into
// out (15300 bytes); a null line stands for a line of constant value. The
// rest of out is zeroed. Returns the bytes written.
uint32_t ReduceCalibrationLine(const uint8_t mask[12], const uint8_t* line, uint8_t value,
                               uint8_t* out, bool gray, int32_t channel);

// ---------------------------------------------------------------------------
// Table lookups (shading_kernels*.cpp)

// One channel's gain and brightness offset together: as a table, and, where
// that gives the table's bytes for every sample, as arithmetic in 16-bit
// lanes that wider vectors compute faster than they look a table up: with
// u = v + shift,
//   r = u * whole + high16(u * fraction) + bias + (low16(u * fraction) >= carryFrom)
// in 16 bits, at most 255, then raised by raise and lowered by lower within
// 0..255. A carryFrom of 0 always carries, and the carry need not be computed.
struct ShadeMap {
    uint8_t table[256];
    int32_t arithmetic; // the arithmetic gives table
    int32_t identity;   // table[v] is v
    uint16_t shift, whole, fraction, carryFrom, bias;
    uint8_t raise, lower;
};

// The map of sample values unchanged (the colour ring's copy of samples not
// shaded), alone and for each channel.
extern const ShadeMap kIdentityShadeMap;
extern const ShadeMap kIdentityShadeMaps[3];
// Sets map to offsetMap[gain[v]], as a table and where it can as arithmetic;
// raise and lower are the offset that offsetMap adds or takes off.
void BuildShadeMap(const uint8_t* gain, const uint8_t* offsetMap, uint8_t raise, uint8_t lower,
                   ShadeMap& map);
// The value the arithmetic of map gives sample v (the table's, where
// map.arithmetic is set).
uint8_t ShadeArithmetic(const ShadeMap& map, uint32_t v);

struct ShadeKernels {
    // dst[i] = map.table[src[i]] for i < n; dst may be src.
    void (*map)(uint8_t* dst, const uint8_t* src, size_t n, const ShadeMap& map);
    // dst[i] = maps[i % 3].table[src[i]] for i < n (interleaved colour from
    // its first sample); dst may be src.
    void (*map3)(uint8_t* dst, const uint8_t* src, size_t n, const ShadeMap* maps);
    // One channel into the 24-bit ring: dst[3j] = map.table[src[j * step]]
    // for j < pixels, step 1 (a plane) or 3 (interleaved). The other bytes of
    // dst keep their values.
    void (*mapToRing)(uint8_t* dst, const uint8_t* src, uint32_t step, uint32_t pixels,
                      const ShadeMap& map);
    // The channels of an interleaved line into their 24-bit ring rows at once:
    // rows[k][3j + k] = maps[k].table[src[3j + k]] for j < pixels and each k
    // whose row is not null. The other bytes of the rows keep their values.
    void (*mapToRings)(uint8_t* const* rows, const uint8_t* src, uint32_t pixels,
                       const ShadeMap* maps);
};

// The instruction sets there are copies for, of x86 and of 64-bit Arm (a
// processor runs those of its own family only). Every copy is compiled with
// target attributes alone and chosen here at run time by asking the
// processor, so the build runs on any processor of its architecture.
enum ShadeKernelLevel : int {
    kShadeBaseline = 0,
    kShadeSse41 = 1,      // SSE4.1: the arithmetic maps in 16-byte vectors
    kShadeAvx2 = 2,       // AVX2: the arithmetic maps in 32-byte vectors
    kShadeAvx512Vbmi = 3, // AVX-512 BW and VBMI: two-register 128-entry byte lookups
    kShadeNeon = 4,       // Advanced SIMD (64-bit Arm): four-register 64-entry byte lookups
    kShadeLevels = 5,
};

// The copies of level, or null when this build has none or the processor
// cannot run them. The baseline is always there.
const ShadeKernels* ShadeKernelsFor(int level);
// The widest copies the processor runs, asked of the processor once. The
// environment variable QV70_SHADE_VECTORS (portable, sse4.1, avx2,
// avx512vbmi or neon) caps the level, read at each call, so that a benchmark can
// measure the narrower copies on a processor that has the wider ones.
const ShadeKernels* ChosenShadeKernels();

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QV70_SHADE_X86 1
extern const ShadeKernels kShadeSse41Kernels;
extern const ShadeKernels kShadeAvx2Kernels;
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#define QV70_SHADE_AVX512 1
extern const ShadeKernels kShadeAvx512Kernels;
#endif
#if defined(__GNUC__) && defined(__aarch64__) && defined(__linux__)
#define QV70_SHADE_NEON 1
extern const ShadeKernels kShadeNeonKernels;
#endif

// ---------------------------------------------------------------------------
// The plan of the running scan (shading_plan.cpp)

// Where the scan's lines are shaded: decided once, by ChooseShadingPlace,
// and read by each stage from the plan.
enum ShadingPlace : int32_t {
    kShadeNowhere = 0, // not shaded (shading off, lineart, halftone)
    kShadeInBlock,     // in place, by the block reader, as each block is read
    kShadeOnCopy,      // by delivery, as the resampler's unchanged copy takes a line
    kShadeIntoRing,    // by the colour alignment, as it writes each channel into the ring
};

// The shading of the running scan's lines, set up at the scan start once the
// references, the gain tables and the resampler are in: where its lines are
// shaded, the references of the window's first sample, the brightness offset
// and, when the white level is one per channel across the line (the usual
// constant white), a single map per channel that holds gain and offset
// together. The scan end clears ready.
struct ShadingPlan {
    int32_t ready;  // set up for the running scan
    int32_t active; // the scan's lines are shaded at all
    ShadingPlace place;
    int32_t uniform;      // maps hold each channel's shading
    int32_t sameMaps;     // and the three maps are one
    uint32_t period;      // samples a pixel: 1 gray, 3 colour
    const uint8_t* white; // reference of the line's first sample
    const uint8_t* dark;  // beside white, or null without dark correction
    uint8_t* const* tables;
    const ShadeKernels* kernels;
    uint8_t offsetMap[256];
    ShadeMap maps[3];
};

// Sets plan for lines of pixels columns of period samples (1 or 3) whose
// first sample's references are at white, shaded in place. Not ready: only
// the scan start marks a plan as the running scan's.
void PrepareShadingPlan(const ShadingInput& shading, const uint8_t* white, uint16_t pixels,
                        uint32_t period, int32_t brightness, ShadingPlan& plan);
// The plan of the reader's scan, inactive when its lines are not shaded
// (shading off, no white reference, lineart and halftone, a line wider than
// the references), with the place its lines are shaded given scaler, the
// scan's resampler (null before there is one).
void PrepareScanShading(const BlockReader& reader, const ScalerState* scaler, ShadingPlan& plan);
// Where the lines of the reader's scan, shaded by plan, are shaded: in the
// colour ring when the host aligns colour, on the copy when scaler copies
// 8- and 24-bit lines unchanged, else in each block.
ShadingPlace ChooseShadingPlace(const BlockReader& reader, const ShadingPlan& plan,
                                const ScalerState* scaler);
// The plan the scan start prepared, or one made in local (with no
// resampler) when there is none.
const ShadingPlan& ScanShading(const BlockReader& reader, ShadingPlan& local);

// ---------------------------------------------------------------------------
// Application to lines (shading_apply.cpp)

// The first n samples of a line, src shaded into dst (which may be src).
void ShadeSamples(const ShadingPlan& plan, uint8_t* dst, const uint8_t* src, uint32_t n);
// lineCount lines of lineBytes samples each, shaded in place.
void ShadeLinesInPlace(const ShadingPlan& plan, uint8_t* lines, uint32_t lineCount,
                       uint32_t lineBytes);
// Channel k of a colour line into its ring row: sample j, at src[j * step],
// shaded into dst[3j] with the references of byte 3j + k.
void ShadeIntoRing(const ShadingPlan& plan, uint8_t* dst, const uint8_t* src, uint32_t step,
                   uint32_t k, uint32_t pixels);
// The same, the samples copied as they are (not shaded).
void CopyIntoRing(const ShadingPlan& plan, uint8_t* dst, const uint8_t* src, uint32_t step,
                  uint32_t pixels);
// The channels of an interleaved colour line whose ring row (the row's
// start) is not null into those rows at once, shaded or copied as they are.
void ShadeLineIntoRing(const ShadingPlan& plan, uint8_t* const* rows, const uint8_t* line,
                       uint32_t pixels);
void CopyLineIntoRing(const ShadingPlan& plan, uint8_t* const* rows, const uint8_t* line,
                      uint32_t pixels);

// Whole blocks in place, sample k of pixel c with byte c (gray) or 3c + k
// (colour) of the references that start at white.
void ShadeGrayLines(const ShadingInput& shading, const uint8_t* white, uint8_t* lines,
                    uint16_t lineCount, uint16_t pixels, int32_t brightness);
void ShadeColorLines(const ShadingInput& shading, const uint8_t* white, uint8_t* lines,
                     uint16_t lineCount, uint16_t pixels, int32_t brightness);
// Line-sequential colour: each line is planes 0, 1, 2 of pixels bytes; sample
// k of pixel c uses byte 3c + k of the references, as in ShadeColorLines.
void ShadePlanarLines(const ShadingInput& shading, const uint8_t* white, uint8_t* lines,
                      uint16_t lineCount, uint16_t pixels, int32_t brightness);
