/*
 * Checks Get_parameter by the commands each mask bit sends and by the bytes of the request block
 * it may change. GetTest fills the block with 0xEE, points it at real buffers and keeps a copy in
 * before; Run sets the mask in both, and ExpectBlock compares them byte by byte. A test that
 * changes another input field must change it in both copies before comparing. The final test runs
 * a table of failures, taking its own snapshot for each row.
 */
#include <cstring>

#include "block_check.h"
#include "driver_fixture.h"

namespace {

const std::vector<size_t> kGetPtrs(std::begin(kGetPointers), std::end(kGetPointers));
const std::vector<size_t> kSetPtrs(std::begin(kSetPointers), std::end(kSetPointers));

std::vector<uint8_t> Opcodes(const ScriptedDevice& device) {
    std::vector<uint8_t> out;
    for (const SentCommand& sent : device.log)
        out.push_back(sent.opcode());
    return out;
}

// A reply of MODE SENSE with the given page bytes 6, 7 and 8.
ScriptedDevice::Handler ModeSenseReply(uint8_t b6, uint8_t b7, uint8_t b8) {
    // Captures by value because the handler runs after this function has returned, when its
    // parameters are gone.
    return [=](uint8_t* data, uint32_t) {
        data[6] = b6, data[7] = b7, data[8] = b8;
        return Good();
    };
}

class GetTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        Identify("RV95", "KORVA");
        // The fill must come before the pointers are set, or it would overwrite them; the copy
        // into before comes last so that it holds the same pointers.
        std::memset(&request, 0xEE, sizeof(request));
        request.bit04Buffer = bit04;
        request.bit08Buffer = bit08;
        request.bit10Buffer = bit10;
        request.readBuffer = readBuffer.data();
        std::memset(bit04, 0x44, sizeof(bit04));
        before = request;
    }
    int32_t Run(uint8_t mask) {
        request.head.mask = mask;
        before.head.mask = mask;
        return Get_parameter(&request);
    }
    void ExpectBlock(const std::vector<Range>& zeroed, std::vector<Range> outputs) {
        // The status is written by every call, so its four bytes may always change. The list is
        // taken by value so this entry does not reach the caller's.
        outputs.push_back({4, 4}); // status
        ::ExpectBlock(&before, &request, sizeof(request), zeroed, outputs, kGetPtrs);
    }

    GetRequest request;
    GetRequest before;
    uint8_t bit04[79], bit08[16], bit10[16];
    // One line of 15300 bytes plus 16 guard bytes that a read must leave alone.
    std::vector<uint8_t> readBuffer = std::vector<uint8_t>(15300 + 16, 0xEE);
};

TEST_F(GetTest, DeviceInfoAndFixedTableNeedNoDevice) {
    // The scanner answers nothing; neither sub-request asks it anything.
    device.On(kOpTestUnitReady, [](uint8_t*, uint32_t) { return OutrightFailure(); });
    ASSERT_EQ(Run(0x01 | 0x02), 0);
    EXPECT_EQ(Val(request.head.status), 0);
    EXPECT_TRUE(device.log.empty());

    EXPECT_EQ(Val(request.infoVersion), 100);
    EXPECT_EQ(std::string(request.infoDate, 6), "080198");
    // 4 is the model code of the RV95 that SetUp identified.
    EXPECT_EQ(Val(request.infoModel), 4);
    EXPECT_EQ(Bytes(request.infoFlags, request.infoFlags + 4), (Bytes{1, 1, 0, 1}));
    EXPECT_EQ(std::string(request.infoVendor, 8), "KORVA   ");
    EXPECT_EQ(std::string(request.infoProduct, 16), "RV95            ");
    EXPECT_EQ(std::string(request.infoRevision, 4), "1.00");
    EXPECT_EQ(Val(request.tableHead), 3);
    const uint8_t table[16] = {1, 0, 1, 1, 1, 0, 1, 1, 2, 0, 2, 2, 3, 0, 3, 3};
    EXPECT_EQ(std::memcmp(request.tableEntries, table, 16), 0);
    // The ranges join without a gap: 12 to 53 output, 54 to 57 zero, 58 to 74 output, 75 to 86
    // zero. The first pointer field starts right after, at 87.
    ExpectBlock({{54, 4}, {75, 12}}, {{12, 42}, {58, 17}});
}

TEST_F(GetTest, BufferBitsAskForNothing) {
    ASSERT_EQ(Run(0x04 | 0x08 | 0x10), 0);
    EXPECT_TRUE(device.log.empty());
    // With both lists empty, only the status may differ.
    ExpectBlock({}, {});
    EXPECT_EQ(bit04[0], 0x44);
    EXPECT_EQ(bit04[78], 0x44);
}

TEST_F(GetTest, ModeStateCopiesPageBytesWithoutReadinessWait) {
    device.On(kOpModeSense, ModeSenseReply(0x12, 0x02, 0x88));
    ASSERT_EQ(Run(0x20), 0);
    EXPECT_EQ(Opcodes(device), (Bytes{kOpModeSense}));
    EXPECT_EQ(Val(request.pageByte6), 0x12);
    EXPECT_EQ(Val(request.pageByte7), 0x02);
    ExpectBlock({{119, 14}}, {{117, 2}});
}

