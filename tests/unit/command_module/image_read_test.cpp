/*
 * Checks how Read_image_data waits for lines, splits a large request into READs, and reports the
 * end of the image or a failure. ReadTest plays the scanner: the buffer-status handler steps
 * through replies with the counter queries, and the READ handler uses the counter reads to mark
 * its data and to pick failures. Read() builds one request, runs it, and leaves request and buffer
 * behind for the checks. It does not reset the counters, so a test that reads twice restarts those
 * it depends on.
 */
#include <cctype>
#include <cstring>

#include "driver_fixture.h"
#include "qv70_platform_testing.h"

namespace {

// One buffer-status answer: the number of lines ready and whether the end bit is set. With fail
// set the query itself ends in a check condition and the other two fields are not sent.
struct StatusReply {
    uint16_t ready;
    bool endMark;
    bool fail = false;
};

// The scanner's side of an image read: buffer-status replies from a script
// (the last one repeats) and READs that fill with a byte per transfer.
class ReadTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        // Each tick read moves the clock, so a wait that never ends shows as
        // a failed test rather than a hung one.
        PlatformUseVirtualClock(100000, 1);
        // Identification comes before the handlers are installed and clears the log, so the tests
        // see only the commands of their own reads.
        Identify("RV95", "KORVA");
        device.On(kOpGetDataBufferStatus, [this](uint8_t* data, uint32_t) {
            // With two replies, queries 0, 1, 2 pick entries 0, 1, 1. An empty script makes at()
            // throw, so replies must be filled before Read is called.
            const StatusReply& r = replies.at(std::min(queries, replies.size() - 1));
            ++queries;
            if (r.fail) return CheckCondition(4);
            PutBufferStatus(data, r.ready, r.endMark);
            return Good();
        });
        device.On(kOpRead, [this](uint8_t* data, uint32_t length) {
            // The fill byte names the transfer: the first READ writes 0x10, the tenth 0x19. A
            // failing READ fills its data too, before it reports the error.
            const size_t n = reads++;
            std::memset(data, 0x10 + static_cast<int>(n), length);
            for (size_t f : failingReads)
                if (f == n) return CheckCondition(3);
            return Good();
        });
    }

    int32_t Read(uint16_t lines, uint32_t bytes) {
        // The 64 extra bytes of 0xEE are a guard: a transfer that runs past the requested bytes
        // changes them.
        buffer.assign(bytes + 64, 0xEE);
        request = {};
        request.head.mask = 0x01;
        request.lines = lines;
        request.bytes = bytes;
        request.buffer = buffer.data();
        const int32_t result = Read_image_data(&request);
        // Every read made through this helper also checks that the status in the block equals the
        // return value.
        EXPECT_EQ(Val(request.head.status), result);
        return result;
    }

    std::vector<uint32_t> ReadLengths() const {
        std::vector<uint32_t> out;
        for (const SentCommand* s : device.All(kOpRead)) {
            // Bytes 6 to 8 of the CDB hold the length, high byte first: 61200 is 00 EF 10. It must
            // agree with the transfer length handed to the system, or scanner and host would
            // expect different amounts.
            const uint32_t cdbLength = (s->cmd.Cdb[6] << 16) | (s->cmd.Cdb[7] << 8) | s->cmd.Cdb[8];
            EXPECT_EQ(cdbLength, Val(s->cmd.TransferLength));
            EXPECT_EQ(s->cmd.Cdb[2], 0); // image data
            out.push_back(Val(s->cmd.TransferLength));
        }
        return out;
    }

    std::vector<StatusReply> replies;
    size_t queries = 0;
    size_t reads = 0;
    std::vector<size_t> failingReads; // 0 = the first READ
    std::vector<uint8_t> buffer;
    ReadRequest request{};
};

TEST_F(ReadTest, PollsUntilEnoughLinesThenReadsOnce) {
    // The first three replies stay below the three lines wanted, so the fourth query is the one
    // that releases the READ. 45900 bytes are three lines of 15300.
    replies = {{0, false}, {1, false}, {2, false}, {3, false}};
    EXPECT_EQ(Read(3, 45900), 0);
    EXPECT_EQ(queries, 4u);
    EXPECT_EQ(ReadLengths(), (std::vector<uint32_t>{45900}));
    EXPECT_EQ(device.Last(kOpRead)->data, buffer.data());
    EXPECT_EQ(buffer[45899], 0x10);
    EXPECT_EQ(buffer[45900], 0xEE);
    EXPECT_EQ(Val(request.lines), 3);
    EXPECT_EQ(Val(request.bytes), 45900u);
}

