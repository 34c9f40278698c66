// The command module against the virtual scanner: identification of every
// preset, a whole scan through the block exports, and the device faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_state.h"
#include "discovery.h"
#include "packed_value.h"
#include "qv70_platform_testing.h"
#include "qv70_virtual.h"
#include "qv70drv.h"
#include "scsi_transport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Connects the real module to simulated scanners and a virtual clock. Found supplies an identified
// scanner, SetGrayWindow and Start begin a scan, and ReadAll collects it, in that order. Tests
// then look at the simulator's log and state, or set faults on it between those steps.
class VirtualTest : public testing::Test {
  protected:
    void SetUp() override {
        ResetCommandState();
        PlatformUseVirtualClock(100000, 0);
        PlatformSetConfigDir("/nonexistent/qv70drv-tests"); // no start delay from the host
        VirtualInstallProvider();
    }
    void TearDown() override {
        // The module lets go first, then every candidate index is emptied, and only then are the
        // scanners destroyed, so nothing attached refers to a deleted one. The real clock and the
        // default settings folder come back last, so that later tests start from normal
        // conditions.
        Close_scanner();
        ResetCommandState();
        for (int i = 0; i < kCandidateCount; ++i)
            VirtualAttach(i, nullptr);
        for (VirtualScanner* s : scanners)
            VirtualDestroy(s);
        VirtualRemoveProvider();
        PlatformSetConfigDir(nullptr);
        PlatformUseRealClock();
    }
    VirtualScanner* Attach(int index, const char* preset) {
        VirtualScanner* s = VirtualCreate(preset);
        EXPECT_NE(s, nullptr) << preset;
        // The fixture owns each scanner it creates and destroys it in TearDown, even when a later
        // Attach has taken over its index.
        scanners.push_back(s);
        VirtualAttach(index, s);
        return s;
    }
    VirtualScanner* Found(const char* preset) {
        VirtualScanner* s = Attach(0, preset);
        EXPECT_EQ(InitASPI(), 1);
        // Dropping the identification traffic lets tests count commands and index log entries from
        // zero.
        VirtualClearLog(s);
        return s;
    }

    // A gray window at 100 dpi, one inch wide and lengthThousandths long.
    int32_t SetGrayWindow(uint32_t lengthThousandths, uint8_t sourceMode) {
        std::memset(&window, 0, sizeof(window));
        window.descriptorLength = 0x3800;
        window.windowId = 1;
        window.resolutionX = window.resolutionY = 100;
        // At 100 dpi a width of 1000 thousandths gives 100 pixels of one byte, the 100 bytes per
        // line that ReadAll relies on. A length of 500 gives 50 lines.
        window.areaWidth = 1000;
        window.areaLength = lengthThousandths;
        window.composition = 2;
        window.bitsPerPixel = 8;
        SetRequest set{};
        // Window and source mode travel together, so each call also sets the latch that later
        // decides whether an end mark counts.
        set.head.mask = 0x02 | 0x10;
        set.window = reinterpret_cast<uint8_t*>(&window);
        set.sourceMode = sourceMode;
        Set_parameter(&set);
        return Val(set.head.status);
    }
    int32_t Start() {
        StartRequest start{};
        start.head.mask = 0x01;
        return Start_scan(&start);
    }
    // Reads blocks of `lines` lines of 100 bytes until `expected` lines have
    // come, the document ends or a read fails; returns the lines delivered.
    uint32_t ReadAll(uint16_t lines, uint32_t expected, int32_t* status) {
        uint32_t total = 0;
        std::vector<uint8_t> block(lines * 100u);
        while (total < expected) {
            // The last request is cut to what is still missing, so a complete scan never asks for
            // lines beyond the expected number.
            const uint16_t want =
                static_cast<uint16_t>(std::min<uint32_t>(lines, expected - total));
            ReadRequest read{};
            read.head.mask = 0x01;
            read.lines = want;
            read.bytes = want * 100u;
            read.buffer = block.data();
            Read_image_data(&read);
            *status = Val(read.head.status);
            // Lines of a failed block are not counted; the total covers completed reads only.
            if (*status < 0) return total;
            // The module writes back how many lines it delivered, which may be fewer than
            // requested at the end of a page.
            total += Val(read.lines);
            if (Val(read.bytes) == 0) return total; // end of the document
        }
        return total;
    }

    std::vector<VirtualScanner*> scanners;
    WindowBuffer window;
};

