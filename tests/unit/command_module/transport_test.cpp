/*
 * Tests the layer beneath the exports: how Send_command builds a command, which calls it refuses,
 * what it does to the data buffer, and how a reply becomes 0, -1 or -2. Most tests identify a
 * scanner, script a reply for one opcode and compare the logged command or the buffer with literal
 * bytes. A refused call must return kStatusBadCommand with no log entry and an untouched buffer.
 * The last tests cover Wait_ready, which repeats TEST UNIT READY on the virtual clock and relies
 * on the same classification of replies.
 */
#include <cstring>

#include "driver_fixture.h"
#include "scsi_transport.h"

namespace {

// The arguments of one Send_command call, followed by the CDB, direction flag and transfer length
// that must come out of it.
struct CommandCase {
    const char* name;
    uint8_t opcode;
    // Selects the length class of READ and SEND; the rows for other commands pass 0.
    uint8_t dataType;
    // Decides the transfer size only for READ type 0. ReadType2 passes 999 and still transfers its
    // fixed 264 bytes.
    uint32_t length;
    Bytes cdb;
    // 0x40 marks data coming in, 0x80 data going out, and 0x00 a command without a data phase.
    uint32_t srbFlags;
    uint32_t transferLength;
};

// One row per command of the table and per READ/SEND length class.
const CommandCase kCommands[] = {
    {"TestUnitReady", 0x00, 0, 0, {0x00, 0, 0, 0, 0, 0}, 0x00, 0},
    {"RequestSense", 0x03, 0, 0, {0x03, 0, 0, 0, 0x17, 0}, 0x40, 23},
    {"Inquiry", 0x12, 0, 0, {0x12, 0, 0, 0, 0x60, 0}, 0x40, 96},
    {"ModeSelect", 0x15, 0, 0, {0x15, 0, 0, 0, 0x10, 0}, 0x80, 16},
    {"ModeSense", 0x1A, 0, 0, {0x1A, 0, 0, 0, 0x10, 0}, 0x40, 16},
    {"Scan", 0x1B, 0, 0, {0x1B, 0, 0, 0, 0x01, 0}, 0x80, 1},
    {"SendDiagnostic", 0x1D, 0, 0, {0x1D, 0x02, 0, 0, 0, 0}, 0x00, 0},
    {"SetWindow", 0x24, 0, 0, {0x24, 0, 0, 0, 0, 0, 0, 0, 0x43, 0}, 0x80, 67},
    {"GetDataBufferStatus", 0x34, 0, 0, {0x34, 0, 0, 0, 0, 0, 0, 0, 0x0E, 0}, 0x40, 14},
    {"ReadImage15300", 0x28, 0, 15300, {0x28, 0, 0, 0, 0, 0, 0x00, 0x3B, 0xC4, 0}, 0x40, 15300},
    {"ReadImage61200", 0x28, 0, 61200, {0x28, 0, 0, 0, 0, 0, 0x00, 0xEF, 0x10, 0}, 0x40, 61200},
    {"ReadImageLarge",
     0x28,
     0,
     0x123456,
     {0x28, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0},
     0x40,
     0x123456},
    {"ReadType2", 0x28, 2, 999, {0x28, 0, 2, 0, 0, 0, 0x00, 0x01, 0x08, 0}, 0x40, 264},
    {"ReadType3", 0x28, 3, 0, {0x28, 0, 3, 0, 0, 0, 0x00, 0x10, 0x08, 0}, 0x40, 4104},
    {"ReadType4", 0x28, 4, 0, {0x28, 0, 4, 0, 0, 0, 0x00, 0x3B, 0xC4, 0}, 0x40, 15300},
    {"ReadType7", 0x28, 7, 0, {0x28, 0, 7, 0, 0, 0, 0x00, 0x3B, 0xC4, 0}, 0x40, 15300},
    {"ReadType8", 0x28, 8, 0, {0x28, 0, 8, 0, 0, 0, 0x00, 0x3B, 0xC4, 0}, 0x40, 15300},
    {"ReadType9", 0x28, 9, 0, {0x28, 0, 9, 0, 0, 0, 0x00, 0x00, 0x4F, 0}, 0x40, 79},
    // SEND: byte 2 is the buffer's first byte (0x5A in these cases), not the selector.
    {"SendType2", 0x2A, 2, 0, {0x2A, 0, 0x5A, 0, 0, 0, 0x00, 0x01, 0x08, 0}, 0x80, 264},
    {"SendType3", 0x2A, 3, 0, {0x2A, 0, 0x5A, 0, 0, 0, 0x00, 0x10, 0x08, 0}, 0x80, 4104},
    {"SendType11", 0x2A, 11, 0, {0x2A, 0, 0x5A, 0, 0, 0, 0x00, 0x10, 0x08, 0}, 0x80, 4104},
    {"SendType13", 0x2A, 13, 0, {0x2A, 0, 0x5A, 0, 0, 0, 0x00, 0x10, 0x08, 0}, 0x80, 4104},
    {"SendType81", 0x2A, 0x81, 0, {0x2A, 0, 0x5A, 0, 0, 0, 0x00, 0x00, 0x12, 0}, 0x80, 18},
};

class CommandTable : public DriverTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTable, GoesOutAsTheTableSays) {
    const CommandCase& c = GetParam();
    Identify();
    // One buffer serves every row, so it is a little larger than the longest transfer, 0x123456
    // bytes. Its fill value is what the SEND rows expect in CDB byte 2.
    std::vector<uint8_t> buffer(0x123456 + 16, 0x5A);
    ASSERT_EQ(Send_command(c.opcode, buffer, c.dataType, c.length), 0);

