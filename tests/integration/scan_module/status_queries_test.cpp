// Feeder and scan-button queries: against a scripted device that answers
// MODE SENSE with chosen page bytes, and against the virtual scanner.
#include <cstring>

#include "qv70_platform_testing.h"
#include "scan_bench.h"

namespace {

// A scanner that answers INQUIRY, TEST UNIT READY and the vendor mode page,
// with MODE SENSE page bytes 7 and 8 as the case sets them.
struct ScriptedPage {
    uint8_t byte7 = 0;
    uint8_t byte8 = 0;
    bool failSense = false; // MODE SENSE gets CHECK CONDITION, illegal request
    bool failSelect = false;
    int selects = 0;
    uint8_t lastSelect[16] = {};
};

ScriptedPage gPage;

void* OpenScripted(void*, int index) {
    return index == 0 ? &gPage : nullptr;
}
void CloseScripted(void*, void*) {}

bool CommandScripted(void*, void*, const ScsiScanCmd* cmd, uint8_t* data, uint32_t length,
                     uint8_t* srbStatus, uint8_t* sense) {
    std::memset(sense, 0, kSenseLength);
    auto checkCondition = [&] {
        *srbStatus = kSrbStatusError;
        sense[0] = 0x70;
        sense[2] = 0x05;
        return true;
    };
    *srbStatus = kSrbStatusSuccess;
    switch (cmd->Cdb[0]) {
    case kOpInquiry:
        if (length >= 36) {
            std::memset(data, 0, length);
            data[0] = 6;
            std::memcpy(data + 8, "KORVA   MK4810 PLUS 2.002.00", 28);
        }
        return true;
    case kOpModeSense:
        if (gPage.failSense) return checkCondition();
        if (length >= 16) {
            data[7] = gPage.byte7;
            data[8] = gPage.byte8;
        }
        return true;
    case kOpModeSelect:
        ++gPage.selects;
        if (length >= 16) std::memcpy(gPage.lastSelect, data, 16);
        if (gPage.failSelect) return checkCondition();
        return true;
    default:
        return true;
    }
}

void InstallScripted() {
    const DeviceProvider provider{nullptr, OpenScripted, CloseScripted, CommandScripted};
    PlatformInstallDeviceProvider(&provider);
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
        InstallScripted();
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        gPage.byte7 = c.byte7;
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
        InstallScripted();
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        gPage.byte8 = c.byte8;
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
        InstallScripted();
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        gPage.byte8 = 0x88;
        ASSERT_EQ(KOR_SCAN_CheckAutoScanButton(), 1);
        gPage.failSense = true;
        EXPECT_EQ(KOR_SCAN_CheckAutoScanButton(), 0);
        EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_BUTTON);
        EXPECT_EQ(KOR_SCAN_IfADFWork(), kStatusFailed);
        EXPECT_EQ(KOR_SCAN_GetLastError(), 0);
        gPage.failSense = false;
        gPage.byte8 = 0;
        EXPECT_EQ(KOR_SCAN_CheckAutoScanButton(), 0);
        EXPECT_EQ(KOR_SCAN_GetLastError(), 0);

        // The reset writes the button page; a failed one says so.
        EXPECT_EQ(KOR_SCAN_ResetAutoScanButton(), 1);
        EXPECT_EQ(gPage.selects, 1);
        EXPECT_EQ(gPage.lastSelect[5], 0x10);
        EXPECT_EQ(gPage.lastSelect[6], 1);
        EXPECT_EQ(gPage.lastSelect[8], 0x88);
        gPage.failSelect = true;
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
