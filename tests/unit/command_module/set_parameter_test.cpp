/*
 * Checks Set_parameter, which turns the bits of one request mask into a sequence of scanner
 * commands. The fixture prepares a block with window, halftone and gamma buffers; Run keeps a copy
 * of the block, makes the call, and ExpectBlock then compares the block with that copy. Expected
 * changes are given as offset and length pairs: a sub-request clears its reserved bytes only once
 * its command has succeeded, so the cleared ranges show how far a call got. The source mode latch
 * in gCommandState is the other trace a call leaves and is checked along with them.
 */
#include <cstring>

#include "block_check.h"
#include "driver_fixture.h"

namespace {

const std::vector<size_t> kSetPtrs(std::begin(kSetPointers), std::end(kSetPointers));

// Reduces the log to its opcodes, in sending order, so that a whole sequence can be compared at
// once.
Bytes Opcodes(const ScriptedDevice& device) {
    Bytes out;
    for (const SentCommand& sent : device.log)
        out.push_back(sent.opcode());
    return out;
}

class SetTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        Identify("RV95", "KORVA");
        // The block starts out as 0xEE so that cleared bytes stand out. The window starts out as
        // zeros, because its contents are converted and sent.
        std::memset(&request, 0xEE, sizeof(request));
        std::memset(&window, 0, sizeof(window));
        window.descriptorLength = 0x3800; // 56, big-endian
        window.windowId = 1;
        // These fields are in host order and are converted by the call, unlike the descriptor
        // length above, which is stored already swapped.
        window.resolutionX = window.resolutionY = 300;
        window.upperLeftX = 1000;
        window.areaWidth = 8500;
        window.areaLength = 1000;
        window.composition = 2;
        window.bitsPerPixel = 8;
        window.vendor[0] = 0x9A;
        halftone.typeCode = 2;
        halftone.patternInfo = 0x11;
        std::memset(halftone.pattern, 0x7F, sizeof(halftone.pattern));
        gamma.typeCode = 12;
        gamma.tableInfo = 0x22;
        // The cast wraps every 256 entries, so entry 256 holds 0 again.
        for (int i = 0; i < 4096; ++i)
            gamma.table[i] = static_cast<uint8_t>(i);
        // The block only points at the fixture's buffers, so changes the call makes to the window
        // can be seen in the member afterwards.
        request.window = reinterpret_cast<uint8_t*>(&window);
        request.halftone = reinterpret_cast<uint8_t*>(&halftone);
        request.gamma = reinterpret_cast<uint8_t*>(&gamma);
        request.bit20Buffer = nullptr;
        request.sourceMode = 1;
        request.optionMode = 0;
    }
    int32_t Run(uint8_t mask) {
        request.head.mask = mask;
        // The copy is taken after the mask is stored, so the mask itself does not count as a
        // change.
        before = request;
        return Set_parameter(&request);
    }
    void ExpectBlock(const std::vector<Range>& zeroed) {
        ::ExpectBlock(&before, &request, sizeof(request), zeroed, {{4, 4}}, kSetPtrs);
    }
    // Returns the page of the nth MODE SELECT, counted from 0. The reference points into the
    // device log and must not be used after the log is cleared. With too few pages the expectation
    // records the failure and at() then throws.
    const ModePage& PageSent(size_t nth) {
        auto pages = device.All(kOpModeSelect);
        EXPECT_GT(pages.size(), nth);
        return *reinterpret_cast<const ModePage*>(pages.at(nth)->dataOut.data());
    }

    SetRequest request;
    SetRequest before;
    WindowBuffer window;
    HalftoneBuffer halftone{};
    GammaBuffer gamma{};
};

TEST_F(SetTest, WindowIsConvertedAndSentWithoutItsHostHeader) {
    ASSERT_EQ(Run(0x02), 0);
    EXPECT_EQ(Opcodes(device), (Bytes{kOpTestUnitReady, kOpSetWindow}));
    const SentCommand* sent = device.Last(kOpSetWindow);
    ASSERT_EQ(sent->dataOut.size(), 67u);
    // The list begins 10 bytes into the buffer and runs for 67. It is compared with the window as
    // it stands after the call, so the conversion has been done in place.
    const uint8_t* list = reinterpret_cast<const uint8_t*>(&window) + 10;
    EXPECT_EQ(sent->dataOut, Bytes(list, list + 67));
    // 1000 thousandths of an inch at 300 dpi are 300 dots, which is 0x0000012C.
    EXPECT_EQ(sent->dataOut[14], 0x00); // upper left X, big-endian 300
    EXPECT_EQ(sent->dataOut[15], 0x00);
    EXPECT_EQ(sent->dataOut[16], 0x01);
    EXPECT_EQ(sent->dataOut[17], 0x2C);
    // The size is written back for the caller in host order: a length of 1000 thousandths gives
    // 300 rows, and a width of 8500 gives 2550 pixels of one byte each.
    EXPECT_EQ(Val(window.rows), 300);
    EXPECT_EQ(Val(window.bytesPerRow), 2550);
    ExpectBlock({{20, 1}, {25, 14}});
}

