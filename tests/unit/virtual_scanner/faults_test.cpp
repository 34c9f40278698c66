// Every fault switch does what it promises, and clearing them restores the
// device.
#include "device_fixture.h"
#include "qv70_platform_testing.h"

namespace {

// Switches faults on in a simulated qx77p, sends it commands and checks how they fail. The
// switches act on the scanner object, while the fixture's helpers send commands through the open
// device, so a test sees a fault as a host would. Where the reply alone can't tell how much moved,
// the device's log or state is checked too. Every test ends with normal service back, after the
// fault ran out, was set to a neutral value or was cleared.
class FaultTest : public VirtualDeviceTest {
  protected:
    void SetUp() override {
        VirtualDeviceTest::SetUp();
        Open("qx77p");
    }
};

// The count runs down on TEST UNIT READY alone: with 3 set, the inquiries between the polls
// succeed and use up nothing, and the fourth poll is good. Key 2 with code 0x04 is SCSI's "not
// ready".
TEST_F(FaultTest, NotReadyForSomePollsOrForEver) {
    VirtualFaultNotReady(scanner, 3);
    for (int i = 0; i < 3; ++i) {
        Reply r = TestUnitReady();
        ASSERT_TRUE(r.check());
        EXPECT_EQ(r.key(), 2);
        EXPECT_EQ(r.asc(), 0x04);
        EXPECT_TRUE(Inquiry().good()); // other commands are served
    }
    EXPECT_TRUE(TestUnitReady().good());

    // A negative count does not run down, so 600 polls in a row still fail until 0 is set.
    VirtualFaultNotReady(scanner, -1);
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(TestUnitReady().check());
    VirtualFaultNotReady(scanner, 0);
    EXPECT_TRUE(TestUnitReady().good());
}

TEST_F(FaultTest, UnitAttentionOnceOnTheNextCommand) {
    VirtualFaultUnitAttentionOnce(scanner);
    Reply r = Inquiry();
    ASSERT_TRUE(r.check());
    EXPECT_EQ(r.key(), 6);
    EXPECT_EQ(r.asc(), 0x29);
    // The buffer's 0xEE fill is still there, so the failed command delivered no inquiry data.
    EXPECT_EQ(r.data[8], 0xEE);
    EXPECT_TRUE(Inquiry().good());
}

TEST_F(FaultTest, CheckConditionOnTheNthOccurrenceOfAnOpcode) {
    StartScan({100, 100, 0, 0, 1000, 1000, 2});
    // Arguments are opcode, occurrence and sense key: the second READ from here fails with key 3,
    // and the third works again.
    VirtualFaultCheckCondition(scanner, kOpRead, 2, 3);
    EXPECT_TRUE(Read(0, 100).good());
    EXPECT_TRUE(BufferStatus().good()); // other opcodes do not count
    Reply r = Read(0, 100);
    ASSERT_TRUE(r.check());
    EXPECT_EQ(r.key(), 3);
    EXPECT_EQ(r.sense[0], 0x70);
    EXPECT_TRUE(Read(0, 100).good());
    VirtualState st{};
    VirtualGetState(scanner, &st);
    // One inch at 100 dpi in gray is 100 bytes a line, so the two good READs account for both
    // lines.
    EXPECT_EQ(st.linesSent, 2u); // the failed READ moved no line
    // Two switches on different opcodes at once.
    VirtualFaultCheckCondition(scanner, kOpTestUnitReady, 1, 4);
    // Each opcode keeps its own count, so setting this switch must not replace the one before it.
    VirtualFaultCheckCondition(scanner, kOpModeSense, 1, 5);
    EXPECT_EQ(TestUnitReady().key(), 4);
    EXPECT_EQ(ModeSense().key(), 5);
    EXPECT_TRUE(TestUnitReady().good());
}

TEST_F(FaultTest, ShortAndLongDataPhases) {
    // The phase length is given as a difference: 96 - 10 leaves 86 bytes, at indices 0 to 85.
    VirtualFaultDataPhase(scanner, kOpInquiry, -10);
    Reply r = Inquiry();
    EXPECT_EQ(r.srb, kSrbStatusDataOverrun);
    EXPECT_EQ(r.data[85], 0); // the last byte that arrived
    for (int i = 86; i < 96; ++i)
        EXPECT_EQ(r.data[i], 0xEE) << i;
    EXPECT_EQ(VirtualLogEntry(scanner, VirtualLogCount(scanner) - 1)->bytesMoved, 86u);

    VirtualFaultDataPhase(scanner, kOpInquiry, 5);
    r = Inquiry();
    EXPECT_EQ(r.srb, kSrbStatusDataOverrun);
    EXPECT_EQ(r.data[16], 'Q'); // the buffer got its 96 bytes, no more
    // The log counts what the device offered, 96 + 5 = 101, not what fitted the host's buffer.
    EXPECT_EQ(VirtualLogEntry(scanner, VirtualLogCount(scanner) - 1)->bytesMoved, 101u);

    // A short data-out phase: the device works with what arrived.
    VirtualFaultDataPhase(scanner, kOpModeSelect, -4);
    r = ModeSelect(5);
    EXPECT_EQ(r.srb, kSrbStatusDataOverrun);
    VirtualState st{};
    VirtualGetState(scanner, &st);
    EXPECT_EQ(st.optionMode, 5);

    VirtualFaultDataPhase(scanner, kOpInquiry, 0);
    EXPECT_TRUE(Inquiry().good());
}

TEST_F(FaultTest, PassThroughFailsOutright) {
    VirtualFaultPassThrough(scanner, true);
    Reply r = TestUnitReady();
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(r.srb, 0); // nothing written
    // The failed call is still logged, with status 0.
    EXPECT_EQ(VirtualLogEntry(scanner, VirtualLogCount(scanner) - 1)->srbStatus, 0);
    VirtualFaultPassThrough(scanner, false);
    EXPECT_TRUE(TestUnitReady().good());
}

TEST_F(FaultTest, InquiryFails) {
    VirtualFaultInquiry(scanner, true);
    Reply r = Inquiry();
    ASSERT_TRUE(r.check());
    EXPECT_EQ(r.key(), 4);
    EXPECT_TRUE(TestUnitReady().good());
    VirtualClearFaults(scanner);
    EXPECT_TRUE(Inquiry().good());
}

TEST_F(FaultTest, ScannerStopsDeliveringLines) {
    VirtualFaultStopAfterLines(scanner, 50);
    ConvertedWindow w = StartScan({100, 100, 0, 0, 1000, 1000, 2});
    Reply st = BufferStatus();
    EXPECT_EQ(LinesReady(st), 50u);
    ASSERT_TRUE(Read(0, 50 * w.areaWidth).good());
    // A minute of virtual time adds no line. Without an end mark the host can't take this for the
    // end of the page.
    PlatformAdvanceClock(60000);
    st = BufferStatus();
    EXPECT_EQ(LinesReady(st), 0u);
    EXPECT_FALSE(EndMark(st));
    VirtualState state{};
    VirtualGetState(scanner, &state);
    EXPECT_TRUE(state.scanning);
    // Clearing the fault lets the scan go on.
    VirtualClearFaults(scanner);
    // The 50 lines still owed of the hundred are ready without moving the clock.
    EXPECT_EQ(LinesReady(BufferStatus()), 50u);
}

TEST_F(FaultTest, EarlyEndOfDocumentOnAnySource) {
    VirtualFaultEarlyEnd(scanner, 40);
    ConvertedWindow w = StartScan({100, 100, 0, 0, 1000, 1000, 2});
    Reply st = BufferStatus();
    EXPECT_EQ(LinesReady(st), 40u);
    EXPECT_TRUE(EndMark(st));
    std::vector<uint8_t> image = ReadImage(w.areaWidth);
    EXPECT_EQ(image.size(), size_t(40) * w.areaWidth);
    VirtualState state{};
    VirtualGetState(scanner, &state);
    EXPECT_FALSE(state.scanning);
    VirtualClearFaults(scanner);
    // The scan starts again with the window set earlier and now yields all 100 lines.
    ASSERT_TRUE(Scan().good());
    EXPECT_EQ(LinesReady(BufferStatus()), 100u);
}

} // namespace