    ASSERT_EQ(device.log.size(), 1u);
    const SentCommand& sent = device.log[0];
    EXPECT_EQ(sent.cdb(), c.cdb);
    EXPECT_EQ(sent.cmd.CdbLength, c.cdb.size());
    EXPECT_EQ(Val(sent.cmd.SrbFlags), c.srbFlags);
    EXPECT_EQ(Val(sent.cmd.TransferLength), c.transferLength);
    EXPECT_EQ(Val(sent.cmd.Size), 44u);
    EXPECT_EQ(Val(sent.cmd.SenseLength), 23);
    EXPECT_EQ(Val(sent.cmd.Reserved1), 0u);
    EXPECT_EQ(Val(sent.cmd.Reserved2), 0);
    EXPECT_EQ(Val(sent.cmd.Reserved3), 0);
    // A 6 or 10 byte CDB sits in a field of 16, and the remainder must be zero.
    for (size_t i = c.cdb.size(); i < 16; ++i)
        EXPECT_EQ(sent.cmd.Cdb[i], 0) << i;
    // Status and sense data are directed to gCommandState rather than to storage of their own per
    // command, so the next command's answer lands in the same place.
    EXPECT_EQ(Val(sent.cmd.pSrbStatus), &gCommandState.srbStatus);
    EXPECT_EQ(Val(sent.cmd.pSenseBuffer), gCommandState.senseBuffer);
    if (c.transferLength == 0) {
        // Commands without data go out with the module's scratch buffer.
        EXPECT_EQ(sent.data, gCommandState.scratch);
    } else {
        EXPECT_EQ(sent.data, buffer.data());
        EXPECT_EQ(sent.dataLength, c.transferLength);
    }
}

