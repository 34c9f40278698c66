// Feeder and scan-button queries: against the scripted device answering
// MODE SENSE with chosen page bytes, and against the virtual scanner.
#include <cstring>

#include "qv70_platform_testing.h"
#include "scan_bench.h"
#include "scripted_device.h"

namespace {

// MODE SENSE page bytes 7 and 8 as the case sets them, and the replies to
// MODE SENSE and MODE SELECT.
struct ModePageScript {
    uint8_t byte7 = 0;
    uint8_t byte8 = 0;
    bool failSense = false; // MODE SENSE gets CHECK CONDITION, illegal request
    bool failSelect = false;
};

// A scanner identified as an MK4810 PLUS whose vendor page comes from script.
void Script(ScriptedDevice& device, ModePageScript& script) {
    device.Attach(0, "KORVA", "MK4810 PLUS 2.00", "2.00");
    device.On(kOpModeSense, [&script](uint8_t* data, uint32_t length) {
        if (script.failSense) return CheckCondition(5);
        if (length >= 16) {
            data[7] = script.byte7;
            data[8] = script.byte8;
        }
        return Good();
    });
    device.On(kOpModeSelect, [&script](uint8_t*, uint32_t) {
        return script.failSelect ? CheckCondition(5) : Good();
    });
}

struct FeederCase {
    uint8_t byte7;
    int32_t result;
};

class Feeder : public ::testing::TestWithParam<FeederCase> {};

TEST_P(Feeder, Bit1OfPageByte7) {
    const FeederCase c = GetParam();
    RunInChild([c] {
        Bench bench(nullptr);
        ScriptedDevice device;
        ModePageScript page;
        Script(device, page);
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        page.byte7 = c.byte7;
        EXPECT_EQ(KOR_SCAN_IfADFWork(), c.result) << int(c.byte7);
        EXPECT_EQ(KOR_SCAN_GetLastError(), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Table, Feeder,
                         ::testing::Values(FeederCase{0x00, 1}, FeederCase{0x01, 1},
                                           FeederCase{0x02, 0}, FeederCase{0x03, 0},
                                           FeederCase{0xFD, 1}, FeederCase{0xFE, 0}));

struct ButtonCase {
    uint8_t byte8;
    int32_t result;
};

class Button : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(Button, PressedOnlyOn0x88) {
    const ButtonCase c = GetParam();
    RunInChild([c] {
        Bench bench(nullptr);
        ScriptedDevice device;
        ModePageScript page;
        Script(device, page);
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        page.byte8 = c.byte8;
        EXPECT_EQ(KOR_SCAN_CheckAutoScanButton(), c.result) << int(c.byte8);
        EXPECT_EQ(KOR_SCAN_GetLastError(), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Table, Button,
                         ::testing::Values(ButtonCase{0x88, 1}, ButtonCase{0x00, 0},
                                           ButtonCase{0x80, 0}, ButtonCase{0x08, 0},
                                           ButtonCase{0x89, 0}, ButtonCase{0xFF, 0}));

// A failed button query reads 0 like a button not pressed; only lastError
// tells them apart, and the next query starts afresh.
TEST(StatusQueries, FailuresAreToldByLastErrorOnly) {
    RunInChild([] {
        Bench bench(nullptr);
        ScriptedDevice device;
        ModePageScript page;
        Script(device, page);
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        page.byte8 = 0x88;
        ASSERT_EQ(KOR_SCAN_CheckAutoScanButton(), 1);
        page.failSense = true;
        EXPECT_EQ(KOR_SCAN_CheckAutoScanButton(), 0);
        EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_BUTTON);
        EXPECT_EQ(KOR_SCAN_IfADFWork(), kStatusFailed);
        EXPECT_EQ(KOR_SCAN_GetLastError(), 0);
        page.failSense = false;
        page.byte8 = 0;
        EXPECT_EQ(KOR_SCAN_CheckAutoScanButton(), 0);
        EXPECT_EQ(KOR_SCAN_GetLastError(), 0);

        // The reset writes the button page; a failed one says so.
        EXPECT_EQ(KOR_SCAN_ResetAutoScanButton(), 1);
        ASSERT_EQ(device.Count(kOpModeSelect), 1u);
        const std::vector<uint8_t>& sent = device.Last(kOpModeSelect)->dataOut;
        ASSERT_EQ(sent.size(), 16u);
        EXPECT_EQ(sent[5], 0x10);
        EXPECT_EQ(sent[6], 1);
        EXPECT_EQ(sent[8], 0x88);
        page.failSelect = true;
        EXPECT_EQ(KOR_SCAN_ResetAutoScanButton(), kStatusFailed);
        EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_BUTTON);
    });
}

TEST(StatusQueries, NoScannerAnswersWithTheNoScannerStatus) {
    RunInChild([] {
        Bench bench(nullptr);
        EXPECT_EQ(KOR_SCAN_IfADFWork(), kStatusNoScanner);
        EXPECT_EQ(KOR_SCAN_GetLastError(), 0);
        EXPECT_EQ(KOR_SCAN_CheckAutoScanButton(), 0);
        EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_BUTTON);
        EXPECT_EQ(KOR_SCAN_ResetAutoScanButton(), kStatusNoScanner);
        EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_BUTTON);
    });
}

TEST(StatusQueries, NoMirrorGives32789) {
    RunInChild([] {
        Bench bench;
        OpenModule();
        const uint32_t live = PlatformLiveBlocks();
        for (auto query :
             {KOR_SCAN_IfADFWork, KOR_SCAN_CheckAutoScanButton, KOR_SCAN_ResetAutoScanButton}) {
            VirtualClearLog(bench.scanner());
            PlatformFailNthAlloc(1);
            EXPECT_EQ(query(), KOR_MIRROR_OUT_OF_MEMORY);
            EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_MEMORY);
            EXPECT_EQ(VirtualLogCount(bench.scanner()), 0u);
            EXPECT_EQ(PlatformLiveBlocks(), live);
        }
    });
}

// The virtual scanner: a loaded feeder is usable, an empty one is not; a
// pressed button is seen until it is reset on the device.
TEST(StatusQueries, VirtualScannerFeederAndButton) {
    RunInChild([] {
        Bench bench;
        OpenModule();
        EXPECT_EQ(KOR_SCAN_IfADFWork(), 0);
        VirtualSetFeederPages(bench.scanner(), 3, 0);
        EXPECT_EQ(KOR_SCAN_IfADFWork(), 1);
        EXPECT_EQ(KOR_SCAN_CheckAutoScanButton(), 0);
        VirtualPressButton(bench.scanner(), true);
        EXPECT_EQ(KOR_SCAN_CheckAutoScanButton(), 1);
        EXPECT_EQ(KOR_SCAN_CheckAutoScanButton(), 1);
        EXPECT_EQ(KOR_SCAN_ResetAutoScanButton(), 1);
        EXPECT_EQ(KOR_SCAN_CheckAutoScanButton(), 0);
    });
}

} // namespace