TEST_F(SetTest, DownloadsSendTheWholeBuffer) {
    ASSERT_EQ(Run(0x04), 0);
    const SentCommand* sent = device.Last(kOpSend);
    // Byte 2 carries the type code from the start of the buffer, 2 here and 12 for gamma below.
    // Bytes 6 to 8 hold the length: 0x000108 is 264 and 0x001008 is 4104.
    EXPECT_EQ(sent->cdb(), (Bytes{0x2A, 0, 2, 0, 0, 0, 0x00, 0x01, 0x08, 0}));
    const uint8_t* h = reinterpret_cast<const uint8_t*>(&halftone);
    EXPECT_EQ(sent->dataOut, Bytes(h, h + sizeof(halftone)));
    ExpectBlock({{43, 4}});

    device.Reset();
    ASSERT_EQ(Run(0x08), 0);
    EXPECT_EQ(Opcodes(device), (Bytes{kOpTestUnitReady, kOpSend}));
    sent = device.Last(kOpSend);
    EXPECT_EQ(sent->cdb(), (Bytes{0x2A, 0, 12, 0, 0, 0, 0x00, 0x10, 0x08, 0}));
    const uint8_t* g = reinterpret_cast<const uint8_t*>(&gamma);
    EXPECT_EQ(sent->dataOut, Bytes(g, g + sizeof(gamma)));
    ExpectBlock({{51, 10}});
}

TEST_F(SetTest, ModePagesAndTheSourceModeLatch) {
    struct Case {
        uint8_t mask;
        uint8_t sourceMode, optionMode;
        uint8_t byte6, byte8;
        bool readinessWait;
        std::vector<Range> zeroed;
    };
    // For the source page, mode 0 puts 1 into byte 6, while 1 and 7 both put 0. For the option
    // page, 0 gives 1, and 1 and 9 both give 5. The button reset at 0x80 goes out without a
    // readiness wait and clears nothing in the block.
    const Case cases[] = {
        {0x10, 0, 0, 1, 0, true, {{62, 15}}}, {0x10, 1, 0, 0, 0, true, {{62, 15}}},
        {0x10, 7, 0, 0, 0, true, {{62, 15}}}, {0x40, 0, 0, 1, 0, true, {{88, 15}}},
        {0x40, 0, 1, 5, 0, true, {{88, 15}}}, {0x40, 0, 9, 5, 0, true, {{88, 15}}},
        {0x80, 0, 0, 1, 0x88, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << int(c.mask) << " source " << int(c.sourceMode)
                                        << " option " << int(c.optionMode));
        device.Reset();
        std::memset(&request.reserved62, 0xEE, 15);
        std::memset(&request.reserved88, 0xEE, 15);
        request.sourceMode = c.sourceMode;
        request.optionMode = c.optionMode;
        // 0x55 is none of the modes used here, so both an update and its absence can be
        // recognised.
        gCommandState.sourceModeLatch = 0x55;
        ASSERT_EQ(Run(c.mask), 0);
        const Bytes sent =
            c.readinessWait ? Bytes{kOpTestUnitReady, kOpModeSelect} : Bytes{kOpModeSelect};
        EXPECT_EQ(Opcodes(device), sent);
        ModePage expected{};
        expected.pageLength = 0x10;
        expected.page[0] = c.byte6;
        expected.page[2] = c.byte8;
        EXPECT_EQ(std::memcmp(&PageSent(0), &expected, 16), 0);
        // The latch takes the mode as the caller gave it, so 7 is stored as 7 although the page
        // treats it like 1. The other two pages leave it alone.
        EXPECT_EQ(gCommandState.sourceModeLatch, c.mask == 0x10 ? c.sourceMode : 0x55);
        ExpectBlock(c.zeroed);
    }
}