TEST_F(VirtualTest, EveryPresetIsIdentifiedWithItsModel) {
    size_t count = 0;
    for (const char* const* name = VirtualPresetNames(); *name != nullptr; ++name, ++count) {
        SCOPED_TRACE(*name);
        int model = 0;
        const char* description = VirtualPresetDescription(*name);
        const char* at = std::strstr(description, "model ");
        ASSERT_NE(at, nullptr) << description;
        // The expected model number is taken from the preset's own description, so a new preset is
        // covered without a table here.
        std::sscanf(at, "model %d", &model);
        // InitASPI does no I/O once a scanner is found, so the state has to be cleared before each
        // preset.
        Close_scanner();
        ResetCommandState();
        Attach(0, *name);
        EXPECT_EQ(InitASPI(), 1);
        EXPECT_EQ(gCommandState.modelCode, static_cast<uint32_t>(model));
    }
    // Without this an empty or badly shortened preset list would pass.
    EXPECT_GE(count, 10u);
}

TEST_F(VirtualTest, CandidateOrderAndTheStopOnAFailedInquiry) {
    VirtualScanner* odd = Attach(0, "rv95");
    // Index 0 answers INQUIRY properly but with a foreign identity, and index 1 is empty. The
    // search has to pass both to reach the scanner at index 2.
    VirtualSetIdentity(odd, "ACME", "Photo Printer", nullptr);
    VirtualScanner* wanted = Attach(2, "rv8");
    EXPECT_EQ(InitASPI(), 1);
    EXPECT_EQ(gCommandState.modelCode, 5u);
    EXPECT_EQ(VirtualLogCountOpcode(odd, kOpInquiry), 1u);
    EXPECT_EQ(VirtualLogCountOpcode(wanted, kOpInquiry), 1u);
    EXPECT_EQ(InitASPI(), 1); // no I/O once found
    EXPECT_EQ(VirtualLogCount(wanted), 1u);

    Close_scanner();
    ResetCommandState();
    VirtualFaultInquiry(odd, true);
    // The identity is now an acceptable one, so only the failing INQUIRY can be the reason nothing
    // is found. The search ends there instead of moving on to index 2.
    VirtualSetIdentity(odd, "KORVA", "RV95", nullptr);
    EXPECT_EQ(InitASPI(), 0);
    // This log was not cleared, so the 1 is still the INQUIRY from the first search.
    EXPECT_EQ(VirtualLogCountOpcode(wanted, kOpInquiry), 1u); // not asked again
}

TEST_F(VirtualTest, WaitReadyPollsTheRetryLimit) {
    const std::pair<const char*, size_t> cases[] = {{"rv95", 501}, {"qx77p", 401}};
    for (auto [preset, polls] : cases) {
        Close_scanner();
        ResetCommandState();
        VirtualScanner* s = Found(preset);
        // With -1 the scanner stays not ready for the whole wait. The 3 used further down makes
        // three polls fail and the fourth succeed.
        VirtualFaultNotReady(s, -1);
        const uint32_t start = PlatformTickCount();
        EXPECT_EQ(Wait_ready(), -2) << preset;
        EXPECT_EQ(VirtualLogCountOpcode(s, kOpTestUnitReady), polls) << preset;
        EXPECT_EQ(PlatformTickCount() - start, 50 * (polls - 1)) << preset;

        // A scanner that comes ready after a few polls.
        VirtualClearLog(s);
        VirtualFaultNotReady(s, 3);
        EXPECT_EQ(Wait_ready(), 0);
        EXPECT_EQ(VirtualLogCountOpcode(s, kOpTestUnitReady), 4u);
    }
}