TEST_F(ReadTest, LargeRequestsGoInWholeLinesOfAtMost64K) {
    replies = {{40, false}};
    EXPECT_EQ(Read(40, 40 * 15300), 0);
    // A line is 15300 bytes and four of them, 61200, fit in 65536 while five do not. Forty lines
    // therefore take ten READs, the last starting at 9 * 61200 = 550800.
    EXPECT_EQ(ReadLengths(), std::vector<uint32_t>(10, 61200));
    auto sent = device.All(kOpRead);
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i]->data, buffer.data() + i * 61200) << i;
    EXPECT_EQ(sent.back()->data - buffer.data(), 550800);
    EXPECT_EQ(buffer[612000 - 1], 0x10 + 9);
    EXPECT_EQ(buffer[612000], 0xEE);

    // Lines that do not divide the transfer evenly: 7 of 10000 bytes, 6 per READ.
    reads = 0;
    device.log.clear();
    EXPECT_EQ(Read(7, 70000), 0);
    EXPECT_EQ(ReadLengths(), (std::vector<uint32_t>{60000, 10000}));
}

TEST_F(ReadTest, AFailedTransferInTheMiddleIsNotHidden) {
    replies = {{40, false}};
    // Index 3 is the fourth of ten READs. The status query after the failure still shows 40 lines
    // and no end mark, so the error is returned.
    failingReads = {3};
    EXPECT_EQ(Read(40, 612000), -1);
    EXPECT_EQ(reads, 10u); // the rest still comes off the scanner
    EXPECT_EQ(Val(request.lines), 40);
    EXPECT_EQ(Val(request.bytes), 612000u);
}

TEST_F(ReadTest, EndMarksCountOnlyWithTheSourceModeLatch) {
    // Latch 0: the end bit is ignored and the loop waits for the lines.
    gCommandState.sourceModeLatch = 0;
    // At 1000 bytes a line, the unlatched wait passes over 2 and 4 lines despite their end bits
    // and stops at 5.
    replies = {{2, true}, {4, true}, {5, true}};
    EXPECT_EQ(Read(5, 5000), 0);
    EXPECT_EQ(queries, 3u);
    EXPECT_EQ(ReadLengths(), (std::vector<uint32_t>{5000}));
    EXPECT_EQ(Val(request.lines), 5);
    EXPECT_EQ(Val(request.bytes), 5000u);

    // Latch set: the first end mark ends the wait.
    gCommandState.sourceModeLatch = 1;
    device.log.clear();
    // Restarts the script at its first reply; otherwise the counter would pick the last one, with
    // all 5 lines ready.
    queries = 0;
    EXPECT_EQ(Read(5, 5000), 0);
    EXPECT_EQ(queries, 1u);
    EXPECT_EQ(ReadLengths(), (std::vector<uint32_t>{2000}));
    EXPECT_EQ(Val(request.lines), 2);
    EXPECT_EQ(Val(request.bytes), 0u);
}

// One way a wait can end and what the caller must then see. In the rows, bytes 0 marks the end of
// the image and goes with status 0, even if the READ failed. Where the end is not accepted, lines
// and bytes keep their requested values and the status tells success from failure.
struct EndCase {
    const char* what;
    uint8_t latch;
    StatusReply first; // the reply that ends the wait
    bool readFails;
    StatusReply after; // the query after a failed READ (or after the ready-0 READ)
    int32_t status;
    uint16_t lines; // lines afterwards
    uint32_t bytes; // bytes afterwards
    // Lengths of the READs expected. Four lines ready at the end give 4 * 5100 = 20400; with none
    // ready the whole 51000 is still asked for.
    std::vector<uint32_t> reads;
    size_t queries;
};

// lines 10, 5100 bytes each.
const EndCase kEndCases[] = {
    {"success, end flag", 1, {4, true}, false, {}, 0, 4, 0, {20400}, 1},
    {"success, all lines with end", 1, {10, true}, false, {}, 0, 10, 0, {51000}, 1},
    {"success, no end flag", 1, {10, false}, false, {}, 0, 10, 51000, {51000}, 1},
    {"failed, query fails, end flag", 1, {4, true}, true, {0, false, true}, 0, 4, 0, {20400}, 2},
    {"failed, query fails, no end flag",
     1,
     {10, false},
     true,
     {0, false, true},
     -1,
     10,
     51000,
     {51000},
     2},
    {"failed, end mark after, end flag", 1, {4, true}, true, {0, true}, 0, 0, 0, {20400}, 2},
    {"failed, end mark after, no end flag", 1, {10, false}, true, {0, true}, 0, 0, 0, {51000}, 2},
    {"failed, no end mark after, end flag", 1, {4, true}, true, {4, false}, 0, 4, 0, {20400}, 2},
    {"failed, no end mark after, no end flag",
     1,
     {10, false},
     true,
     {10, false},
     -1,
     10,
     51000,
     {51000},
     2},
    {"failed, end bit after without latch",
     0,
     {10, true},
     true,
     {0, true},
     -1,
     10,
     51000,
     {51000},
     2},
    {"nothing ready at the end, read fails", 1, {0, true}, true, {0, false}, 0, 0, 0, {51000}, 2},
    {"nothing ready at the end, read succeeds",
     1,
     {0, true},
     false,
     {0, false},
     0,
     0,
     0,
     {51000},
     2},
    {"nothing ready, query after fails", 1, {0, true}, true, {0, false, true}, 0, 0, 0, {51000}, 2},
    // More lines than asked for is not yet the end: the rest comes next time.
    {"more ready than asked, with end", 1, {12, true}, false, {}, 0, 10, 51000, {51000}, 1},
    // Nor after a failed READ: the lines are still there, so the failure is reported.
    {"more ready than asked, with end, read fails",
     1,
     {12, true},
     true,
     {12, true},
     -1,
     10,
     51000,
     {51000},
     2},
};

