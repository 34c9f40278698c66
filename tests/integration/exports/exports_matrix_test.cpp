// The image matrix through the exports of the shipped libraries, with the
// virtual scanner as the only device: every preset in lineart, halftone, gray
// and colour at 50 to 1200 dpi, at 2400 and 3600 dpi across, and whole pages.
// Each case runs with the caller's x87 precision as it is and set to 24, 53
// and 64 bits, and each image's digest must be the Linux build's, committed
// in exports_matrix_digests.inc.
//
// The program also prints the digests (--print-digests PRESET, how the
// committed table is made from the Linux build) and writes the images
// (--write DIR PRESET BITS), for comparing two builds file by file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "qv70_virtual.h"
#include "x87_precision.h"

namespace {

struct Digest {
    const char* name;
    uint64_t value;
};

const Digest kLinuxDigests[] = {
#include "exports_matrix_digests.inc"
};

const char* const kPresets[] = {"mk4810", "mk4810-plus-190", "rv4", "rv95-old", "rv8", "qx77p"};
const int kPrecisions[] = {0, 24, 53, 64};

constexpr int32_t kToBedEnd = -1;

struct MatrixCase {
    std::string name;
    int32_t mode, xDpi, yDpi;
    int32_t left, top, right, bottom; // thousandths of an inch; kToBedEnd: the bed's edge
};

const char* ModeName(int32_t mode) {
    static const char* const names[] = {"lineart", "halftone", "gray", "color"};
    return names[mode];
}

// The cases of one preset: the matrix's window (12 mm from the left, 20 mm
// down, 30 x 25 mm) at every mode and resolution, a colour scan of 300 x 600
// dpi, 2400 and 3600 dpi across, for one preset the 60 x 50 mm corner at
// 150 dpi, and for two presets whole pages.
std::vector<MatrixCase> CasesOf(const std::string& preset) {
    std::vector<MatrixCase> cases;
    const int32_t modes[] = {KOR_MODE_LINEART, KOR_MODE_HALFTONE, KOR_MODE_GRAY, KOR_MODE_COLOR};
    for (int32_t mode : modes)
        for (int32_t dpi : {50, 75, 150, 300, 600, 1200})
            cases.push_back({preset + "-" + ModeName(mode) + "-" + std::to_string(dpi), mode, dpi,
                             dpi, 472, 787, 1653, 1771});
    cases.push_back({preset + "-xy", KOR_MODE_COLOR, 300, 600, 197, 197, 1772, 1378});
    for (int32_t mode : {KOR_MODE_LINEART, KOR_MODE_GRAY, KOR_MODE_COLOR})
        for (int32_t across : {2400, 3600})
            cases.push_back({preset + "-" + ModeName(mode) + "-" + std::to_string(across) + "x300",
                             mode, across, 300, 472, 787, 1653, 1771});
    if (preset == "qx77p")
        for (int32_t mode : {KOR_MODE_LINEART, KOR_MODE_GRAY, KOR_MODE_COLOR})
            cases.push_back(
                {preset + "-corner-" + ModeName(mode) + "-150", mode, 150, 150, 0, 0, 2362, 1969});
    if (preset == "qx77p" || preset == "mk4810") {
        cases.push_back(
            {preset + "-page-gray-150", KOR_MODE_GRAY, 150, 150, 0, 0, kToBedEnd, kToBedEnd});
        cases.push_back(
            {preset + "-page-gray-300", KOR_MODE_GRAY, 300, 300, 0, 0, kToBedEnd, kToBedEnd});
        cases.push_back(
            {preset + "-page-gray-3600x50", KOR_MODE_GRAY, 3600, 50, 0, 0, kToBedEnd, kToBedEnd});
        cases.push_back(
            {preset + "-page-color-3600x50", KOR_MODE_COLOR, 3600, 50, 0, 0, kToBedEnd, kToBedEnd});
        cases.push_back(
            {preset + "-page-color-2400x50", KOR_MODE_COLOR, 2400, 50, 0, 0, kToBedEnd, kToBedEnd});
    }
    return cases;
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

struct Scanned {
    bool ok = false;
    std::string failure;
    int32_t width = 0, height = 0, stride = 0;
    std::vector<uint8_t> image; // every row, padding included
};

// A model refuses a resolution it does not have (1200 dpi for most):
// the scan start fails on every build alike, and the digest is 0.
const char* const kRefused = "scan start";

uint64_t DigestOf(const Scanned& s) {
    return s.ok ? Fnv1a(s.image) : 0;
}

// One scan through the exports, as a front end makes it, with the x87
// precision set to bits (0: as it is) for the module's calls.
Scanned ScanCase(const MatrixCase& c, int bits) {
    Scanned result;
    X87Precision x87(bits);
    if (bits != 0 && X87Precision::Bits() != 0 && X87Precision::Bits() != bits) {
        result.failure = "x87 precision not set";
        return result;
    }
    if (KOR_SCAN_InitModule(0, 0) != 0) {
        result.failure = "module open";
        return result;
    }
    char name[17] = {};
    DriverCaps caps{};
    caps.productName = name;
    ScanParam p{};
    p.scanMode = c.mode;
    p.grayChannel = 2;
    if (c.mode == KOR_MODE_HALFTONE) p.halftonePattern = 1;
    p.xResolution = c.xDpi;
    p.yResolution = c.yDpi;
    ScanInfo info{};
    ScanStartInfo start{};
    if (KOR_SCAN_GetDrvCap(&caps) != 0) {
        result.failure = "capability report";
    } else {
        p.left = c.left;
        p.top = c.top;
        p.right = c.right == kToBedEnd ? static_cast<int32_t>(caps.maxWidth) : c.right;
        p.bottom = c.bottom == kToBedEnd ? static_cast<int32_t>(caps.maxLength) : c.bottom;
        if (KOR_SCAN_SetParam(&p) != 0)
            result.failure = "parameters refused";
        else if (KOR_SCAN_GetInfo(0, &info), KOR_SCAN_StartScan(0, 0, &start) != 0)
            result.failure = kRefused;
    }
    if (result.failure.empty()) {
        result.width = start.imageWidth;
        result.height = start.imageHeight;
        result.stride = start.rowStride;
        result.image.assign(static_cast<size_t>(start.imageHeight) * start.rowStride, 0xA5);
        int32_t lines = 0;
        while (lines < start.imageHeight) {
            const int32_t want = std::min<int32_t>(37, start.imageHeight - lines);
            const int32_t got = KOR_SCAN_GetData(
                result.image.data() + static_cast<size_t>(lines) * start.rowStride, 0, 0, want);
            if (got <= 0) {
                result.failure = "image read after " + std::to_string(lines) + " lines";
                break;
            }
            lines += got;
        }
        if (KOR_SCAN_EndScan() != 0 && result.failure.empty()) result.failure = "scan end";
    }
    KOR_SCAN_EndModule(0);
    result.ok = result.failure.empty();
    return result;
}

const Digest* LinuxDigest(const std::string& name) {
    for (const Digest& d : kLinuxDigests)
        if (name == d.name) return &d;
    return nullptr;
}

// Once per process: defaults for every setting, a counter of the
// program's own, no waits, the preset's virtual scanner as the one device.
// The command module keeps the first scanner it opens for the life of the
// process, so a process scans one preset (ctest runs each test alone); the
// scans of one process go to one scanner, in the same order on every build.
std::string gPreset;

bool SetUpProcess(const std::string& preset) {
    if (!gPreset.empty()) return gPreset == preset;
    PlatformSetConfigDir("qv70-settings-absent");
    PlatformSetCounterName(("qv70-exports-matrix-" + preset).c_str());
    PlatformUseVirtualClock(1000, 0);
    VirtualInstallProvider();
    VirtualScanner* scanner = VirtualCreate(preset.c_str());
    if (scanner == nullptr) return false;
    VirtualAttach(0, scanner);
    gPreset = preset;
    return true;
}

struct MatrixRun {
    const char* preset;
    int bits;
};

void PrintTo(const MatrixRun& run, std::ostream* out) {
    *out << run.preset << " at x87 precision " << run.bits;
}

class ExportsMatrix : public ::testing::TestWithParam<MatrixRun> {};

TEST_P(ExportsMatrix, ImagesAreTheLinuxBuilds) {
    const MatrixRun run = GetParam();
    ASSERT_TRUE(SetUpProcess(run.preset))
        << "one preset per process: this one scans " << gPreset << " (use --gtest_filter)";
    for (const MatrixCase& c : CasesOf(run.preset)) {
        const Scanned s = ScanCase(c, run.bits);
        const Digest* expected = LinuxDigest(c.name);
        ASSERT_NE(expected, nullptr) << c.name << " has no digest of the Linux build";
        ASSERT_TRUE(s.ok || s.failure == kRefused) << c.name << ": " << s.failure;
        const uint64_t digest = DigestOf(s);
        EXPECT_EQ(digest, expected->value) << c.name << " (" << s.width << " x " << s.height
                                           << ") digest 0x" << std::hex << digest;
    }
    EXPECT_EQ(PlatformLiveBlocks(), 0u);
    PlatformRemoveCounter();
}

std::vector<MatrixRun> AllRuns() {
    std::vector<MatrixRun> runs;
    for (const char* preset : kPresets)
        for (int bits : kPrecisions)
            runs.push_back({preset, bits});
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Presets, ExportsMatrix, ::testing::ValuesIn(AllRuns()),
                         [](const ::testing::TestParamInfo<MatrixRun>& info) {
                             std::string name = info.param.preset;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name + "_x87_" +
                                    (info.param.bits == 0 ? std::string("as_is")
                                                          : std::to_string(info.param.bits));
                         });

// --print-digests PRESET: the table's lines for one preset.
int PrintDigests(const std::string& preset) {
    if (!SetUpProcess(preset)) return 1;
    for (const MatrixCase& c : CasesOf(preset)) {
        const Scanned s = ScanCase(c, 0);
        if (!s.ok && s.failure != kRefused) {
            std::fprintf(stderr, "%s: %s\n", c.name.c_str(), s.failure.c_str());
            return 1;
        }
        std::printf("    {\"%s\", 0x%016llxull},\n", c.name.c_str(),
                    static_cast<unsigned long long>(DigestOf(s)));
    }
    PlatformRemoveCounter();
    return 0;
}

// --write DIR PRESET BITS: each image as DIR/NAME.raw, its rows as the
// module delivered them, and DIR/NAME.txt with width, height and row bytes.
int WriteImages(const std::string& dir, const std::string& preset, int bits) {
    if (!SetUpProcess(preset)) return 1;
    for (const MatrixCase& c : CasesOf(preset)) {
        const Scanned s = ScanCase(c, bits);
        if (!s.ok && s.failure == kRefused) continue;
        if (!s.ok) {
            std::fprintf(stderr, "%s: %s\n", c.name.c_str(), s.failure.c_str());
            return 1;
        }
        const std::string base = dir + "/" + c.name;
        FILE* raw = std::fopen((base + ".raw").c_str(), "wb");
        FILE* txt = std::fopen((base + ".txt").c_str(), "wb");
        const bool written =
            raw != nullptr && txt != nullptr &&
            std::fwrite(s.image.data(), 1, s.image.size(), raw) == s.image.size() &&
            std::fprintf(txt, "%d %d %d\n", s.width, s.height, s.stride) > 0;
        if (raw != nullptr && std::fclose(raw) != 0) return 1;
        if (txt != nullptr && std::fclose(txt) != 0) return 1;
        if (!written) {
            std::fprintf(stderr, "cannot write %s\n", base.c_str());
            return 1;
        }
    }
    PlatformRemoveCounter();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--print-digests") == 0) return PrintDigests(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "--write") == 0)
        return WriteImages(argv[2], argv[3], std::atoi(argv[4]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