TEST_F(VirtualTest, AFlatbedScanGoesOutAsTheCommandTableSays) {
    VirtualScanner* s = Found("rv95");
    ASSERT_EQ(SetGrayWindow(500, 0), 0); // 50 lines
    ASSERT_EQ(Start(), 0);
    int32_t status = -99;
    EXPECT_EQ(ReadAll(10, 50, &status), 50u);
    EXPECT_EQ(status, 0);

    std::vector<uint8_t> opcodes;
    for (size_t i = 0; i < VirtualLogCount(s); ++i) {
        const VirtualCommand* c = VirtualLogEntry(s, i);
        // The mask removes the two flag bits above the SRB status proper.
        EXPECT_EQ(c->srbStatus & 0x3F, kSrbStatusSuccess) << i;
        opcodes.push_back(c->cdb[0]);
    }
    // Window, source mode page, SCAN, then buffer status and READ per block.
    const std::vector<uint8_t> head = {kOpTestUnitReady, kOpSetWindow,     kOpTestUnitReady,
                                       kOpModeSelect,    kOpTestUnitReady, kOpScan};
    // Guards the comparison below, which would otherwise reach past the end of a short log.
    ASSERT_GE(opcodes.size(), head.size());
    EXPECT_EQ(std::vector<uint8_t>(opcodes.begin(), opcodes.begin() + 6), head);
    // 50 lines in blocks of 10 make five READ commands.
    EXPECT_EQ(VirtualLogCountOpcode(s, kOpRead), 5u);

    // Entries 1 and 3 are fixed by the sequence just checked, since a readiness poll occupies
    // entries 0 and 2.
    const VirtualCommand* setWindow = VirtualLogEntry(s, 1);
    EXPECT_EQ(setWindow->transferLength, 67u);
    EXPECT_EQ(setWindow->bytesMoved, 67u);
    const VirtualCommand* page = VirtualLogEntry(s, 3);
    EXPECT_EQ(page->data[5], 0x10);
    EXPECT_EQ(page->data[6], 1); // flatbed
    for (size_t i = 0; i < VirtualLogCount(s); ++i) {
        const VirtualCommand* c = VirtualLogEntry(s, i);
        if (c->cdb[0] != kOpRead) continue;
        EXPECT_EQ(c->transferLength, 1000u);
        EXPECT_EQ(c->bytesMoved, 1000u);
        // Ten lines of 100 bytes are 1000, or 0x0003E8 in the three length bytes.
        EXPECT_EQ((Bytes{c->cdb[6], c->cdb[7], c->cdb[8]}), (Bytes{0x00, 0x03, 0xE8}));
    }
    VirtualState state{};
    VirtualGetState(s, &state);
    EXPECT_EQ(state.linesSent, 50u);
}

