// Downloaded tables: halftone patterns and gamma tables (SEND), their read
// back (READ types 2 and 3), the device parameter block (READ type 9) and the
// built-in halftone patterns.
#include <cstring>

#include "virtual_internal.h"

namespace {

constexpr uint32_t kHalftoneBytes = sizeof(HalftoneBuffer);
constexpr uint32_t kGammaBytes = sizeof(GammaBuffer);
constexpr uint32_t kExtraBytes = 18;
constexpr uint32_t kParameterBytes = 79;
constexpr int kBuiltInPatterns = 4;

struct BuiltInPattern {
    int width;
    int height;
    uint8_t cells[64];
};

// Thresholds spread evenly over 0..255: cell rank r of n cells -> (2r+1)*128/n.
BuiltInPattern MakePattern(int width, int height, const uint8_t* ranks) {
    BuiltInPattern p{width, height, {}};
    const int n = width * height;
    for (int i = 0; i < n; ++i)
        p.cells[i] = static_cast<uint8_t>((2 * ranks[i] + 1) * 128 / n);
    return p;
}

const BuiltInPattern* BuiltIns() {
    static BuiltInPattern patterns[kBuiltInPatterns];
    static bool made = false;
    if (!made) {
        static const uint8_t bayer4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
        static const uint8_t quarter[4] = {0, 2, 3, 1};
        uint8_t bayer8[64];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                bayer8[y * 8 + x] = static_cast<uint8_t>(4 * bayer4[(y % 4) * 4 + (x % 4)] +
                                                         quarter[(y / 4) * 2 + (x / 4)]);
        static const uint8_t cluster4[16] = {12, 5, 6, 13, 4, 0, 1, 7, 11, 3, 2, 8, 15, 10, 9, 14};
        static const uint8_t lines4[4] = {0, 2, 3, 1};
        patterns[0] = MakePattern(4, 4, bayer4);
        patterns[1] = MakePattern(8, 8, bayer8);
        patterns[2] = MakePattern(4, 4, cluster4);
        patterns[3] = MakePattern(1, 4, lines4);
        made = true;
    }
    return patterns;
}

void BuildGammaLut(VirtualScanner* s, int channel) {
    // 4096 entries cover the 8-bit sample range in steps of 16; a sample v
    // takes the entry in the middle of its step.
    for (int v = 0; v < 256; ++v)
        s->gammaLut[channel][v] = s->gammaTable[channel][16 * v + 8];
}

} // namespace

void ResetTables(VirtualScanner* s) {
    s->halftoneLoaded = false;
    s->halftoneInfo = 0;
    memset(s->halftone, 0, sizeof(s->halftone));
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 4096; ++i)
            s->gammaTable[c][i] = static_cast<uint8_t>(i >> 4);
        BuildGammaLut(s, c);
    }
    memset(s->sendExtra, 0, sizeof(s->sendExtra));
}

void SelectHalftone(const VirtualScanner* s, uint16_t pattern, const uint8_t** cells,
                    int* cellWidth, int* cellHeight) {
    if (pattern == 0 && s->halftoneLoaded) {
        // patternInfo holds cell width - 1 (low nibble) and height - 1 (high);
        // the host lays the cell out tiled three times each way, so rows are
        // three cells wide whenever that fits the 256 bytes.
        int nx = (s->halftoneInfo & 0x0F) + 1;
        int ny = (s->halftoneInfo >> 4) + 1;
        if (9 * nx * ny <= 256) {
            nx *= 3;
            ny *= 3;
        }
        *cells = s->halftone;
        *cellWidth = nx;
        *cellHeight = ny;
        return;
    }
    const BuiltInPattern& p = BuiltIns()[pattern == 0 ? 0 : (pattern - 1) % kBuiltInPatterns];
    *cells = p.cells;
    *cellWidth = p.width;
    *cellHeight = p.height;
}

VirtualOutcome HandleSend(VirtualScanner* s, uint8_t dataType, const uint8_t* data,
                          uint32_t length) {
    const VirtualOutcome badType = OutcomeCheck(kSenseIllegalRequest, kAscInvalidCdbField);
    switch (dataType) {
    case 0: // a halftone buffer goes out with its own type byte, 0
    case 2:
        if (length != kHalftoneBytes) return badType;
        s->halftoneInfo = data[1];
        memcpy(s->halftone, data + 8, sizeof(s->halftone));
        s->halftoneLoaded = true;
        return OutcomeGood();
    case 3:
    case 11:
    case 12:
    case 13: {
        if (length != kGammaBytes) return badType;
        int first = dataType == 3 ? 0 : dataType - 11;
        int last = dataType == 3 ? 2 : first;
        for (int c = first; c <= last; ++c) {
            memcpy(s->gammaTable[c], data + 8, 4096);
            BuildGammaLut(s, c);
        }
        if (s->run.started) BuildOutputTables(s);
        return OutcomeGood();
    }
    case 0x81:
        if (length != kExtraBytes) return badType;
        memcpy(s->sendExtra, data, kExtraBytes);
        return OutcomeGood();
    default:
        break;
    }
    return badType;
}

VirtualOutcome HandleReadTables(VirtualScanner* s, uint8_t dataType, uint32_t length) {
    const VirtualOutcome badLength = OutcomeCheck(kSenseIllegalRequest, kAscInvalidCdbField);
    if (dataType == 2) {
        if (length != kHalftoneBytes) return badLength;
        uint8_t* out = ReplyBuffer(s, length);
        out[0] = 2;
        out[1] = s->halftoneInfo;
        memcpy(out + 8, s->halftone, sizeof(s->halftone));
        return OutcomeGood(length);
    }
    if (dataType == 3) {
        if (length != kGammaBytes) return badLength;
        uint8_t* out = ReplyBuffer(s, length);
        out[0] = 3;
        memcpy(out + 8, s->gammaTable[0], 4096);
        return OutcomeGood(length);
    }
    // Type 9, the device parameter block: model, resolutions, bed, line gap.
    if (length != kParameterBytes) return badLength;
    uint8_t* out = ReplyBuffer(s, length);
    out[0] = static_cast<uint8_t>(s->model);
    WriteBig16(out + 1, kOpticalDpi);
    WriteBig16(out + 3, s->maxYResolution);
    WriteBig32(out + 5, static_cast<uint32_t>(s->bedWidth));
    WriteBig32(out + 9, static_cast<uint32_t>(s->bedLength));
    out[13] = static_cast<uint8_t>(s->lineGap600);
    WriteBig32(out + 14, kLineMemory);
    return OutcomeGood(length);
}