TEST_F(SetTest, AllSubRequestsRunInBitOrder) {
    request.sourceMode = 2;
    request.optionMode = 1;
    ASSERT_EQ(Run(0xFF), 0);
    // Five sub-requests each bring a readiness poll and one command, and the button reset adds a
    // lone MODE SELECT, eleven commands in all. Bits 0x01 and 0x20 are set as well and add
    // nothing.
    EXPECT_EQ(Opcodes(device), (Bytes{kOpTestUnitReady, kOpSetWindow, kOpTestUnitReady, kOpSend,
                                      kOpTestUnitReady, kOpSend, kOpTestUnitReady, kOpModeSelect,
                                      kOpTestUnitReady, kOpModeSelect, kOpModeSelect}));
    EXPECT_EQ(PageSent(0).page[0], 0);
    EXPECT_EQ(PageSent(1).page[0], 5);
    EXPECT_EQ(PageSent(2).page[2], 0x88);
    EXPECT_EQ(gCommandState.sourceModeLatch, 2);
    ExpectBlock({{20, 1}, {25, 14}, {43, 4}, {51, 10}, {62, 15}, {88, 15}});
}

TEST_F(SetTest, IgnoredBitsSendNothing) {
    ASSERT_EQ(Run(0x01 | 0x20), 0);
    EXPECT_TRUE(device.log.empty());
    ExpectBlock({});
}

// One failure scenario: which occurrence of which opcode fails, the status that must result, the
// commands sent up to that point, and the block ranges cleared by the sub-requests that finished
// earlier.
struct SetFailure {
    const char* what;
    uint8_t mask;
    // 0xFF matches no command the call sends, so that row leaves the device answering normally.
    uint8_t failingOpcode;
    int nth; // fails on this occurrence of the opcode (1 = first)
    Reply reply;
    // 2 is accepted. 3 is refused after the readiness poll, before SET WINDOW is sent.
    uint8_t composition;
    int32_t status;
    Bytes sent;
    std::vector<Range> zeroed;
};

TEST_F(SetTest, StopsAtTheFirstFailure) {
    const SetFailure cases[] = {
        {"window command fails",
         0x02 | 0x04,
         kOpSetWindow,
         1,
         CheckCondition(5),
         2,
         -1,
         {kOpTestUnitReady, kOpSetWindow},
         {}},
        {"window not ready",
         0x02 | 0x04,
         kOpSetWindow,
         1,
         CheckCondition(2),
         2,
         -2,
         {kOpTestUnitReady, kOpSetWindow},
         {}},
        {"bad composition",
         0x02 | 0x04,
         0xFF,
         1,
         Good(),
         3,
         kStatusBadCommand,
         {kOpTestUnitReady},
         {}},
        {"readiness fails before halftone",
         0x02 | 0x04 | 0x08,
         kOpTestUnitReady,
         2,
         CheckCondition(4),
         2,
         -1,
         {kOpTestUnitReady, kOpSetWindow, kOpTestUnitReady},
         {{20, 1}, {25, 14}}},
        {"gamma fails",
         0x04 | 0x08 | 0x10,
         kOpSend,
         2,
         OutrightFailure(),
         2,
         -1,
         {kOpTestUnitReady, kOpSend, kOpTestUnitReady, kOpSend},
         {{43, 4}}},
        {"source mode fails",
         0x10 | 0x40,
         kOpModeSelect,
         1,
         CheckCondition(5),
         2,
         -1,
         {kOpTestUnitReady, kOpModeSelect},
         {}},
        {"option mode fails",
         0x10 | 0x40 | 0x80,
         kOpModeSelect,
         2,
         CheckCondition(5),
         2,
         -1,
         {kOpTestUnitReady, kOpModeSelect, kOpTestUnitReady, kOpModeSelect},
         {{62, 15}}},
        {"button reset fails",
         0x80,
         kOpModeSelect,
         1,
         CheckCondition(6),
         2,
         -2,
         {kOpModeSelect},
         {}},
    };
    for (const SetFailure& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp identifies a scanner again, so the one from the previous round is closed first.
        Close_scanner();
        device.Reset();
        SetUp(); // fresh state, buffers and block
        int seen = 0;
        const SetFailure* cc = &c;
        // Earlier occurrences succeed: with SEND and nth 2 the halftone passes and the gamma table
        // fails.
        device.On(c.failingOpcode, [&seen, cc](uint8_t*, uint32_t) {
            return ++seen == cc->nth ? cc->reply : Good();
        });
        window.composition = c.composition;
        const WindowBuffer windowBefore = window;
        gCommandState.sourceModeLatch = 0x55;
        EXPECT_EQ(Run(c.mask), c.status);
        EXPECT_EQ(Val(request.head.status), c.status);
        EXPECT_EQ(Opcodes(device), c.sent);
        ExpectBlock(c.zeroed);
        // The latch moves only with a source-mode page that went through.
        EXPECT_EQ(gCommandState.sourceModeLatch, InRanges(62, c.zeroed) ? 1 : 0x55);
        if (c.composition == 3) {
            // Refused before anything of the window was written.
            EXPECT_EQ(std::memcmp(&window, &windowBefore, sizeof(window)), 0);
        }
    }
}

} // namespace