TEST_F(VirtualTest, AFeederPageEndsWithItsEndMark) {
    VirtualScanner* s = Found("rv95");
    VirtualSetFeederPages(s, 1, 430); // 43 lines at 100 dpi
    // The window asks for 100 lines, more than the page holds, so only the end mark can finish the
    // read.
    ASSERT_EQ(SetGrayWindow(1000, 1), 0);
    EXPECT_EQ(gCommandState.sourceModeLatch, 1);
    ASSERT_EQ(Start(), 0);
    int32_t status = -99;
    // Four full blocks and one of 3 lines make 43. Running out of paper is a normal end, so the
    // status stays 0.
    EXPECT_EQ(ReadAll(10, 100, &status), 43u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(VirtualFeederPagesLeft(s), 0);
}

TEST_F(VirtualTest, AnEarlyEndCountsOnlyWithTheLatch) {
    // Feeder: the end mark ends the document after 25 of 50 lines.
    VirtualScanner* s = Found("rv95");
    VirtualSetFeederPages(s, 1, 0);
    VirtualFaultEarlyEnd(s, 25);
    ASSERT_EQ(SetGrayWindow(500, 1), 0);
    ASSERT_EQ(Start(), 0);
    int32_t status = -99;
    EXPECT_EQ(ReadAll(10, 50, &status), 25u);
    EXPECT_EQ(status, 0);

    // Flatbed: the end mark does not count, so the missing lines are waited
    // for until the wait gives up.
    PlatformUseVirtualClock(100000, 1);
    ASSERT_EQ(SetGrayWindow(500, 0), 0);
    ASSERT_EQ(Start(), 0);
    // The fault is still set, so 25 lines exist. Two blocks of 10 complete, the third finds only 5
    // lines and fails, and those 5 are not counted.
    EXPECT_EQ(ReadAll(10, 50, &status), 20u);
    EXPECT_EQ(status, -1);
}

TEST_F(VirtualTest, LinesArriveInVirtualTime) {
    VirtualScanner* s = Found("rv95");
    VirtualSetTiming(s, 100, 0); // 100 lines a second
    PlatformUseVirtualClock(100000, 1);
    ASSERT_EQ(SetGrayWindow(500, 0), 0);
    ASSERT_EQ(Start(), 0);
    const uint32_t start = PlatformTickCount();
    int32_t status = -99;
    EXPECT_EQ(ReadAll(50, 50, &status), 50u);
    EXPECT_EQ(status, 0);
    // At 100 lines a second the 50 lines take 500 ms; the bound allows for one line's time less.
    EXPECT_GE(PlatformTickCount() - start, 490u);
}

TEST_F(VirtualTest, AScannerThatStopsEndsTheReadAfterThirtySeconds) {
    VirtualScanner* s = Found("rv95");
    VirtualFaultStopAfterLines(s, 15);
    PlatformUseVirtualClock(100000, 1);
    ASSERT_EQ(SetGrayWindow(500, 0), 0);
    ASSERT_EQ(Start(), 0);
    int32_t status = -99;
    const uint32_t start = PlatformTickCount();
    // The scanner stops in the middle of the second block: 10 lines are delivered, and the 5 that
    // follow are too few to complete it.
    EXPECT_EQ(ReadAll(10, 50, &status), 10u);
    EXPECT_EQ(status, -1);
    EXPECT_GE(PlatformTickCount() - start, 30000u);
    // The upper bound shows that the time limit ran out once and was not started over.
    EXPECT_LT(PlatformTickCount() - start, 31000u);
}

TEST_F(VirtualTest, AbortStopsTheScan) {
    VirtualScanner* s = Found("rv95");
    ASSERT_EQ(SetGrayWindow(500, 0), 0);
    ASSERT_EQ(Start(), 0);
    AbortRequest abort{};
    abort.head.mask = 0x01;
    abort.abortCode = 4 * 0 + 3; // flatbed, option mode off
    const uint32_t start = PlatformTickCount();
    EXPECT_EQ(Abort_scan(&abort), 0);
    EXPECT_EQ(PlatformTickCount() - start, 2000u);
    VirtualState state{};
    VirtualGetState(s, &state);
    EXPECT_FALSE(state.scanning);
    EXPECT_TRUE(state.aborted);
    // Code 3 reaches the scanner unchanged; it is one of the codes that gain no extra bit on the
    // way.
    EXPECT_EQ(state.lastAbortByte, 3);
}

TEST_F(VirtualTest, DeviceFaultsReachTheCaller) {
    VirtualScanner* s = Found("rv95");
    // A SCAN without a window is an illegal request.
    EXPECT_EQ(Start(), -1);

    VirtualFaultUnitAttentionOnce(s);
    GetRequest get{};
    get.head.mask = 0x20;
    // The module reports the unit attention instead of repeating the command itself. The condition
    // is then used up, so the caller's second try succeeds.
    EXPECT_EQ(Get_parameter(&get), -2);
    EXPECT_EQ(Get_parameter(&get), 0);

    // A short MODE SENSE reply still counts; the module's pre-set bytes stand in.
    VirtualFaultDataPhase(s, kOpModeSense, -12);
    EXPECT_EQ(Get_parameter(&get), 0);
    VirtualClearFaults(s);

    VirtualFaultPassThrough(s, true);
    EXPECT_EQ(Get_parameter(&get), -1);
    // Bit 0x01 is answered without a command, so it succeeds even while every pass-through fails.
    get.head.mask = 0x01; // no I/O
    EXPECT_EQ(Get_parameter(&get), 0);
    VirtualFaultPassThrough(s, false);

    VirtualFaultCheckCondition(s, kOpSetWindow, 1, 5);
    EXPECT_EQ(SetGrayWindow(500, 0), -1);
    // The window bit is handled before the source mode bit, so its failure keeps the MODE SELECT
    // from being sent.
    EXPECT_EQ(VirtualLogCountOpcode(s, kOpModeSelect), 0u); // stopped at the window
}

TEST_F(VirtualTest, CalibrationAndButton) {
    VirtualScanner* s = Found("rv95");
    // Read type 7 has a fixed length of 15300 bytes; the eight beyond it must keep their fill.
    std::vector<uint8_t> line(15300 + 8, 0xEE);
    GetRequest get{};
    get.head.mask = 0x40;
    get.readType = 7;
    get.readBuffer = line.data();
    EXPECT_EQ(Get_parameter(&get), 0);
    EXPECT_EQ(line[15300], 0xEE);
    EXPECT_NE(line[0], 0xEE);

    VirtualPressButton(s, true);
    get.head.mask = 0x80;
    EXPECT_EQ(Get_parameter(&get), 0);
    EXPECT_EQ(get.buttonPressed, 1);
    // Only the button bit is set, so the buffer pointers in the zeroed block are never needed. The
    // press stays reported until this reset, after which the same query gives 0.
    SetRequest reset{};
    reset.head.mask = 0x80;
    EXPECT_EQ(Set_parameter(&reset), 0);
    EXPECT_EQ(Get_parameter(&get), 0);
    EXPECT_EQ(get.buttonPressed, 0);
}

} // namespace
