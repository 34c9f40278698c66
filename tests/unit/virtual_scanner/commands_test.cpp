// Each opcode's reply and its errors, the mode page, and the command log.
#include "device_fixture.h"

namespace {

// Runs on the mk4810 preset, freshly opened for each test, so a test starts from power-on state
// with no window, no scan, an empty feeder and no pending sense.
class CommandTest : public VirtualDeviceTest {
  protected:
    void SetUp() override {
        VirtualDeviceTest::SetUp();
        Open("mk4810");
    }
};

// One request the device must refuse. cdbLength and transferLength are what the request claims and
// are kept apart from the CDB bytes, so a row can make them contradict each other. CDB bytes a row
// leaves out are zero.
struct BadCommand {
    const char* what;
    uint8_t cdb[10];
    uint8_t cdbLength;
    uint32_t flags;
    uint32_t transferLength;
    // Expected additional sense code, found in sense byte 12. The sense key is not stored because
    // every row expects 5.
    uint8_t asc;
};

// Where the CDB length and the transfer length agree, the size itself is wrong: 0x3BC3 is 15299,
// one byte short of a 15300-byte white line, and 0x1007 is 4103, one short of a gamma table. Where
// they differ, as with 0x60 (96) against 95, the mismatch is the error. The last two rows need a
// device without window or scan, so no row before them may succeed in setting one up.
const BadCommand kBadCommands[] = {
    {"unknown opcode", {0x01}, 6, kSrbFlagsNoData, 0, 0x20},
    {"unknown group-1 opcode", {0x25, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 10, kSrbFlagsDataIn, 8, 0x20},
    {"TUR as a 10-byte CDB", {0x00}, 10, kSrbFlagsNoData, 0, 0x24},
    {"TUR with a data phase", {0x00}, 6, kSrbFlagsDataIn, 4, 0x24},
    {"INQUIRY length field disagrees", {0x12, 0, 0, 0, 0x60, 0}, 6, kSrbFlagsDataIn, 95, 0x24},
    {"INQUIRY as data-out", {0x12, 0, 0, 0, 0x60, 0}, 6, kSrbFlagsDataOut, 96, 0x24},
    {"MODE SENSE with no direction", {0x1A, 0, 0, 0, 0x10, 0}, 6, kSrbFlagsNoData, 16, 0x24},
    {"MODE SELECT of 12 bytes", {0x15, 0, 0, 0, 0x0C, 0}, 6, kSrbFlagsDataOut, 12, 0x1A},
    {"SET WINDOW of 66 bytes",
     {0x24, 0, 0, 0, 0, 0, 0, 0, 0x42, 0},
     10,
     kSrbFlagsDataOut,
     66,
     0x1A},
    {"SET WINDOW as a 6-byte CDB",
     {0x24, 0, 0, 0, 0, 0, 0, 0, 0x43, 0},
     6,
     kSrbFlagsDataOut,
     67,
     0x24},
    {"READ of data type 1", {0x28, 0, 1, 0, 0, 0, 0, 0, 0x10, 0}, 10, kSrbFlagsDataIn, 16, 0x24},
    {"READ of data type 10", {0x28, 0, 10, 0, 0, 0, 0, 0, 0x10, 0}, 10, kSrbFlagsDataIn, 16, 0x24},
    {"READ of a short white line",
     {0x28, 0, 7, 0, 0, 0, 0, 0x3B, 0xC3, 0},
     10,
     kSrbFlagsDataIn,
     15299,
     0x24},
    {"READ length disagrees",
     {0x28, 0, 7, 0, 0, 0, 0, 0x3B, 0xC4, 0},
     10,
     kSrbFlagsDataIn,
     15000,
     0x24},
    {"SEND of data type 4", {0x2A, 0, 4, 0, 0, 0, 0, 0, 0x10, 0}, 10, kSrbFlagsDataOut, 16, 0x24},
    {"SEND of a short gamma table",
     {0x2A, 0, 12, 0, 0, 0, 0, 0x10, 0x07, 0},
     10,
     kSrbFlagsDataOut,
     4103,
     0x24},
    {"GET DATA BUFFER STATUS as data-out",
     {0x34, 0, 0, 0, 0, 0, 0, 0, 0x0E, 0},
     10,
     kSrbFlagsDataOut,
     14,
     0x24},
    {"SCAN before any window", {0x1B, 0, 0, 0, 1, 0}, 6, kSrbFlagsDataOut, 1, 0x2C},
    {"READ before any scan", {0x28, 0, 0, 0, 0, 0, 0, 0, 0x10, 0}, 10, kSrbFlagsDataIn, 16, 0x2C},
};

TEST_F(CommandTest, MalformedCommandsGetIllegalRequestWithFixedSense) {
    for (const BadCommand& c : kBadCommands) {
        SCOPED_TRACE(c.what);
        // Only data-out rows carry a payload. For the others Command() makes its own 0xEE buffer,
        // which the loop at the end inspects.
        std::vector<uint8_t> out(c.flags == kSrbFlagsDataOut ? c.transferLength : 0, 0);
        // SCAN sends the same byte as Scan() does, so the missing window is the only thing left to
        // refuse.
        if (c.cdb[0] == 0x1B && !out.empty()) out[0] = 1;
        Reply r = Command({c.cdb[0], c.cdb[1], c.cdb[2], c.cdb[3], c.cdb[4], c.cdb[5], c.cdb[6],
                           c.cdb[7], c.cdb[8], c.cdb[9]},
                          c.cdbLength, c.flags, c.transferLength, out);
        // Stops at the first row that is not refused, since the sense bytes checked below mean
        // nothing without a check condition.
        ASSERT_TRUE(r.check());
        EXPECT_EQ(r.sense[0], 0x70);
        EXPECT_EQ(r.sense[2], 0x05);
        // The additional length counts the bytes after byte 7, hence the whole sense length less
        // 8.
        EXPECT_EQ(r.sense[7], kSenseLength - 8);
        EXPECT_EQ(r.sense[12], c.asc);
        EXPECT_EQ(r.sense[13], 0);
        // Nothing of an "in" buffer was written.
        for (uint8_t b : r.data)
            ASSERT_EQ(b, 0xEE);
    }
    // The device still works afterwards, and REQUEST SENSE holds the last
    // error until it has been read.
    EXPECT_TRUE(Command({0x01}, 6, kSrbFlagsNoData, 0).check());
    Reply sense = RequestSense();
    ASSERT_TRUE(sense.good());
    EXPECT_EQ(sense.data[0], 0x70);
    EXPECT_EQ(sense.data[2], 0x05);
    // 0x20 belongs to the unknown opcode sent just above. The last table row would have left 0x2C,
    // so this also shows that a newer error replaces an older one.
    EXPECT_EQ(sense.data[12], 0x20);
    // The first REQUEST SENSE cleared the stored error, so the second reports key 0.
    EXPECT_EQ(RequestSense().data[2], 0x00);
    EXPECT_TRUE(TestUnitReady().good());
}

// The order matters from SET WINDOW on: SCAN is refused without a window, and an image READ is
// refused without a scan.
TEST_F(CommandTest, EveryWellFormedCommandOfTheSetSucceeds) {
    EXPECT_TRUE(TestUnitReady().good());
    EXPECT_TRUE(Command({0x1D, 0x02, 0, 0, 0, 0}, 6, kSrbFlagsNoData, 0).good());
    EXPECT_TRUE(RequestSense().good());
    EXPECT_TRUE(Inquiry().good());
    EXPECT_TRUE(ModeSense().good());
    EXPECT_TRUE(ModeSelect(1).good());
    EXPECT_TRUE(SetWindow(ConvertWindow(HostWindow{})).good());
    // Eight header bytes and 256 of pattern. Byte 0 is the data type, which Send() also copies
    // into the CDB, so an all-zero buffer goes out as type 0.
    std::vector<uint8_t> halftone(264, 0);
    EXPECT_TRUE(Send(halftone).good());
    std::vector<uint8_t> gamma(4104, 0);
    // Setting byte 0 is enough to change the type in both the header and the CDB.
    for (uint8_t type : {3, 11, 12, 13}) {
        gamma[0] = type;
        EXPECT_TRUE(Send(gamma).good()) << int(type);
    }
    std::vector<uint8_t> extra(18, 0);
    extra[0] = 0x81;
    EXPECT_TRUE(Send(extra).good());
    EXPECT_TRUE(Scan().good());
    EXPECT_TRUE(BufferStatus().good());
    // These types are read while the scan is pending. The image READ at the end still succeeds, so
    // they must not use up or end the scan.
    for (uint8_t type : {4, 5, 6, 7, 8})
        EXPECT_TRUE(Read(type, 15300).good()) << int(type);
    EXPECT_TRUE(Read(2, 264).good());
    EXPECT_TRUE(Read(3, 4104).good());
    EXPECT_TRUE(Read(9, 79).good());
    EXPECT_TRUE(Read(0, 852).good()); // one gray row of 850 pixels, padded
}

// An allocation length of 0 asks for nothing: GOOD, no data phase.
TEST_F(CommandTest, DataInCommandsOfAllocationLengthZeroMoveNothing) {
    // The length field is byte 4 in the 6-byte CDBs and bytes 7 and 8 in the 10-byte one; all are
    // zero here.
    const struct {
        const char* what;
        uint8_t cdb[10];
        uint8_t cdbLength;
    } cases[] = {
        {"INQUIRY", {0x12, 0, 0, 0, 0, 0}, 6},
        {"REQUEST SENSE", {0x03, 0, 0, 0, 0, 0}, 6},
        {"MODE SENSE", {0x1A, 0, 0, 0, 0, 0}, 6},
        {"GET DATA BUFFER STATUS", {0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Transfer length 0 but 4 bytes of room: without the room the buffer would be empty and a
        // stray write could not be seen.
        const Reply r = Command({c.cdb[0], c.cdb[1], c.cdb[2], c.cdb[3], c.cdb[4], c.cdb[5],
                                 c.cdb[6], c.cdb[7], c.cdb[8], c.cdb[9]},
                                c.cdbLength, kSrbFlagsDataIn, 0, {}, 4);
        EXPECT_TRUE(r.good());
        EXPECT_EQ(r.data, std::vector<uint8_t>(4, 0xEE));
        // The newest log entry is the command just sent.
        EXPECT_EQ(VirtualLogEntry(scanner, VirtualLogCount(scanner) - 1)->bytesMoved, 0u);
    }
}

// Byte 6 of the page is one code with several uses: 0 and 1 choose the source, 5 turns the option
// mode on, and 2, 3, 6 and 7 abort.
TEST_F(CommandTest, ModePageReportsFeederButtonAndSource) {
    Reply r = ModeSense();
    ASSERT_TRUE(r.good());
    // The first byte counts what follows it: 15 of the 16 bytes.
    EXPECT_EQ(r.data[0], 0x0F);
    // The device reports 0x0A here, while ModeSelect() writes 0x10 in the same place. A page read
    // back is therefore not the page to send.
    EXPECT_EQ(r.data[5], 0x0A);
    EXPECT_EQ(r.data[6], 1);    // flatbed at power-on
    EXPECT_EQ(r.data[7], 0x02); // no pages: feeder not usable
    EXPECT_EQ(r.data[8], 0x00);

    VirtualSetFeederPages(scanner, 2, 0);
    VirtualPressButton(scanner, true);
    r = ModeSense();
    EXPECT_EQ(r.data[7] & 0x02, 0);
    EXPECT_EQ(r.data[8], 0x88);
    EXPECT_EQ(ModeSense().data[8], 0x88); // stays pressed until reset
    // Writing 0x88 to byte 8 acknowledges the button; reading the page does not.
    ASSERT_TRUE(ModeSelect(0, 0x88).good());
    EXPECT_EQ(ModeSense().data[8], 0x00);

    VirtualState st{};
    ASSERT_TRUE(ModeSelect(0).good()); // feeder source
    VirtualGetState(scanner, &st);
    EXPECT_EQ(st.sourceMode, 0);
    EXPECT_EQ(ModeSense().data[6], 0);
    ASSERT_TRUE(ModeSelect(5).good()); // option mode on
    VirtualGetState(scanner, &st);
    EXPECT_EQ(st.optionMode, 5);
    EXPECT_EQ(ModeSense().data[6], 5);
    // Code 1 changes two fields at once: the source becomes flatbed and the option mode goes from
    // 5 to 1.
    ASSERT_TRUE(ModeSelect(1).good()); // flatbed, option off
    VirtualGetState(scanner, &st);
    EXPECT_EQ(st.sourceMode, 1);
    EXPECT_EQ(st.optionMode, 1);
    EXPECT_EQ(ModeSense().data[6], 1);

    // A page without the page length the device knows, or an unknown code.
    std::vector<uint8_t> page(16, 0);
    // Byte 5 stays 0 while the CDB and the transfer size are valid, so the refusal comes from the
    // page contents.
    page[6] = 1;
    Reply bad = Command({0x15, 0, 0, 0, 0x10, 0}, 6, kSrbFlagsDataOut, 16, page);
    EXPECT_TRUE(bad.check());
    EXPECT_EQ(bad.asc(), 0x26);
    EXPECT_TRUE(ModeSelect(4).check());
}

TEST_F(CommandTest, AbortPageStopsTheScan) {
    StartScan(HostWindow{});
    VirtualState st{};
    VirtualGetState(scanner, &st);
    EXPECT_TRUE(st.scanning);
    // 11000 thousandths of an inch at 100 dpi.
    EXPECT_EQ(st.windowRows, 1100u);
    ASSERT_TRUE(ModeSelect(7).good());
    VirtualGetState(scanner, &st);
    EXPECT_FALSE(st.scanning);
    EXPECT_TRUE(st.aborted);
    EXPECT_EQ(st.lastAbortByte, 7);
    Reply status = BufferStatus();
    EXPECT_EQ(LinesReady(status), 0u);
    // After an abort there are no lines and no end mark either, so a host that polls for the mark
    // alone would wait forever.
    EXPECT_FALSE(EndMark(status));
    EXPECT_TRUE(Read(0, 850).check());
    // Every abort code the host uses is an abort page, scanning or not.
    for (uint8_t code : {2, 3, 6}) {
        ASSERT_TRUE(ModeSelect(code).good());
        VirtualGetState(scanner, &st);
        EXPECT_EQ(st.lastAbortByte, code);
    }
    // A new scan clears the abort.
    ASSERT_TRUE(Scan().good());
    // SCAN works again without another SET WINDOW, so the abort keeps the window.
    VirtualGetState(scanner, &st);
    EXPECT_TRUE(st.scanning);
    EXPECT_FALSE(st.aborted);
}

TEST_F(CommandTest, BufferStatusAndReadFollowTheScan) {
    ConvertedWindow w = StartScan(HostWindow{}); // gray 100 dpi, 850 x 1100
    ASSERT_EQ(w.areaWidth, 852u);                // padded to a multiple of 4
    const uint32_t row = w.areaWidth;
    Reply st = BufferStatus();
    ASSERT_TRUE(st.good());
    EXPECT_EQ(LinesReady(st), 1100u);
    EXPECT_TRUE(EndMark(st)); // every line is made at once
    // More than is ready: the whole lines that are, in a short data phase.
    Reply rd = Read(0, row * 1100 + 500);
    // A short transfer is reported as an overrun, so neither good() nor check() holds for it.
    EXPECT_EQ(rd.srb, kSrbStatusDataOverrun);
    EXPECT_EQ(VirtualLogEntry(scanner, VirtualLogCount(scanner) - 1)->bytesMoved, row * 1100u);
    EXPECT_EQ(rd.data[row * 1100], 0xEE);
    st = BufferStatus();
    EXPECT_EQ(LinesReady(st), 0u);
    EXPECT_TRUE(EndMark(st));
    VirtualState state{};
    VirtualGetState(scanner, &state);
    // Sending the last line ends the scan; no further command is needed.
    EXPECT_FALSE(state.scanning);
    EXPECT_EQ(state.linesSent, 1100u);
    // After the last line a READ moves nothing.
    rd = Read(0, row);
    EXPECT_EQ(rd.srb, kSrbStatusDataOverrun);
    EXPECT_EQ(rd.data[0], 0xEE);
    // A READ shorter than one line moves nothing either.
    ASSERT_TRUE(Scan().good());
    rd = Read(0, row - 1);
    EXPECT_EQ(rd.srb, kSrbStatusDataOverrun);
    // The refused length used up no line: all 1100 are still waiting.
    EXPECT_EQ(LinesReady(BufferStatus()), 1100u);
}

TEST_F(CommandTest, SendAndReadBackTables) {
    std::vector<uint8_t> halftone(264, 0);
    halftone[1] = 0x11;
    // Distinct non-zero values make a shifted or cut pattern visible; the rest of the table is
    // compared as zeros.
    for (int i = 0; i < 36; ++i)
        halftone[8 + i] = static_cast<uint8_t>(i + 1);
    ASSERT_TRUE(Send(halftone).good());
    // The pattern is written as type 0 but read back as type 2. The gamma table below uses type 3
    // both ways.
    Reply back = Read(2, 264);
    ASSERT_TRUE(back.good());
    EXPECT_EQ(back.data[1], 0x11);
    EXPECT_TRUE(std::equal(halftone.begin() + 8, halftone.end(), back.data.begin() + 8));

    std::vector<uint8_t> gamma(4104, 0);
    gamma[0] = 3;
    // Falls by one every 16 entries, from 255 at index 0 to 0 at index 4095.
    for (int i = 0; i < 4096; ++i)
        gamma[8 + i] = static_cast<uint8_t>(255 - i / 16);
    ASSERT_TRUE(Send(gamma).good());
    back = Read(3, 4104);
    EXPECT_TRUE(std::equal(gamma.begin() + 8, gamma.end(), back.data.begin() + 8));

    Reply parameters = Read(9, 79);
    EXPECT_EQ(parameters.data[0], 1); // model
    // A big-endian 16-bit value: 0x02, 0x58 is 600.
    EXPECT_EQ((parameters.data[1] << 8) | parameters.data[2], 600);
}

TEST_F(CommandTest, LogRecordsEveryCommandAndItsOutcome) {
    // Makes the next command entry 0, whatever was logged before.
    VirtualClearLog(scanner);
    TestUnitReady();
    ModeSelect(5);
    Command({0x01}, 6, kSrbFlagsNoData, 0);
    Inquiry();
    ASSERT_EQ(VirtualLogCount(scanner), 4u);
    const VirtualCommand* tur = VirtualLogEntry(scanner, 0);
    EXPECT_EQ(tur->cdb[0], 0x00);
    EXPECT_EQ(tur->cdbLength, 6);
    EXPECT_EQ(tur->srbStatus, kSrbStatusSuccess);
    const VirtualCommand* select = VirtualLogEntry(scanner, 1);
    EXPECT_EQ(select->srbFlags, kSrbFlagsDataOut);
    EXPECT_EQ(select->transferLength, 16u);
    EXPECT_EQ(select->bytesMoved, 16u);
    // The log keeps the payload too: the page length and the code that ModeSelect() put there.
    EXPECT_EQ(select->data[5], 0x10);
    EXPECT_EQ(select->data[6], 5);
    const VirtualCommand* unknown = VirtualLogEntry(scanner, 2);
    EXPECT_EQ(unknown->srbStatus, kSrbStatusError);
    EXPECT_EQ(unknown->senseKey, 5);
    const VirtualCommand* inquiry = VirtualLogEntry(scanner, 3);
    EXPECT_EQ(inquiry->srbFlags, kSrbFlagsDataIn);
    EXPECT_EQ(inquiry->bytesMoved, 96u);
    EXPECT_EQ(VirtualLogCountOpcode(scanner, 0x12), 1u);
    // An index equal to the count is past the end and gives null, not a stale entry.
    EXPECT_EQ(VirtualLogEntry(scanner, 4), nullptr);
    VirtualClearLog(scanner);
    EXPECT_EQ(VirtualLogCount(scanner), 0u);
}

} // namespace