TEST_F(GetTest, DataReadWaitsThenReadsTheTypesLength) {
    device.On(kOpRead, [](uint8_t* data, uint32_t length) {
        std::memset(data, 0x61, length);
        return Good();
    });
    request.readType = 7;
    before.readType = 7;
    ASSERT_EQ(Run(0x40), 0);
    EXPECT_EQ(Opcodes(device), (Bytes{kOpTestUnitReady, kOpRead}));
    // Byte 2 carries the data type, and 00 3B C4 is the length 15300.
    EXPECT_EQ(device.Last(kOpRead)->cdb(), (Bytes{0x28, 0, 7, 0, 0, 0, 0x00, 0x3B, 0xC4, 0}));
    EXPECT_EQ(readBuffer[15299], 0x61);
    EXPECT_EQ(readBuffer[15300], 0xEE); // nothing past the line
    // The pointer at 134 decides what is checked here: with eight-byte pointers it covers 134 to
    // 141, so all four bytes must stay unchanged; with four-byte pointers 138 to 141 must be zero.
    ExpectBlock({{138, 4}}, {});

    // Data type 0 has no length of its own here.
    device.log.clear();
    request.readType = 0;
    ASSERT_EQ(Run(0x40), 0);
    // The READ is still sent, with a length of zero.
    EXPECT_EQ(device.Last(kOpRead)->cmd.TransferLength, 0u);
}

TEST_F(GetTest, ScanButtonIsPressedOnlyForExactly0x88) {
    // 0x80 and 0x08 each lack one bit of 0x88, while 0x89, 0x98 and 0xFF have extra ones. All must
    // read as not pressed, so the whole byte has to be compared, not tested with a mask.
    const std::pair<uint8_t, uint8_t> cases[] = {{0x88, 1}, {0x00, 0}, {0x80, 0}, {0x08, 0},
                                                 {0x89, 0}, {0x98, 0}, {0xFF, 0}};
    for (auto [byte8, pressed] : cases) {
        device.On(kOpModeSense, ModeSenseReply(0, 0, byte8));
        // Puts 0xEE back into buttonPressed, so a 1 from the previous case cannot linger and a 0
        // must really be written.
        request = before;
        ASSERT_EQ(Run(0x80), 0);
        EXPECT_EQ(Val(request.buttonPressed), pressed) << std::hex << int(byte8);
        ExpectBlock({{143, 4}}, {{142, 1}});
    }
    EXPECT_EQ(device.Count(kOpTestUnitReady), 0u);
}

TEST_F(GetTest, AllSubRequestsRunInBitOrder) {
    device.On(kOpModeSense, ModeSenseReply(1, 2, 0x88));
    request.readType = 8;
    before.readType = 8;
    ASSERT_EQ(Run(0xFF), 0);
    // The first MODE SENSE belongs to bit 0x20, the wait and READ to 0x40, the last MODE SENSE to
    // 0x80; the five low bits send nothing.
    EXPECT_EQ(Opcodes(device), (Bytes{kOpModeSense, kOpTestUnitReady, kOpRead, kOpModeSense}));
    EXPECT_EQ(Val(request.buttonPressed), 1);
    ExpectBlock({{54, 4}, {75, 12}, {119, 14}, {138, 4}, {143, 4}},
                {{12, 42}, {58, 17}, {117, 2}, {142, 1}});
}

// A failure and the traces it may leave. sent includes the failing command, and the ranges list
// what the sub-requests before it had already written, which stays in the block. An opcode of 0xFF
// fits the row where no command fails and the read type itself is refused.
struct GetFailure {
    const char* what;
    uint8_t mask;
    uint8_t readType;
    uint8_t failingOpcode;
    Reply reply;
    int32_t status;
    Bytes sent;
    std::vector<Range> zeroed;
    std::vector<Range> outputs;
};

TEST_F(GetTest, StopsAtTheFirstFailure) {
    const uint8_t all = 0x20 | 0x40 | 0x80;
    const GetFailure cases[] = {
        {"mode sense fails", all, 7, kOpModeSense, CheckCondition(5), -1, {kOpModeSense}, {}, {}},
        {"readiness wait fails",
         all,
         7,
         kOpTestUnitReady,
         CheckCondition(4),
         -1,
         {kOpModeSense, kOpTestUnitReady},
         {{119, 14}},
         {{117, 2}}},
        {"read fails",
         all,
         7,
         kOpRead,
         CheckCondition(3),
         -1,
         {kOpModeSense, kOpTestUnitReady, kOpRead},
         {{119, 14}},
         {{117, 2}}},
        {"read not ready",
         0x40 | 0x80,
         7,
         kOpRead,
         CheckCondition(2),
         -2,
         {kOpTestUnitReady, kOpRead},
         {},
         {}},
        {"unknown read type",
         0x40 | 0x80,
         1,
         0xFF,
         Good(),
         kStatusBadCommand,
         {kOpTestUnitReady},
         {},
         {}},
        // The button reads as not pressed when its MODE SENSE fails.
        {"button sense fails",
         0x01 | 0x80,
         7,
         kOpModeSense,
         OutrightFailure(),
         -1,
         {kOpModeSense},
         {{54, 4}},
         {{12, 42}, {142, 1}}},
    };
    for (const GetFailure& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous row's commands, which would otherwise show up in Opcodes.
        device.Reset();
        const Reply reply = c.reply;
        device.On(c.failingOpcode, [=](uint8_t*, uint32_t) { return reply; });
        request = before;
        request.readType = c.readType;
        request.buttonPressed = 0xEE;
        request.head.mask = c.mask;
        // Taken after the row's inputs are set, so they do not count as changes.
        const GetRequest start = request;
        EXPECT_EQ(Get_parameter(&request), c.status);
        EXPECT_EQ(Val(request.head.status), c.status);
        EXPECT_EQ(Opcodes(device), c.sent);
        std::vector<Range> outputs = c.outputs;
        outputs.push_back({4, 4});
        ::ExpectBlock(&start, &request, sizeof(request), c.zeroed, outputs, kGetPtrs);
    }
    // Only the failed button query itself clears buttonPressed.
    EXPECT_EQ(Val(request.buttonPressed), 0);
}

} // namespace
