// The capability record for every preset, and its failure rows.
#include <cstring>
#include <vector>

#include "qv70_platform_testing.h"
#include "scan_bench.h"

namespace {

// Four of these bytes read back as 0xA5A5A5A5 in a 32-bit field, so a field the report skipped can
// be told from one it set to zero.
constexpr uint8_t kFill = 0xA5; // what the caller's record held before

// One row: the first three members set up the scanner, the rest are what the report must then
// show. Widths and lengths are in thousandths of an inch, so 8500 comes to 850 pixels at 100 dpi.
struct CapsCase {
    const char* preset;
    const char* product; // null: the preset's own
    const char* revision;
    uint16_t model;
    // The test reads exactly 16 bytes from this pointer, so a literal must be padded with spaces
    // to that length; a shorter one would be read past its end.
    const char* name; // the 16 bytes of the product name afterwards
    uint32_t maxWidth, maxLength;
    // The vector's size is the expected count as well. The comparison covers 20 slots, so entries
    // beyond the twentieth would go unchecked.
    std::vector<uint32_t> listA, listB;
    uint32_t bits, level, klass, flags;
    // True where a halftone pattern must not be sent to the device.
    bool oldFirmware;
    // Full-length colour scans at 600 dpi come out two of these short: 7020 rows with a gap of 4
    // leave 7012.
    int32_t lineGap600;
};

const std::vector<uint32_t> kListA = {50, 100, 200, 300};
const std::vector<uint32_t> kListB = {50, 100, 200, 300, 600};
// The repeated 50 is expected from the report. Count and position are both compared, so dropping
// the repeat would give 7 instead of 8 and shift each later entry.
const std::vector<uint32_t> kWideA = {50, 50, 100, 200, 300, 400, 500, 600};
const std::vector<uint32_t> kRv95B = {50,  50,  100, 200, 300,  400,  500,
                                      600, 700, 800, 900, 1000, 1100, 1200};
const std::vector<uint32_t> kQx77pB = {50, 50, 100, 300, 600, 1200};

// Colour lines lost at the end of the bed by a full-length 600 dpi scan:
// they show the line offset the report set.
int32_t FullBedColourHeight(uint32_t width, uint32_t length) {
    // This replaces the parameters set earlier, so any check on those has to run before this
    // helper is called.
    ScanParam p =
        Param(KOR_MODE_COLOR, 600, 600, static_cast<int32_t>(width), static_cast<int32_t>(length));
    // EXPECT and not ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value.
    EXPECT_EQ(KOR_SCAN_SetParam(&p), 0);
    ScanInfo info{};
    EXPECT_EQ(KOR_SCAN_GetInfo(0, &info), 0);
    return info.imageHeight;
}

// Whether a halftone pattern download reaches the device.
bool HalftoneDownloaded(const Bench& bench) {
    // Static, so the pointer handed over in the parameters stays valid after this function
    // returns.
    static const uint8_t pattern[4] = {1, 2, 3, 4};
    ScanParam p = Param(KOR_MODE_HALFTONE, 300, 300, 1000, 1000);
    p.halftoneSize = 2;
    p.halftoneData = pattern;
    // Earlier calls may already have sent this opcode, so only the growth across SetParam counts.
    // SetParam must return 0 whether or not the pattern goes out.
    const size_t before = bench.Sent(kOpSend);
    EXPECT_EQ(KOR_SCAN_SetParam(&p), 0);
    return bench.Sent(kOpSend) > before;
}

class Capabilities : public ::testing::TestWithParam<CapsCase> {};

// The order matters: the identity is replaced before the module is opened and the report asked
// for, and the scan-state checks come last because they rely on limits the report stored.
TEST_P(Capabilities, RecordAndModelLimits) {
    const CapsCase c = GetParam();
    RunInChild([c] {
        Bench bench(c.preset);
        // A null argument leaves that part of the identity to the preset, so a row can change the
        // product alone.
        if (c.product != nullptr || c.revision != nullptr)
            VirtualSetIdentity(bench.scanner(), nullptr, c.product, c.revision);
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        // Sixteen bytes for the name and one guard byte behind it, which shows a terminator or an
        // overrun.
        char name[17];
        std::memset(name, kFill, sizeof(name));
        DriverCaps caps;
        std::memset(&caps, kFill, sizeof(caps));
        // Set after the fill, which would otherwise overwrite the pointer.
        caps.productName = name;
        ASSERT_EQ(KOR_SCAN_GetDrvCap(&caps), 0);
        EXPECT_EQ(KOR_SCAN_GetLastError(), 0);

        for (uint8_t b : caps.caller0)
            EXPECT_EQ(b, kFill);
        for (uint8_t b : caps.caller202)
            EXPECT_EQ(b, kFill);
        // The report must keep the caller's pointer and write through it. The unary plus yields a
        // temporary, so gtest's reference parameters do not bind to a field inside the record.
        EXPECT_EQ(+caps.productName, name);
        EXPECT_EQ(+caps.modelCode, c.model);
        EXPECT_EQ(std::string(name, 16), std::string(c.name, 16));
        EXPECT_EQ(static_cast<uint8_t>(name[16]), kFill); // no terminator
        EXPECT_EQ(+caps.maxWidth, c.maxWidth);
        EXPECT_EQ(+caps.maxLength, c.maxLength);
        ASSERT_EQ(+caps.resCountA, c.listA.size());
        ASSERT_EQ(+caps.resCountB, c.listB.size());
        // Slots past the count must keep the fill: with four entries in list A, slots 4 to 19
        // still read 0xA5A5A5A5.
        for (size_t i = 0; i < 20; ++i) {
            const uint32_t untouched = 0xA5A5A5A5u;
            EXPECT_EQ(+caps.resListA[i], i < c.listA.size() ? c.listA[i] : untouched) << i;
            EXPECT_EQ(+caps.resListB[i], i < c.listB.size() ? c.listB[i] : untouched) << i;
        }
        EXPECT_EQ(+caps.capsBits, c.bits);
        EXPECT_EQ(+caps.capsLevel, c.level);
        EXPECT_EQ(+caps.capsClass, c.klass);
        EXPECT_EQ(+caps.capsFlags, c.flags);
        // Unlike the caller's own areas above, these words are written, and must be zero.
        for (size_t i = 0; i < 18; ++i)
            EXPECT_EQ(+caps.reserved[i], 0u) << i;

        // The bed limits and the line offset went into the scan state.
        ASSERT_EQ(KOR_SCAN_SetParam(nullptr), 0);
        ScanInfo info{};
        ASSERT_EQ(KOR_SCAN_GetInfo(0, &info), 0);
        EXPECT_EQ(+info.imageWidth, static_cast<int32_t>((c.maxWidth * 100 + 500) / 1000));
        EXPECT_EQ(+info.imageHeight, static_cast<int32_t>((c.maxLength * 100 + 500) / 1000));
        const int32_t rows = static_cast<int32_t>((c.maxLength * 600 + 500) / 1000);
        // For a length of 14000 there are 8400 rows, and a gap of 4 leaves 8392. The bed checks at
        // 100 dpi are already done, as this call sets new parameters.
        EXPECT_EQ(FullBedColourHeight(c.maxWidth, c.maxLength), rows - 2 * c.lineGap600);
        EXPECT_EQ(HalftoneDownloaded(bench), !c.oldFirmware);
    });
}

// The expected name is the reported one with the model's own name written over its first
// characters: "Flatbed-Scanner " becomes "RV95bed-Scanner " for model 4. For model 2 the revision
// at the end of the name decides the halftone download: 1.91 and above have it, while "1.9 " does
// not, since a space sorts below the digit 1.
INSTANTIATE_TEST_SUITE_P(
    Presets, Capabilities,
    ::testing::Values(CapsCase{"mk4810", nullptr, nullptr, 1, "MK4810          ", 8500, 14000,
                               kListA, kListB, 8, 1, 0, 0xC0000000u, true, 4},
                      CapsCase{"mk4810-plus-190", nullptr, nullptr, 2, "MK4810 PLUS 1.90", 8500,
                               14000, kListA, kListB, 8, 1, 0, 0xC0000000u, true, 4},
                      CapsCase{"mk4810-plus-191", nullptr, nullptr, 2, "MK4810 PLUS 1.91", 8500,
                               14000, kListA, kListB, 8, 1, 0, 0xC0000000u, false, 4},
                      CapsCase{"mk4810-plus", nullptr, nullptr, 2, "MK4810 PLUS 2.00", 8500, 14000,
                               kListA, kListB, 8, 1, 0, 0xC0000000u, false, 4},
                      CapsCase{"rv4", nullptr, nullptr, 3, "RV4             ", 8260, 11700, kListA,
                               kListB, 8, 1, 0, 0x80000000u, false, 4},
                      CapsCase{"flatbed-scanner", nullptr, nullptr, 3, "RV4tbed Scanner ", 8260,
                               11700, kListA, kListB, 8, 1, 0, 0x80000000u, false, 4},
                      CapsCase{"rv95", nullptr, nullptr, 4, "RV95            ", 8260, 11700, kWideA,
                               kRv95B, 12, 3, 1, 0x80000000u, false, 4},
                      CapsCase{"rv95-old", nullptr, nullptr, 4, "RV95            ", 8260, 11700,
                               kWideA, kRv95B, 12, 3, 1, 0x80000000u, false, 8},
                      CapsCase{"flatbed-dash", nullptr, nullptr, 4, "RV95bed-Scanner ", 8260, 11700,
                               kWideA, kRv95B, 12, 3, 1, 0x80000000u, false, 4},
                      CapsCase{"rv8", nullptr, nullptr, 5, "RV8             ", 8260, 11700, kListA,
                               kListB, 8, 1, 0, 0x80000000u, false, 4},
                      CapsCase{"qx77p", nullptr, nullptr, 7, "QX77P           ", 8260, 11700,
                               kWideA, kQx77pB, 12, 3, 1, 0x80000000u, false, 4},
                      CapsCase{"pixa47781", nullptr, nullptr, 7, "QX77P7781       ", 8260, 11700,
                               kWideA, kQx77pB, 12, 3, 1, 0x80000000u, false, 4},
                      CapsCase{"flatbedscanner", nullptr, nullptr, 7, "QX77PedScanner  ", 8260,
                               11700, kWideA, kQx77pB, 12, 3, 1, 0x80000000u, false, 4},
                      // Names and revisions beyond the presets.
                      CapsCase{"rv4", "RV4 COLOR PRO 9", nullptr, 3, "RV4 COLOR PRO 9 ", 8260,
                               11700, kListA, kListB, 8, 1, 0, 0x80000000u, false, 4},
                      CapsCase{"qx77p", "QX77PLUS-SCAN 42", nullptr, 7, "QX77PLUS-SCAN 42", 8260,
                               11700, kWideA, kQx77pB, 12, 3, 1, 0x80000000u, false, 4},
                      CapsCase{"mk4810-plus", "MK4810 PLUS 1.9", nullptr, 2, "MK4810 PLUS 1.9 ",
                               8500, 14000, kListA, kListB, 8, 1, 0, 0xC0000000u, true, 4},
                      // Compared byte by byte: "10.0" sorts above "1.91".
                      CapsCase{"mk4810-plus", "MK4810 PLUS 10.0", nullptr, 2, "MK4810 PLUS 10.0",
                               8500, 14000, kListA, kListB, 8, 1, 0, 0xC0000000u, false, 4}),
    [](const ::testing::TestParamInfo<CapsCase>& info) {
        // Test names must be unique and free of dashes. Some presets occur in several rows, so the
        // index is appended: the sixteenth row becomes mk4810_plus_15.
        std::string n = std::string(info.param.preset) + "_" + std::to_string(info.index);
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

// Model 4 takes its line offset from the revision it reports: 2.10 the wide
// one, 3.00 the narrow one.
TEST(CapabilityReport, Model4LineOffsetsByRevision) {
    // 2.99 and 9.00 show that the change falls at 3.00 and that later revisions keep the narrow
    // offset.
    for (const char* revision : {"2.10", "3.00", "2.99", "9.00"}) {
        RunInChild([revision] {
            Bench bench("rv95");
            VirtualSetIdentity(bench.scanner(), nullptr, nullptr, revision);
            OpenModule();
            const int32_t gap = revision[0] >= '3' ? 4 : 8;
            // 11700 at 600 dpi is 7020 rows, so 7004 remain with the wide gap and 7012 with the
            // narrow one.
            EXPECT_EQ(FullBedColourHeight(8260, 11700), 7020 - 2 * gap) << revision;
            // 1200 dpi along the page takes the 1200 figure, twice the 600 one.
            ScanParam p = Param(KOR_MODE_COLOR, 1200, 1200, 8260, 11700);
            ASSERT_EQ(KOR_SCAN_SetParam(&p), 0);
            ScanInfo info{};
            KOR_SCAN_GetInfo(0, &info);
            // Two gaps of doubled size are lost from 14040 rows: 14008 remain for a gap of 8,
            // 14024 for 4.
            EXPECT_EQ(+info.imageHeight, 14040 - 4 * gap) << revision;
        });
    }
}

TEST(CapabilityReport, NoScannerWritesNothing) {
    RunInChild([] {
        Bench bench(nullptr);
        DriverCaps caps;
        // The fill also lands in the name pointer, so the call has to fail before it writes
        // through it.
        std::memset(&caps, kFill, sizeof(caps));
        DriverCaps before = caps;
        EXPECT_EQ(KOR_SCAN_GetDrvCap(&caps), KOR_NO_SCANNER);
        EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_DEVICE);
        EXPECT_EQ(std::memcmp(&caps, &before, sizeof(caps)), 0);
    });
}

TEST(CapabilityReport, NoMirrorWritesNothing) {
    RunInChild([] {
        Bench bench;
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        char name[16];
        DriverCaps caps;
        std::memset(&caps, kFill, sizeof(caps));
        caps.productName = name;
        // Taken once the name pointer is in place, so the comparison covers that too.
        DriverCaps before = caps;
        const uint32_t live = PlatformLiveBlocks();
        // Armed after the module is open, so the count starts with the report's own allocations.
        // The first one failing has its own return code, but shares its last error with the
        // second.
        PlatformFailNthAlloc(1);
        EXPECT_EQ(KOR_SCAN_GetDrvCap(&caps), KOR_MIRROR_OUT_OF_MEMORY);
        EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_MEMORY);
        EXPECT_EQ(std::memcmp(&caps, &before, sizeof(caps)), 0);
        EXPECT_EQ(PlatformLiveBlocks(), live);
    });
}

// The second request's buffer cannot be had: the request is not sent, the
// report stops with 57346 and lastError 64, the model and name are set but
// no per-model value.
TEST(CapabilityReport, SecondRequestBufferFailure) {
    RunInChild([] {
        // This preset's reported name differs from its final one, which shows how far the report
        // got before it stopped.
        Bench bench("flatbed-dash");
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        char name[16];
        std::memset(name, kFill, sizeof(name));
        DriverCaps caps;
        std::memset(&caps, kFill, sizeof(caps));
        caps.productName = name;
        const uint32_t live = PlatformLiveBlocks();
        PlatformFailNthAlloc(2);
        EXPECT_EQ(KOR_SCAN_GetDrvCap(&caps), KOR_OUT_OF_MEMORY);
        EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_MEMORY);
        // The first allocation succeeded, so an equal count proves it was released on the failure
        // path.
        EXPECT_EQ(PlatformLiveBlocks(), live);
        EXPECT_EQ(+caps.modelCode, 4);
        EXPECT_EQ(std::string(name, 16), "Flatbed-Scanner "); // the model name is not yet in
        EXPECT_EQ(+caps.maxWidth, 0xA5A5A5A5u);
        EXPECT_EQ(+caps.resCountA, 0xA5A5A5A5u);
        // Already zero here, so the reserved words are cleared before the second request and not
        // along with the per-model values.
        for (size_t i = 0; i < 18; ++i)
            EXPECT_EQ(+caps.reserved[i], 0u);
    });
}

TEST(CapabilityReport, NullRecordIsRefused) {
    RunInChild([] {
        Bench bench;
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        EXPECT_EQ(KOR_SCAN_GetDrvCap(nullptr), KOR_REFUSED);
        EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_DEVICE);
        // A record without a name buffer is filled all the same.
        DriverCaps caps{};
        EXPECT_EQ(KOR_SCAN_GetDrvCap(&caps), 0);
        // The refused call before it leaves the module usable: the default bench still reports
        // model 2 with its 14000 bed.
        EXPECT_EQ(+caps.modelCode, 2);
        EXPECT_EQ(+caps.maxLength, 14000u);
    });
}

} // namespace
