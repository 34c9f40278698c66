// Identification data per preset, free identity strings, and the provider's
// candidate digits.
#include <string>

#include "device_fixture.h"

namespace {

// Checks how a simulated scanner identifies itself and how it is reached through its device path.
// A table holds the inquiry strings of the presets, and one test opens them in turn and compares
// the fields byte for byte. The others change the strings, ask for a shorter reply, and attach,
// detach or destroy the scanner while the host keeps its device open.
struct IdentityCase {
    const char* preset;
    const char* vendor;
    const char* product;
    const char* revision;
};

// Strings are written out at full field width, 8, 16 and 4 characters, because the comparison
// includes the padding spaces.
const IdentityCase kIdentities[] = {
    {"mk4810", "KORVA   ", "MK4810          ", "1.00"},
    {"mk4810-plus", "KORVA   ", "MK4810 PLUS 2.00", "2.00"},
    {"mk4810-plus-191", "KORVA   ", "MK4810 PLUS 1.91", "1.91"},
    {"mk4810-plus-190", "KORVA   ", "MK4810 PLUS 1.90", "1.90"},
    {"rv4", "KORVA   ", "RV4             ", "1.00"},
    {"rv95", "KORVA   ", "RV95            ", "3.00"},
    {"rv95-old", "KORVA   ", "RV95            ", "2.10"},
    {"rv8", "KORVA   ", "RV8             ", "1.00"},
    {"qx77p", "KORVA   ", "QX77P           ", "1.00"},
    {"tavrin-rv4", "TAVRIN  ", "RV4             ", "1.00"},
    {"flatbed-scanner", "GENERIC ", "Flatbed Scanner ", "1.00"},
    {"flatbed-dash", "GENERIC ", "Flatbed-Scanner ", "3.00"},
    {"pixa47781", "GENERIC ", "PIXA47781       ", "1.00"},
    {"flatbedscanner", "GENERIC ", "FlatbedScanner  ", "1.00"},
};

class IdentityTest : public VirtualDeviceTest {};

TEST_F(IdentityTest, EveryPresetAnswersInquiryWithItsStrings) {
    size_t listed = 0;
    // The name list ends with a null pointer. Comparing its length with the table makes a preset
    // added without a row here fail the test.
    for (const char* const* n = VirtualPresetNames(); *n; ++n)
        ++listed;
    EXPECT_EQ(listed, std::size(kIdentities));
    for (const IdentityCase& c : kIdentities) {
        SCOPED_TRACE(c.preset);
        EXPECT_NE(VirtualPresetDescription(c.preset), nullptr);
        Open(c.preset);
        Reply r = Inquiry();
        ASSERT_TRUE(r.good());
        EXPECT_EQ(r.data[0], 0x06); // scanner device
        // The field counts the bytes that follow it: 96 - 5 = 91.
        EXPECT_EQ(r.data[4], 91);   // additional length of 96 bytes
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&r.data[8]), 8), c.vendor);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&r.data[16]), 16), c.product);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&r.data[32]), 4), c.revision);
    }
    EXPECT_EQ(VirtualCreate("no-such-scanner"), nullptr);
    EXPECT_EQ(VirtualPresetDescription("no-such-scanner"), nullptr);
}

TEST_F(IdentityTest, FreeIdentityIsPaddedAndKeepsUnsetFields) {
    Open("rv4");
    // A null string leaves its field as it was, so the revision stays 1.00. The 28 bytes compared
    // are vendor, product and revision in a row.
    VirtualSetIdentity(scanner, "ACME", "RV4X", nullptr);
    Reply r = Inquiry();
    ASSERT_TRUE(r.good());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&r.data[8]), 28),
              std::string("ACME    RV4X            1.00"));
    // Overlong strings are cut to their field.
    VirtualSetIdentity(scanner, nullptr, "PIXA47781XXXXXXXXXXXX", "12345");
    // The 21 characters of the product are cut to 16 and the revision to 4, while ACME remains
    // from the call before.
    r = Inquiry();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&r.data[8]), 28),
              std::string("ACME    PIXA47781XXXXXXX1234"));
}

TEST_F(IdentityTest, ShortAllocationGetsTheFirstBytes) {
    Open("qx77p");
    // Byte 4 of the command is the allocation length. A reply cut to 36 bytes this way is good,
    // not an overrun.
    Reply r = Command({0x12, 0, 0, 0, 36, 0}, 6, kSrbFlagsDataIn, 36);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&r.data[16]), 5), "QX77P");
}

TEST_F(IdentityTest, OnlyAttachedDigitsOpen) {
    Open("rv8", 3);
    EXPECT_EQ(PlatformOpenDevice("\\\\.\\Scanner0"), kInvalidDevice);
    EXPECT_EQ(PlatformOpenDevice("\\\\.\\Scanner4"), kInvalidDevice);
    // The path opens a second time while the fixture still holds it.
    PlatformDevice again = PlatformOpenDevice("\\\\.\\Scanner3");
    EXPECT_NE(again, kInvalidDevice);
    PlatformCloseDevice(again);
    // A scanner detached while the host holds the device: commands fail
    // outright, nothing reaches the model.
    VirtualAttach(3, nullptr);
    EXPECT_FALSE(TestUnitReady().sent);
    // Detaching does not destroy the scanner: the same object goes back and the handle opened
    // earlier works again.
    VirtualAttach(3, scanner);
    EXPECT_TRUE(TestUnitReady().good());
}

TEST_F(IdentityTest, DestroyDetachesTheScanner) {
    Open("rv4", 2);
    VirtualDestroy(scanner);
    // The pointer is dangling after VirtualDestroy, so it must not be used again.
    scanner = nullptr;
    EXPECT_FALSE(TestUnitReady().sent);
    EXPECT_EQ(PlatformOpenDevice("\\\\.\\Scanner2"), kInvalidDevice);
}

} // namespace