// GoogleTest requires parameter names to be unique and free of blanks or punctuation, which the
// name column has to respect.
INSTANTIATE_TEST_SUITE_P(AllCommands, CommandTable, testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

struct Rejected {
    uint8_t opcode;
    uint8_t dataType;
    uint32_t length;
};

TEST_F(DriverTest, UnknownOpcodesAndDataTypesSendNothing) {
    Identify();
    // Several types sit right beside accepted ones: 10 and 14 enclose SEND's 11 to 13, and 0x80
    // precedes 0x81. Others are valid in one direction only: 4 and 7 for READ, 0x81 for SEND. The
    // last length, 0x1000000, is one more than three bytes can hold.
    const Rejected cases[] = {
        {0x01, 0, 0},    {0x0A, 0, 0},
        {0x25, 0, 0},    {0xFF, 0, 0}, // opcodes
        {0x28, 1, 0},    {0x28, 10, 0},
        {0x28, 0x81, 0}, {0x28, 255, 0}, // READ types
        {0x2A, 0, 100},  {0x2A, 1, 0},
        {0x2A, 4, 0},    {0x2A, 7, 0}, // SEND types
        {0x2A, 10, 0},   {0x2A, 14, 0},
        {0x2A, 0x80, 0}, {0x28, 0, 0x1000000}, // no room in the 24-bit length
    };
    std::vector<uint8_t> buffer(5000, 0x33);
    for (const Rejected& r : cases) {
        EXPECT_EQ(Send_command(r.opcode, buffer, r.dataType, r.length), kStatusBadCommand)
            << std::hex << int(r.opcode) << " type " << int(r.dataType);
    }
    EXPECT_TRUE(device.log.empty());
    // The fill is intact, so a refusal comes before any clearing or presetting of the buffer.
    EXPECT_EQ(buffer, std::vector<uint8_t>(5000, 0x33));
}

TEST_F(DriverTest, DataCommandWithoutBufferSendsNothing) {
    Identify();
    // The braces make an empty span, which is refused for a fixed-length command as well as for
    // one whose length the caller gives.
    EXPECT_EQ(Send_command(kOpInquiry, {}, 0, 0), kStatusBadCommand);
    EXPECT_EQ(Send_command(kOpRead, {}, 0, 100), kStatusBadCommand);
    EXPECT_TRUE(device.log.empty());
}

// A data phase one byte longer than the buffer would read or write past it.
TEST_F(DriverTest, TransferLongerThanTheBufferSendsNothing) {
    Identify();
    struct Case {
        uint8_t opcode, dataType;
        uint32_t length;
        size_t bufferSize; // one short of the transfer
    };
    const Case cases[] = {
        {kOpInquiry, 0, 0, 95},    {kOpRequestSense, 0, 0, 22}, {kOpModeSense, 0, 0, 15},
        {kOpModeSelect, 0, 0, 15}, {kOpSetWindow, 0, 0, 66},    {kOpGetDataBufferStatus, 0, 0, 13},
        {kOpRead, 0, 300, 299},    {kOpRead, 9, 0, 78},         {kOpSend, 3, 0, 4103},
        {kOpScan, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Bytes buffer(c.bufferSize + 1, 0x33);
        // The storage has the full size, but the span hides its last byte. INQUIRY moves 96 bytes,
        // for example, and is offered 95.
        const std::span<uint8_t> shorter(buffer.data(), c.bufferSize);
        EXPECT_EQ(Send_command(c.opcode, shorter, c.dataType, c.length), kStatusBadCommand)
            << std::hex << int(c.opcode) << " type " << int(c.dataType);
        EXPECT_EQ(buffer, Bytes(c.bufferSize + 1, 0x33));
        // The exact size goes out.
        EXPECT_EQ(Send_command(c.opcode, buffer, c.dataType, c.length), 0);
    }
    // Only the second call of each round may reach the device, which makes one log entry per case.
    EXPECT_EQ(device.log.size(), std::size(cases));
}

TEST_F(DriverTest, GammaTypeTwelveGoesOutInByteTwo) {
    Identify();
    GammaBuffer gamma{};
    gamma.typeCode = 12;
    // The selector 3 only picks the 4104 byte length; the 12 in CDB byte 2 comes from the record's
    // first byte.
    ASSERT_EQ(Send_command(kOpSend, Record_bytes(gamma), 3, 0), 0);
    EXPECT_EQ(device.log.at(0).cdb(), (Bytes{0x2A, 0, 0x0C, 0, 0, 0, 0, 0x10, 0x08, 0}));
    EXPECT_EQ(device.log[0].dataOut.size(), sizeof(gamma));
    EXPECT_EQ(device.log[0].dataOut[0], 12);
}

// What the module puts into an "in" buffer before the scanner answers, seen
// both as the scanner receives it and after a reply of only a few bytes.
TEST_F(DriverTest, InBuffersAreClearedOrPresetBeforeSending) {
    Identify();
    struct Case {
        uint8_t opcode;
        size_t size;
        Bytes preset; // the buffer as the scanner gets it
    };
    Bytes modeSense(16, 0);
    // These bytes are what a caller finds wherever a reply is too short to overwrite them.
    modeSense[0] = 0x0F, modeSense[1] = 0x06, modeSense[5] = 0x0A;
    Bytes bufferStatus(14, 0);
    bufferStatus[2] = 0x08, bufferStatus[4] = 0x01;
    const Case cases[] = {
        {kOpRequestSense, 23, Bytes(23, 0)},
        {kOpInquiry, 96, Bytes(96, 0)},
        {kOpModeSense, 16, modeSense},
        {kOpGetDataBufferStatus, 14, bufferStatus},
    };
    for (const Case& c : cases) {
        Bytes seen;
        // A short reply: 4 bytes of 0xC0, then a data under-run.
        device.On(c.opcode, [&](uint8_t* data, uint32_t length) {
            // Keeps the buffer as it was on arrival, before the reply changes it.
            seen.assign(data, data + length);
            std::memset(data, 0xC0, 4);
            return Reply{false, kSrbStatusDataOverrun, 0};
        });
        // The eight extra bytes stand guard behind the command's own length.
        Bytes buffer(c.size + 8, 0xEE);
        EXPECT_EQ(Send_command(c.opcode, buffer, 0, 0), 0);
        EXPECT_EQ(seen, c.preset);
        // The reply replaces bytes 0 to 3 and the preset shows through after that. In the MODE
        // SENSE buffer 0x0F and 0x06 are overwritten while the 0x0A at byte 5 survives; in the
        // buffer status the 0x01 at byte 4 does.
        Bytes expected = c.preset;
        std::memset(expected.data(), 0xC0, 4);
        expected.insert(expected.end(), 8, 0xEE); // nothing past the command's length
        EXPECT_EQ(buffer, expected) << std::hex << int(c.opcode);
    }
}

TEST_F(DriverTest, ReadAndOutBuffersAreLeftAsTheyAre) {
    Identify();
    Bytes seen;
    device.On(kOpRead, [&](uint8_t* data, uint32_t length) {
        seen.assign(data, data + length);
        return Good();
    });
    Bytes image(300, 0x77);
    ASSERT_EQ(Send_command(kOpRead, image, 0, 300), 0);
    // Unlike the commands in the previous test, READ hands over the caller's old contents, so
    // after a short reply the tail would still hold them.
    EXPECT_EQ(seen, Bytes(300, 0x77));

    ModePage page{};
    page.pageLength = 0x10;
    page.page[0] = 0x42;
    ASSERT_EQ(Send_command(kOpModeSelect, Record_bytes(page), 0, 0), 0);
    const Bytes sent = device.Last(kOpModeSelect)->dataOut;
    EXPECT_EQ(sent,
              Bytes(reinterpret_cast<uint8_t*>(&page), reinterpret_cast<uint8_t*>(&page) + 16));
}

struct SenseCase {
    const char* what;
    // Given as outright failure, SRB status and sense key, in that order.
    Reply reply;
    int32_t expected;
};

TEST_F(DriverTest, OutcomesAreClassified) {
    Identify();
    // The rows fix an order of tests. Outright failure gives -1. The SRB status is then compared
    // without its two top bits, so 0x41 counts as 0x01 and 0x52 as 0x12, and either of those is
    // success whatever the sense key. After that, keys 2 and 6 give -2 under any failing status.
    // With no key, status 0x04 gives -2 and the others -1.
    const SenseCase cases[] = {
        {"success", {false, 0x01, 0}, 0},
        {"success with flag bits", {false, 0x41, 0}, 0},
        {"data over/under-run", {false, 0x12, 0}, 0},
        {"over-run with bit 6", {false, 0x52, 0}, 0},
        {"over-run wins over a sense key", {false, 0x12, 5}, 0},
        {"not ready", {false, 0x04, 2}, -2},
        {"unit attention", {false, 0x04, 6}, -2},
        {"unit attention, other SRB status", {false, 0x09, 6}, -2},
        {"error, no sense", {false, 0x04, 0}, -2},
        {"illegal request", {false, 0x04, 5}, -1},
        {"hardware error", {false, 0x04, 4}, -1},
        {"other SRB status, no sense", {false, 0x09, 0}, -1},
        {"SRB status 0", {false, 0x00, 0}, -1},
        {"pass-through fails outright", {true, 0, 0}, -1},
    };
    for (const SenseCase& c : cases) {
        device.On(kOpScan, [&](uint8_t*, uint32_t) { return c.reply; });
        uint8_t list = 1;
        EXPECT_EQ(Send_command(kOpScan, Record_bytes(list), 0, 0), c.expected) << c.what;
    }
}

struct ReadyCase {
    const char* product;
    // The first poll plus the retry limit, which depends on the product.
    size_t polls;
};

TEST_F(DriverTest, WaitReadyGivesUpAfterItsRetryLimit) {
    const ReadyCase cases[] = {{"RV95", 1 + 500}, {"QX77P", 1 + 400}};
    for (const ReadyCase& c : cases) {
        // Module state and slot 0 are wiped so that Identify can present another product within
        // the same test.
        ResetCommandState();
        device.slots[0] = {};
        Identify(c.product);
        device.On(kOpTestUnitReady, [](uint8_t*, uint32_t) { return CheckCondition(2); });
        const uint32_t start = PlatformTickCount();
        EXPECT_EQ(Wait_ready(), -2) << c.product;
        EXPECT_EQ(device.Count(kOpTestUnitReady), c.polls) << c.product;
        EXPECT_EQ(PlatformTickCount() - start, 50 * (c.polls - 1)) << c.product;
        Close_scanner();
    }
}

TEST_F(DriverTest, WaitReadyRetriesOnlyAfterNotReady) {
    Identify();
    // An error on the first poll ends the wait at once.
    device.On(kOpTestUnitReady, [](uint8_t*, uint32_t) { return CheckCondition(5); });
    EXPECT_EQ(Wait_ready(), -1);
    EXPECT_EQ(device.Count(kOpTestUnitReady), 1u);

    // Once retrying, an error does not end it; the scanner becomes ready at poll 5.
    device.log.clear();
    // The log is cleared without a full device reset; the On call below replaces the script for
    // this opcode.
    int poll = 0;
    device.On(kOpTestUnitReady, [&](uint8_t*, uint32_t) {
        ++poll;
        if (poll == 1) return CheckCondition(6);
        if (poll < 5) return CheckCondition(poll == 3 ? 5 : 2);
        return Good();
    });
    const uint32_t start = PlatformTickCount();
    EXPECT_EQ(Wait_ready(), 0);
    EXPECT_EQ(device.Count(kOpTestUnitReady), 5u);
    // Five polls cost only three waits. That fits a pause after each failed retry: polls 2, 3 and
    // 4 add 50 ms each, the first retry follows at once, and poll 5 returns without pausing.
    EXPECT_EQ(PlatformTickCount() - start, 3 * 50u);

    // The last retry's error is what a wait that runs out reports.
    device.log.clear();
    poll = 0;
    device.On(kOpTestUnitReady, [&](uint8_t*, uint32_t) {
        return ++poll == 1 ? CheckCondition(2) : CheckCondition(5);
    });
    EXPECT_EQ(Wait_ready(), -1);
    // One poll starts the retrying and 500 retries fail with key 5, so the result is -1 although
    // it was a not-ready reply that began the wait.
    EXPECT_EQ(device.Count(kOpTestUnitReady), 501u);
}

} // namespace
