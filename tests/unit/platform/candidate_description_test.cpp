// Candidate descriptions for a device list: absent, silent, supported and
// foreign devices, with their INQUIRY fields trimmed and made printable.
#include <gtest/gtest.h>

#include <cstring>

#include "qv70_platform.h"
#include "qv70_platform_testing.h"

namespace {

// Candidate 0 a supported scanner, 1 a foreign one, 2 a device that fails
// INQUIRY, the others absent.
struct Devices {
    // The addresses serve as device handles, so a handle leads back to its index; the values are
    // not used.
    int token[3];
    // Opens less closes, so a leaked handle leaves it above 0.
    int open = 0;
};

void* Open(void* context, int index) {
    auto* devices = static_cast<Devices*>(context);
    if (index > 2) return nullptr;
    ++devices->open;
    return &devices->token[index];
}

void Close(void* context, void*) {
    --static_cast<Devices*>(context)->open;
}

// Answers INQUIRY for the two devices that respond. Returning true with an error status means the
// command was carried out but the device failed it, which must give a candidate that is present
// but not answered.
bool Command(void* context, void* device, const ScsiScanCmd* cmd, uint8_t* data, uint32_t length,
             uint8_t* srb, uint8_t*) {
    auto* devices = static_cast<Devices*>(context);
    int index = static_cast<int>(static_cast<int*>(device) - devices->token);
    EXPECT_EQ(cmd->Cdb[0], kOpInquiry);
    if (index == 2) {
        *srb = kSrbStatusError;
        return true;
    }
    // Laid out as the INQUIRY fields, 8 bytes of vendor, 16 of product and 4 of revision, padded
    // with blanks. The control character ending the first revision must come out as a question
    // mark.
    const char* identity =
        index == 0 ? "KORVA   RV95            2.1\x01" : "ACME    Photo Scanner   9.00";
    std::memset(data, 0, length);
    // Standard INQUIRY data keeps the vendor at byte 8, with product and revision right behind it.
    std::memcpy(data + 8, identity, 28);
    *srb = kSrbStatusSuccess;
    return true;
}

TEST(CandidateDescription, SaysWhatEachCandidateIsAndWhetherTheDriverTakesIt) {
    Devices devices;
    DeviceProvider provider{&devices, Open, Close, Command};
    PlatformInstallDeviceProvider(&provider);
    CandidateDescription d[kCandidateCount];
    for (int i = 0; i < kCandidateCount; ++i)
        ASSERT_TRUE(PlatformDescribeCandidate(i, &d[i]));
    EXPECT_FALSE(PlatformDescribeCandidate(kCandidateCount, &d[0]));
    // Taken out before the checks, since the provider and its devices live on this stack.
    PlatformInstallDeviceProvider(nullptr);

    EXPECT_STREQ(d[0].name, "\\\\.\\Scanner0");
    EXPECT_TRUE(d[0].present && d[0].answered && d[0].supported);
    EXPECT_STREQ(d[0].vendor, "KORVA");
    EXPECT_STREQ(d[0].product, "RV95");
    EXPECT_STREQ(d[0].revision, "2.1?");
    EXPECT_EQ(d[0].modelCode, 4u);

    EXPECT_TRUE(d[1].answered);
    EXPECT_FALSE(d[1].supported);
    EXPECT_EQ(d[1].modelCode, 0u);
    EXPECT_STREQ(d[1].product, "Photo Scanner");

    EXPECT_TRUE(d[2].present);
    EXPECT_FALSE(d[2].answered);
    EXPECT_FALSE(d[2].supported);
    EXPECT_STREQ(d[2].vendor, "");

    EXPECT_FALSE(d[3].present);
    // Even an absent candidate gets its name.
    EXPECT_STREQ(d[7].name, "\\\\.\\Scanner7");
    EXPECT_EQ(devices.open, 0); // every candidate opened was closed again
}

} // namespace
