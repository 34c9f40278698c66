/*
 * Runs InitASPI against scripted devices to check which vendor and product strings it accepts,
 * which model code each gets, and how the search moves through the numbered device names. A test
 * attaches devices to slots, calls InitASPI, then reads gCommandState together with the device's
 * record of opens, closes and commands. An unsupported product is closed and the search goes on,
 * while a failed inquiry ends it. The last test calls the block exports after a search that found
 * nothing.
 */
#include <cstring>

#include "driver_fixture.h"

namespace {

struct IdentityCase {
    const char* vendor;
    const char* product;
    uint32_t modelCode; // 0: rejected
};

// Identity strings are padded with spaces to 8 and 16 bytes as a scanner
// reports them.
const IdentityCase kIdentities[] = {
    {"KORVA", "MK4810", 1},
    {"KORVA", "MK4810 PLUS", 2},
    {"KORVA", "MK4810 PRO", 1},
    {"KORVA", "MK4810X", 1},
    {"KORVA", "RV4", 3},
    {"KORVA", "RV4000 II", 3},
    {"KORVA", "RV95", 4},
    {"KORVA", "RV8", 5},
    {"KORVA", "RV8 SE", 5},
    {"KORVA", "QX77P", 7},
    {"TAVRIN", "MK4810 PLUS", 2},
    {"TAVRIN", "RV4", 3},
    {"TAVRIN", "QX77P", 7},
    {"TAVRINXX", "RV95", 4},
    {"ACME", "Flatbed Scanner", 3},
    {"KORVA", "Flatbed Scanner", 3},
    {"ACME", "FlatbedScanner", 7},
    {"ACME", "Flatbed-Scanner", 4},
    {"ACME", "PIXA47781", 7}, // padded to 16: nine characters and seven spaces
    {"KORVA", "PIXA47781", 7},
    // Rejected.
    {"ACME", "RV4", 0},
    {"ACME", "MK4810 PLUS", 0},
    {"ACME", "QX77P", 0},
    {"KORV", "RV4", 0},
    {"KORVAX", "RV4", 0}, // the vendor prefix is six bytes, its space included
    {"TAVRI", "RV4", 0},
    {"KORVAX", "Flatbed Scanner", 3},
    {"korva", "RV4", 0},
    {"KORVA", "rv4", 0},
    {"KORVA", "RV5", 0},
    {"KORVA", "MK481", 0},
    {"ACME", "PIXA47781X", 0},
    {"ACME", "PIXA47781      X", 0},
    {"ACME", "Flatbed", 0},
    {"ACME", "Flatbed scanner", 0},
    {"KORVA", " RV4", 0},
};

class Identification : public DriverTest, public testing::WithParamInterface<IdentityCase> {};

TEST_P(Identification, AcceptsAndCodesByTheTables) {
    const IdentityCase& c = GetParam();
    // The revision differs from the 1.00 a device reports when none is given, so the check below
    // proves it came from this inquiry.
    device.Attach(0, c.vendor, c.product, "2.10");
    EXPECT_EQ(InitASPI(), c.modelCode != 0 ? 1 : 0);
    EXPECT_EQ(gCommandState.deviceReady, c.modelCode != 0 ? 1u : 0u);
    EXPECT_EQ(gCommandState.deviceOpen, c.modelCode != 0);
    // 0 in the table only means rejection; the model code left in the state after a rejected
    // device is not checked.
    if (c.modelCode != 0) {
        EXPECT_EQ(gCommandState.modelCode, c.modelCode);
    }
    // The identity fields describe the last device asked, accepted or not.
    char vendor[9] = "        ";
    // Copies without the terminator, so the padding stays: KORV becomes KORV and four spaces. The
    // ninth byte remains NUL, which lets an eight-letter vendor such as TAVRINXX fit exactly.
    std::memcpy(vendor, c.vendor, std::strlen(c.vendor));
    EXPECT_EQ(std::string(gCommandState.vendorId, 8), vendor);
    EXPECT_EQ(std::string(gCommandState.revisionId, 4), "2.10");
}

// Each row runs as its own test with a fresh state, so a scanner found by one row cannot satisfy
// InitASPI in the next.
INSTANTIATE_TEST_SUITE_P(Products, Identification, testing::ValuesIn(kIdentities));

TEST_F(DriverTest, PixaNeedsItsSevenSpaces) {
    // Exactly nine characters and seven NULs: the nine-byte model prefix
    // would match, the sixteen-byte acceptance prefix does not.
    device.Attach(0, "ACME", "");
    // Replaces the normal inquiry reply, whose product would be padded with spaces. Vendor goes to
    // offset 8 and product to 16; only nine product bytes are written, so the seven after them
    // stay as the buffer had them.
    device.On(kOpInquiry, [](uint8_t* data, uint32_t) {
        std::memcpy(data + 8, "ACME    ", 8);
        std::memcpy(data + 16, "PIXA47781", 9);
        return Good();
    });
    EXPECT_EQ(InitASPI(), 0);
}

TEST_F(DriverTest, CandidatesAreTriedInOrder) {
    device.Attach(0, "ACME", "Photo Printer");
    device.Attach(2, "KORVA", "RV8");
    device.Attach(3, "KORVA", "RV95");
    EXPECT_EQ(InitASPI(), 1);
    // Name 1 has no device: the open is tried but yields neither an inquiry nor a close. Slot 3 is
    // never reached because slot 2 is accepted first.
    EXPECT_EQ(device.opens, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(device.closes, (std::vector<int>{0})); // the unsupported one
    EXPECT_EQ(gCommandState.modelCode, 5u);
    EXPECT_TRUE(gCommandState.deviceOpen);
    EXPECT_EQ(std::string(gCommandState.deviceName), "\\\\.\\Scanner2");
    ASSERT_EQ(device.log.size(), 2u);
    EXPECT_EQ(device.log[0].index, 0);
    EXPECT_EQ(device.log[1].index, 2);
    EXPECT_EQ(device.log[1].opcode(), kOpInquiry);

    // Found once, the device stays: no open, no command, no close.
    device.log.clear();
    // The closes are deliberately left uncleared: the count of 1 below is still the close of slot
    // 0 from the first search.
    device.opens.clear();
    EXPECT_EQ(InitASPI(), 1);
    EXPECT_TRUE(device.log.empty());
    EXPECT_TRUE(device.opens.empty());
    EXPECT_EQ(device.closes.size(), 1u);
}

TEST_F(DriverTest, FailedInquiryEndsTheSearch) {
    device.Attach(0, "KORVA", "RV95");
    device.slots[0].inquiryFails = true;
    // A good scanner in the next slot would be found if the search went on after the failure.
    device.Attach(1, "KORVA", "RV95");
    EXPECT_EQ(InitASPI(), 0);
    EXPECT_EQ(device.opens, (std::vector<int>{0}));
    EXPECT_EQ(device.closes, (std::vector<int>{0}));
    EXPECT_FALSE(gCommandState.deviceOpen);
    EXPECT_EQ(gCommandState.deviceReady, 0u);

    // Not found is not remembered: the next call searches from the first name.
    device.slots[0].inquiryFails = false;
    device.opens.clear();
    EXPECT_EQ(InitASPI(), 1);
    EXPECT_EQ(device.opens, (std::vector<int>{0}));
}

TEST_F(DriverTest, AnyNegativeInquiryResultEndsTheSearch) {
    // Not ready and unit attention (-2) end it as much as an error (-1).
    const Reply replies[] = {CheckCondition(2), CheckCondition(6), Reply{false, kSrbStatusError, 0},
                             CheckCondition(5), OutrightFailure()};
    for (const Reply& reply : replies) {
        // A device kept from an earlier row would make InitASPI return 1 without any inquiry, so
        // state and records start afresh for each reply.
        ResetCommandState();
        device.Reset();
        device.opens.clear();
        device.closes.clear();
        device.Attach(0, "KORVA", "RV95");
        device.Attach(1, "KORVA", "RV95");
        // The handler answers for both slots, so the return value alone would not show where the
        // search stopped; the single open does.
        device.On(kOpInquiry, [reply](uint8_t*, uint32_t) { return reply; });
        EXPECT_EQ(InitASPI(), 0) << int(reply.srb) << " key " << int(reply.senseKey);
        EXPECT_EQ(device.opens, (std::vector<int>{0}));
        EXPECT_EQ(device.closes, (std::vector<int>{0}));
        EXPECT_FALSE(gCommandState.deviceOpen);
        EXPECT_EQ(gCommandState.deviceReady, 0u);
    }
}

TEST_F(DriverTest, NothingFoundTriesAllEightNames) {
    device.Attach(5, "ACME", "Flatbed");
    EXPECT_EQ(InitASPI(), 0);
    EXPECT_EQ(device.opens, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Only slot 5 could be opened, so only it is closed, although eight names were tried.
    EXPECT_EQ(device.closes, (std::vector<int>{5}));
    EXPECT_FALSE(gCommandState.deviceOpen);
    EXPECT_EQ(gCommandState.deviceHandle, 0);
}

TEST_F(DriverTest, BlockExportsWithoutScannerSendNothing) {
    device.Attach(0, "ACME", "Nothing We Know");
    ASSERT_EQ(InitASPI(), 0);
    device.log.clear();

    // Every byte but the status must stay as the caller left it.
    uint8_t blocks[6][160];
    // The pattern also fills the mask and pointer fields, so the exports see request bits set and
    // unusable pointers. They must notice the missing scanner before acting on either.
    std::memset(blocks, 0xA5, sizeof(blocks));
    int32_t results[6] = {
        Reset_scanner(reinterpret_cast<ResetRequest*>(blocks[0])),
        Get_parameter(reinterpret_cast<GetRequest*>(blocks[1])),
        Set_parameter(reinterpret_cast<SetRequest*>(blocks[2])),
        Start_scan(reinterpret_cast<StartRequest*>(blocks[3])),
        Abort_scan(reinterpret_cast<AbortRequest*>(blocks[4])),
        Read_image_data(reinterpret_cast<ReadRequest*>(blocks[5])),
    };
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(results[i], kStatusNoScanner) << i;
        int32_t status;
        // The status sits at byte 4 of a plain byte array, so it is copied out rather than read
        // through a cast pointer.
        std::memcpy(&status, blocks[i] + 4, 4);
        EXPECT_EQ(status, kStatusNoScanner) << i;
        for (int b = 0; b < 160; ++b) {
            if (b >= 4 && b < 8) continue; // the status
            ASSERT_EQ(blocks[i][b], 0xA5) << i << " byte " << b;
        }
    }
    EXPECT_TRUE(device.log.empty());
}

} // namespace
