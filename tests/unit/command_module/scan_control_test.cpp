/*
 * Drives the start, abort and reset exports against a scripted device and a virtual clock,
 * checking which commands go out, when they go out and what status comes back. Each test fills a
 * request block, sets bit 0x01 of its mask to ask for the action, and then reads the device log
 * and the tick count. The start tests also need a settings file, because the time Start_scan
 * spends after SCAN comes from there. Scripted replies and the log carry over between calls, so
 * device.Reset() separates one round from the next.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "driver_fixture.h"
#include "qv70_platform_testing.h"
#include "settings_folder.h"

namespace {

// A private settings folder whose settings file the test writes.
class StartTest : public DriverTest {
  protected:
    // The base fixture comes up first because Identify needs its scripted device. The folder must
    // have a path before any test writes to it, hence the assertion.
    void SetUp() override {
        DriverTest::SetUp();
        settings = std::make_unique<SettingsFolder>("qv70drv-settings");
        ASSERT_FALSE(settings->path().empty());
        Identify("RV95", "KORVA");
    }
    void TearDown() override {
        settings.reset();
        DriverTest::TearDown();
    }
    void WriteSettings(const std::string& text) { settings->Write(text); }
    // Virtual milliseconds from the SCAN command to the return of Start_scan.
    uint32_t DelayAfterScan(int32_t* status) {
        device.Reset();
        StartRequest request{};
        request.head.mask = 0x01;
        *status = Start_scan(&request);
        // The status is delivered twice, as return value and in the block head, and the two must
        // agree.
        EXPECT_EQ(Val(request.head.status), *status);
        const SentCommand* scan = device.Last(kOpScan);
        // Counts from the tick logged with SCAN, so the readiness wait before it is left out. A
        // log without SCAN also gives 0, so a zero delay has to be read together with the status.
        return scan != nullptr ? PlatformTickCount() - scan->tick : 0;
    }

    std::unique_ptr<SettingsFolder> settings;
};

TEST_F(StartTest, SendsScanOfWindowOneAfterTheReadinessWait) {
    int32_t status = -99;
    DelayAfterScan(&status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(device.log.size(), 2u);
    EXPECT_EQ(device.log[0].opcode(), kOpTestUnitReady);
    // Byte 4 of the CDB is the length of the window list, one byte, and that byte is the window
    // number 1.
    EXPECT_EQ(device.log[1].cdb(), (Bytes{0x1B, 0, 0, 0, 0x01, 0}));
    EXPECT_EQ(device.log[1].dataOut, (Bytes{0x01}));
}

TEST_F(StartTest, CardTimeLimitDelaysTheReturn) {
    // Each unit of the setting is worth 250 ms: 4 gives 1000 and 1 gives 250. Section and key
    // match in either case and with blanks around the equals sign. Zero, a negative number, a
    // missing key or a key in another section all mean no delay.
    const std::pair<const char*, uint32_t> cases[] = {
        {"[Control]\nCardTimeLimit=4\n", 1000},
        {"[control]\ncardtimelimit = 1\n", 250},
        {"[Control]\nCardTimeLimit=-3\n", 0},
        {"[Control]\nCardTimeLimit=0\n", 0},
        {"[Control]\nOther=4\n", 0},
        {"[Elsewhere]\nCardTimeLimit=4\n", 0},
    };
    // The loop variable hides the fixture's folder of the same name. WriteSettings still reaches
    // the member, and the Remove call after the loop means the folder again.
    for (auto [settings, delay] : cases) {
        WriteSettings(settings);
        int32_t status = -99;
        EXPECT_EQ(DelayAfterScan(&status), delay) << settings;
        EXPECT_EQ(status, 0);
    }
    // No settings file at all.
    settings->Remove();
    int32_t status = -99;
    EXPECT_EQ(DelayAfterScan(&status), 0u);
}

TEST_F(StartTest, FailuresStopBeforeTheDelay) {
    // A limit worth 1000 ms is set so that a delay wrongly run after a failure would show in the
    // tick count.
    WriteSettings("[Control]\nCardTimeLimit=4\n");
    device.On(kOpScan, [](uint8_t*, uint32_t) { return CheckCondition(5); });
    StartRequest request{};
    request.head.mask = 0x01;
    uint32_t start = PlatformTickCount();
    EXPECT_EQ(Start_scan(&request), -1);
    EXPECT_EQ(Val(request.head.status), -1);
    EXPECT_EQ(PlatformTickCount() - start, 0u);

    device.Reset();
    device.On(kOpTestUnitReady, [](uint8_t*, uint32_t) { return CheckCondition(2); });
    start = PlatformTickCount();
    EXPECT_EQ(Start_scan(&request), -2);
    EXPECT_EQ(device.Count(kOpScan), 0u);
    // 500 retries at 50 ms make 25000 ms; with the card delay added it would be 26000.
    EXPECT_EQ(PlatformTickCount() - start, 500 * 50u); // the readiness wait alone

    device.Reset();
    request.head.mask = 0xFE; // bit 0x01 clear: nothing to do
    EXPECT_EQ(Start_scan(&request), 0);
    EXPECT_TRUE(device.log.empty());
}

TEST_F(DriverTest, AbortSendsItsPageBetweenTwoSeconds) {
    Identify("RV95", "KORVA");
    // Codes 0, 2 and 3 go out unchanged, while 4, 5 and 0xF1 gain bit 0x02: 5 (101 binary) becomes
    // 7 (111). 0xF1 has bit 0x04 clear and gains it all the same, so that bit is not what decides.
    const std::pair<uint8_t, uint8_t> cases[] = {{5, 7}, {0, 0}, {2, 2},
                                                 {3, 3}, {4, 6}, {0xF1, 0xF3}};
    for (auto [code, byte6] : cases) {
        device.Reset();
        AbortRequest request{};
        request.head.mask = 0x01;
        request.abortCode = code;
        const uint32_t start = PlatformTickCount();
        EXPECT_EQ(Abort_scan(&request), 0);
        EXPECT_EQ(Val(request.head.status), 0);
        ASSERT_EQ(device.log.size(), 1u); // no readiness wait
        const SentCommand& sent = device.log[0];
        EXPECT_EQ(sent.cdb(), (Bytes{0x15, 0, 0, 0, 0x10, 0}));
        Bytes page(16, 0);
        page[5] = 0x10;
        page[6] = byte6;
        EXPECT_EQ(sent.dataOut, page) << int(code);
        // One second passes before the page is sent and another after it, which puts the return at
        // 2000.
        EXPECT_EQ(sent.tick - start, 1000u);
        EXPECT_EQ(PlatformTickCount() - start, 2000u);
    }

    // A failed page is reported after the second wait all the same.
    device.Reset();
    device.On(kOpModeSelect, [](uint8_t*, uint32_t) { return CheckCondition(6); });
    AbortRequest request{};
    request.head.mask = 0x01;
    request.abortCode = 6;
    const uint32_t start = PlatformTickCount();
    EXPECT_EQ(Abort_scan(&request), -2);
    EXPECT_EQ(Val(request.head.status), -2);
    EXPECT_EQ(PlatformTickCount() - start, 2000u);

    // Without bit 0x01 nothing happens, not even the waits.
    device.Reset();
    request.head.mask = 0x02;
    EXPECT_EQ(Abort_scan(&request), 0);
    EXPECT_EQ(Val(request.head.status), 0);
    EXPECT_TRUE(device.log.empty());
    // The start tick is still the one from the failed abort above, so an unchanged 2000 proves
    // that this call took no time.
    EXPECT_EQ(PlatformTickCount() - start, 2000u);
}

TEST_F(DriverTest, ResetRunsDiagnosticOrRequestSense) {
    Identify("RV95", "KORVA");
    ResetRequest request;
    // Filling the block with 0xEE makes the seven reserved bytes visibly change when a successful
    // reset clears them.
    std::memset(&request, 0xEE, sizeof(request));
    request.head.mask = 0x01;
    request.diagnostic = 1;
    EXPECT_EQ(Reset_scanner(&request), 0);
    ASSERT_EQ(device.log.size(), 2u);
    EXPECT_EQ(device.log[0].cdb(), (Bytes{0x1D, 0x02, 0, 0, 0, 0}));
    EXPECT_EQ(device.log[1].opcode(), kOpTestUnitReady);
    EXPECT_EQ(Bytes(request.reserved13, request.reserved13 + 7), Bytes(7, 0));

    device.Reset();
    std::memset(request.reserved13, 0xEE, 7);
    request.diagnostic = 0;
    EXPECT_EQ(Reset_scanner(&request), 0);
    ASSERT_EQ(device.log.size(), 1u);
    EXPECT_EQ(device.log[0].cdb(), (Bytes{0x03, 0, 0, 0, 0x17, 0}));
    EXPECT_EQ(device.log[0].dataLength, 23u);
    EXPECT_EQ(Bytes(request.reserved13, request.reserved13 + 7), Bytes(7, 0));

    // Failures stop where they happen and leave the reserved bytes.
    struct Case {
        uint8_t diagnostic;
        uint8_t failing;
        Reply reply;
        int32_t status;
        Bytes sent;
    };
    const Case failures[] = {
        {1, kOpSendDiagnostic, CheckCondition(4), -1, {kOpSendDiagnostic}},
        {1, kOpTestUnitReady, CheckCondition(5), -1, {kOpSendDiagnostic, kOpTestUnitReady}},
        {0, kOpRequestSense, OutrightFailure(), -1, {kOpRequestSense}},
    };
    for (const Case& c : failures) {
        device.Reset();
        // The handler keeps its own copy of the reply and so does not depend on the loop's case.
        const Reply reply = c.reply;
        device.On(c.failing, [=](uint8_t*, uint32_t) { return reply; });
        std::memset(request.reserved13, 0xEE, 7);
        request.diagnostic = c.diagnostic;
        EXPECT_EQ(Reset_scanner(&request), c.status);
        EXPECT_EQ(Val(request.head.status), c.status);
        Bytes sent;
        for (const SentCommand& s : device.log)
            sent.push_back(s.opcode());
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(Bytes(request.reserved13, request.reserved13 + 7), Bytes(7, 0xEE));
    }
}

} // namespace