class EndTable : public ReadTest, public testing::WithParamInterface<EndCase> {};

TEST_P(EndTable, DecidesTheOutcome) {
    const EndCase& c = GetParam();
    gCommandState.sourceModeLatch = c.latch;
    // The second entry is reached only by rows that expect two queries; for the others it is
    // filler.
    replies = {c.first, c.after};
    if (c.readFails) failingReads = {0};
    EXPECT_EQ(Read(10, 51000), c.status);
    EXPECT_EQ(Val(request.lines), c.lines);
    EXPECT_EQ(Val(request.bytes), c.bytes);
    EXPECT_EQ(ReadLengths(), c.reads);
    EXPECT_EQ(queries, c.queries);
}

// Test names may hold only letters, digits and underscores, so the rest is dropped: "success, end
// flag" becomes successendflag. Two rows must differ in more than spaces and punctuation, since
// names must be unique.
INSTANTIATE_TEST_SUITE_P(Rows, EndTable, testing::ValuesIn(kEndCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
});

TEST_F(ReadTest, FailingStatusQueriesReadNothing) {
    replies = {{0, false, true}};
    EXPECT_EQ(Read(3, 3000), -1);
    EXPECT_EQ(reads, 0u);

    replies = {{1, false}, {2, false}, {0, false, true}};
    queries = 0;
    EXPECT_EQ(Read(3, 3000), -1);
    EXPECT_EQ(queries, 3u);
    EXPECT_EQ(reads, 0u);
    EXPECT_EQ(Val(request.lines), 3);
    EXPECT_EQ(Val(request.bytes), 3000u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(3064, 0xEE));
}

TEST_F(ReadTest, RequestsWithoutWholeLinesAreRefused) {
    replies = {{100, false}};
    EXPECT_EQ(Read(0, 1000), kStatusBadCommand);
    EXPECT_EQ(Read(1, 65537), kStatusBadCommand);
    // 131074 bytes over 2 lines is 65537 a line, one more than a single READ may carry.
    EXPECT_EQ(Read(2, 2 * 65536 + 2), kStatusBadCommand);
    request.buffer = nullptr;
    EXPECT_EQ(Read_image_data(&request), kStatusBadCommand);
    // Refusal comes before any traffic, the status query included.
    EXPECT_TRUE(device.log.empty());
    // The largest line there is still goes.
    EXPECT_EQ(Read(2, 2 * 65536), 0);
    EXPECT_EQ(ReadLengths(), (std::vector<uint32_t>{65536, 65536}));
}

TEST_F(ReadTest, AStalledScannerEndsTheWaitAfterThirtySeconds) {
    // The count reaches 2 and then repeats, so it never gets to 5 and the time without progress
    // runs out.
    replies = {{1, false}, {2, false}};
    const uint32_t start = PlatformTickCount();
    EXPECT_EQ(Read(5, 5000), -1);
    const uint32_t waited = PlatformTickCount() - start;
    EXPECT_GE(waited, 30000u);
    EXPECT_LT(waited, 31000u);
    EXPECT_EQ(reads, 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(5064, 0xEE));
    EXPECT_EQ(Val(request.lines), 5);
    EXPECT_EQ(Val(request.bytes), 5000u);
}

TEST_F(ReadTest, ASlowScannerIsWaitedFor) {
    // One more line every 20 virtual seconds: never 30 s without progress.
    uint32_t t0 = PlatformTickCount();
    device.On(kOpGetDataBufferStatus, [&](uint8_t* data, uint32_t) {
        ++queries;
        // Whole division: at 79999 ms three lines are ready, at 80000 ms four. The total wait is
        // far over 30 seconds, so a limit that did not restart with each new line would fail this
        // read.
        PutBufferStatus(data, static_cast<uint16_t>((PlatformTickCount() - t0) / 20000), false);
        return Good();
    });
    EXPECT_EQ(Read(4, 4000), 0);
    EXPECT_GE(PlatformTickCount() - t0, 80000u);
    EXPECT_EQ(ReadLengths(), (std::vector<uint32_t>{4000}));
}

TEST_F(ReadTest, ClearBitDoesNothing) {
    buffer.assign(100, 0xEE);
    request = {};
    // Read() always sets bit 0x01, so this request is built by hand.
    request.head.mask = 0x02;
    request.lines = 1;
    request.bytes = 100;
    request.buffer = buffer.data();
    // A value the call would not produce, so the 0 below shows that the status was written.
    request.head.status = 77;
    EXPECT_EQ(Read_image_data(&request), 0);
    EXPECT_EQ(Val(request.head.status), 0);
    EXPECT_TRUE(device.log.empty());
}

} // namespace
