// The target_core_user ring as qv70-tcmu reads it, on a ring laid out by hand
// in the kernel's documented layout: pad entries, scattered data areas, the
// response written over the request, the read length of a short transfer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tcmu_ring.h"

namespace {

// Offsets of the kernel's packed records (linux/target_core_user.h).
constexpr size_t kMailboxFlags = 2, kMailboxRingOffset = 4, kMailboxRingSize = 8, kMailboxHead = 12,
                 kMailboxTail = 64;
// An iovec takes 16 bytes, so a 128-byte entry has room for (128 - 48) / 16 = 5 of them.
constexpr size_t kEntryIovCount = 8, kEntryCdbOffset = 24, kEntryIovs = 48;
// The status shares offset 8 with the iovec count, and the sense data runs over the CDB offset at
// 24. Whatever is needed from the request must be read before the response is written.
constexpr size_t kEntryUflags = 7, kRspStatus = 8, kRspReadLength = 12, kRspSense = 16;
// The operation sits in the low bits of the entry's length word, which are free because lengths
// are multiples of 8.
constexpr uint32_t kOpPad = 0, kOpCmd = 1;
constexpr uint8_t kUflagReadLength = 0x2;
// The ring covers bytes 128 to 1151 of the map. The tests put CDBs and data at 2048 and above,
// clear of it.
constexpr uint32_t kRingOffset = 128, kRingSize = 1024, kEntryLength = 128;

// Head and tail start at 0 in the zeroed map, which means an empty ring. A test lays out its
// entries first and then moves the head past them, as that is what makes them visible to Process.
struct FakeRing {
    std::vector<uint8_t> map = std::vector<uint8_t>(16384, 0);
    FakeRing() {
        Put16(0, 2);               // mailbox version
        Put16(kMailboxFlags, 0x2); // the kernel takes a read length
        Put32(kMailboxRingOffset, kRingOffset);
        Put32(kMailboxRingSize, kRingSize);
    }
    void Put16(size_t at, uint16_t v) { std::memcpy(&map[at], &v, 2); }
    void Put32(size_t at, uint32_t v) { std::memcpy(&map[at], &v, 4); }
    void Put64(size_t at, uint64_t v) { std::memcpy(&map[at], &v, 8); }
    uint32_t Get32(size_t at) const {
        uint32_t v;
        std::memcpy(&v, &map[at], 4);
        return v;
    }
    // A command entry at ring position pos with its CDB at cdbAt and one
    // iovec per {offset, length}.
    void Command(uint32_t pos, const std::vector<uint8_t>& cdb, size_t cdbAt,
                 const std::vector<std::pair<uint64_t, uint64_t>>& iovs) {
        // Entry positions count from the start of the ring, but CDB and data offsets count from
        // the start of the map.
        size_t e = kRingOffset + pos;
        Put32(e, kEntryLength | kOpCmd);
        Put32(e + kEntryIovCount, static_cast<uint32_t>(iovs.size()));
        Put64(e + kEntryCdbOffset, cdbAt);
        for (size_t i = 0; i < iovs.size(); ++i) {
            Put64(e + kEntryIovs + 16 * i, iovs[i].first);
            Put64(e + kEntryIovs + 16 * i + 8, iovs[i].second);
        }
        std::memcpy(&map[cdbAt], cdb.data(), cdb.size());
    }
    int Process(TcmuHandler handler, void* context) {
        return TcmuProcessRing(map.data(), map.size(), handler, context);
    }
};

// Works both ways: answer and fill are set before the ring is processed, the other fields record
// what the handler was given.
struct Seen {
    uint8_t opcode = 0;
    uint8_t cdbLength = 0;
    TcmuDirection direction = kTcmuNone;
    std::vector<uint8_t> data;
    TcmuReply answer{};
    std::vector<uint8_t> fill; // written into a data-in buffer
};

void Handler(void* context, const uint8_t* cdb, uint8_t cdbLength, TcmuDirection direction,
             uint8_t* data, uint32_t length, TcmuReply* reply) {
    auto* seen = static_cast<Seen*>(context);
    seen->opcode = cdb[0];
    seen->cdbLength = cdbLength;
    seen->direction = direction;
    // The data is copied before fill overwrites it, so data-out arrives in seen unchanged.
    seen->data.assign(data, data + length);
    for (size_t i = 0; i < seen->fill.size() && i < length; ++i)
        data[i] = seen->fill[i];
    *reply = seen->answer;
}

TEST(TcmuRing, PadThenCommandWithScatteredShortDataIn) {
    // The last 64 bytes of the ring are a pad; the command wraps to 0.
    FakeRing ring;
    // The tail starts at 1024 - 64 = 960. The pad takes it to 1024, which wraps to 0, and the
    // command takes it to 128, where the head is.
    ring.Put32(kMailboxTail, kRingSize - 64);
    ring.Put32(kRingOffset + kRingSize - 64, 64 | kOpPad);
    ring.Command(0, {0x12, 0, 0, 0, 36, 0}, 2048, {{4096, 10}, {8192, 26}});
    ring.Put32(kMailboxHead, kEntryLength);
    std::memset(&ring.map[8192], 0xEE, 26);

    Seen seen;
    for (int i = 0; i < 36; ++i)
        seen.fill.push_back(static_cast<uint8_t>(i + 1));
    seen.answer.scsiStatus = 0;
    // Of the 30 bytes, 10 fill the first area and 20 go to the second, whose last six must keep
    // their 0xEE.
    seen.answer.bytesMoved = 30; // six bytes short
    // One command was handled; the pad is not counted.
    ASSERT_EQ(ring.Process(Handler, &seen), 1);

    EXPECT_EQ(seen.opcode, 0x12);
    EXPECT_EQ(seen.cdbLength, 6);
    EXPECT_EQ(seen.direction, kTcmuIn);
    EXPECT_EQ(seen.data.size(), 36u);
    EXPECT_EQ(ring.map[4096], 1);
    EXPECT_EQ(ring.map[4096 + 9], 10);
    EXPECT_EQ(ring.map[8192], 11);
    EXPECT_EQ(ring.map[8192 + 19], 30);
    EXPECT_EQ(ring.map[8192 + 20], 0xEE); // never sent: left alone
    const size_t e = kRingOffset;
    EXPECT_EQ(ring.map[e + kRspStatus], 0);
    EXPECT_EQ(ring.map[e + kEntryUflags] & kUflagReadLength, kUflagReadLength);
    EXPECT_EQ(ring.Get32(e + kRspReadLength), 30u);
    EXPECT_EQ(ring.Get32(kMailboxTail), kEntryLength);
}

TEST(TcmuRing, DataOutIsGatheredAndCheckConditionCarriesSense) {
    FakeRing ring;
    // The entry states neither CDB length nor direction, so both must follow from the opcode: 0x24
    // gives 10 bytes and data-out. Byte 8 announces 0x43 = 67 bytes, the 60 + 7 in the two areas.
    ring.Command(0, {0x24, 0, 0, 0, 0, 0, 0, 0, 0x43, 0}, 2048, {{4096, 60}, {8192, 7}});
    ring.Put32(kMailboxHead, kEntryLength);
    for (int i = 0; i < 60; ++i)
        ring.map[4096 + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 7; ++i)
        ring.map[8192 + i] = static_cast<uint8_t>(60 + i);

    Seen seen;
    seen.answer.scsiStatus = 0x02;
    seen.answer.senseLength = 18;
    seen.answer.sense[0] = 0x70;
    seen.answer.sense[2] = 0x05;
    seen.answer.sense[12] = 0x24;
    ASSERT_EQ(ring.Process(Handler, &seen), 1);

    EXPECT_EQ(seen.cdbLength, 10);
    EXPECT_EQ(seen.direction, kTcmuOut);
    ASSERT_EQ(seen.data.size(), 67u);
    for (int i = 0; i < 67; ++i)
        EXPECT_EQ(seen.data[i], i) << i;
    const size_t e = kRingOffset;
    EXPECT_EQ(ring.map[e + kRspStatus], 0x02);
    EXPECT_EQ(ring.map[e + kRspSense + 0], 0x70);
    EXPECT_EQ(ring.map[e + kRspSense + 2], 0x05);
    EXPECT_EQ(ring.map[e + kRspSense + 12], 0x24);
    EXPECT_EQ(ring.map[e + kEntryUflags] & kUflagReadLength, 0); // no data-in
}

// Expects -1 and no handler call for each bad offset. 16000 + 1000 passes the map's 16384 bytes.
// 2^64 - 5 plus 16 wraps to 11, so comparing the sum alone would let it through. A CDB at 16380
// has four bytes left, too few for the ten of opcode 0x28.
TEST(TcmuRing, EntriesPointingOutsideTheMapAreRefused) {
    struct Case {
        const char* what;
        size_t cdbAt;
        uint64_t iovOffset, iovLength;
    } cases[] = {
        {"data past the end", 2048, 16000, 1000},
        {"data offset wraps", 2048, ~uint64_t{0} - 4, 16},
        {"cdb past the end", 16380, 4096, 16},
    };
    for (const Case& c : cases) {
        FakeRing ring;
        // The helper copies the CDB itself, so its own write has to stay inside the map; the entry
        // gets the case's offset on the next line.
        ring.Command(0, {0x28}, c.cdbAt < 16384 ? c.cdbAt : 0, {{c.iovOffset, c.iovLength}});
        ring.Put64(kRingOffset + kEntryCdbOffset, c.cdbAt);
        ring.Put32(kMailboxHead, kEntryLength);
        Seen seen;
        EXPECT_EQ(ring.Process(Handler, &seen), -1) << c.what;
        EXPECT_EQ(seen.opcode, 0) << c.what << ": the handler never ran";
    }
}

} // namespace
