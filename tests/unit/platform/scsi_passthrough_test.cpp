/*
 * Exercises the SCSI pass-through of the platform layer from open to close, first against a
 * scripted device and then, outside Windows, against the POSIX backend's choice of device nodes.
 * The scripted callbacks get one FakeDevice as their context: a test sets the answer there, calls
 * the Platform functions and reads back the counters. The Candidates tests instead lay out a sysfs
 * tree and a settings file in temporary directories and ask which node each index yields.
 * Provider, roots, configuration directory and chosen device live outside the fixtures, so each
 * TearDown has to reset what its SetUp changed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "test_dir.h"

namespace {

// A scripted device: records what reaches it and answers as told.
struct FakeDevice {
    std::vector<int> opened;
    int closed = 0;
    int commands = 0;
    uint32_t lastLength = 0;
    uint8_t lastOpcode = 0;
    bool refuseOpen = false;
    bool failOutright = false;
    uint8_t answerSrb = kSrbStatusSuccess;
    uint8_t fill = 0x5A;
    int token = 0;
};

// The address of token serves as the device pointer, since any non-null value means success. A
// refused open is not recorded, so opened lists successful opens alone.
void* FakeOpen(void* context, int index) {
    auto* fake = static_cast<FakeDevice*>(context);
    if (fake->refuseOpen) return nullptr;
    fake->opened.push_back(index);
    return &fake->token;
}
void FakeClose(void* context, void* device) {
    auto* fake = static_cast<FakeDevice*>(context);
    // The pointer that FakeOpen gave out must come back unchanged.
    EXPECT_EQ(device, &fake->token);
    ++fake->closed;
}
bool FakeCommand(void* context, void*, const ScsiScanCmd* cmd, uint8_t* data, uint32_t length,
                 uint8_t* srb, uint8_t* sense) {
    auto* fake = static_cast<FakeDevice*>(context);
    ++fake->commands;
    fake->lastLength = length;
    fake->lastOpcode = cmd->Cdb[0];
    // Leaves before data, status or sense are written, though the command is already counted.
    // Whatever the caller then finds in those buffers was not put there by the device.
    if (fake->failOutright) return false;
    // A device that would send everything it has: the length is the limit.
    if (data != nullptr && (cmd->SrbFlags & kSrbFlagsDataIn)) std::memset(data, fake->fill, length);
    *srb = fake->answerSrb;
    // Gives every sense byte its own value, 0x70 up to 0x86 for 23 bytes, so a shifted or
    // shortened copy shows.
    for (uint32_t i = 0; i < kSenseLength; ++i)
        sense[i] = static_cast<uint8_t>(0x70 + i);
    return true;
}

class PassThrough : public ::testing::Test {
  protected:
    void SetUp() override {
        DeviceProvider provider{&fake, FakeOpen, FakeClose, FakeCommand};
        PlatformInstallDeviceProvider(&provider);
        cmd.Size = kScsiScanCmdSize;
        cmd.CdbLength = 10;
        cmd.Cdb[0] = kOpRead;
        cmd.pSrbStatus = &srb;
        cmd.pSenseBuffer = sense;
        // 0xEE lies outside the 0x70 to 0x86 that FakeCommand writes, so an untouched byte can be
        // told from a delivered one.
        std::memset(sense, 0xEE, sizeof sense);
    }
    void TearDown() override {
        PlatformInstallDeviceProvider(nullptr);
        PlatformSetConfigDir(nullptr);
        PlatformSetDeviceRoots(nullptr, nullptr);
    }
    FakeDevice fake;
    ScsiScanCmd cmd{};
    uint8_t srb = 0;
    // One byte longer than the sense data; the extra byte is a guard that must keep its 0xEE.
    uint8_t sense[kSenseLength + 1];
};

TEST_F(PassThrough, OnlyTheEightCandidateNamesOpen) {
    for (int i = 0; i < 8; ++i) {
        char name[] = "\\\\.\\Scanner0";
        // The array is 13 bytes with its terminating zero, so sizeof name - 2 is index 11, the
        // digit.
        name[sizeof name - 2] = static_cast<char>('0' + i);
        PlatformDevice d = PlatformOpenDevice(name);
        ASSERT_NE(d, kInvalidDevice) << name;
        // Zero must stay free as a value that is no handle; a later test closes it and expects
        // nothing to happen.
        EXPECT_NE(d, 0);
        PlatformCloseDevice(d);
    }
    EXPECT_EQ(fake.opened, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(fake.closed, 8);

    // Near misses: a number past 7, no digit, two digits, another case, a damaged prefix, a
    // trailing space. The count of opens stays at 8 afterwards, so they are refused before the
    // provider is asked.
    for (const char* name :
         {"\\\\.\\Scanner8", "\\\\.\\Scanner", "\\\\.\\Scanner00", "\\\\.\\scanner0", "Scanner0",
          "\\.\\Scanner0", "\\\\.\\Scanner0 ", "", "/dev/sg0"}) {
        EXPECT_EQ(PlatformOpenDevice(name), kInvalidDevice) << name;
    }
    EXPECT_EQ(PlatformOpenDevice(nullptr), kInvalidDevice);
    EXPECT_EQ(fake.opened.size(), 8u);
}

TEST_F(PassThrough, ProviderThatRefusesGivesInvalidDevice) {
    fake.refuseOpen = true;
    EXPECT_EQ(PlatformOpenDevice("\\\\.\\Scanner0"), kInvalidDevice);
}

TEST_F(PassThrough, TransferNeverExceedsTheCallersBuffer) {
    PlatformDevice d = PlatformOpenDevice("\\\\.\\Scanner0");
    ASSERT_NE(d, kInvalidDevice);
    uint8_t buffer[64];
    // The length passed on is the smaller of the two limits: 1000 asked with a 64-byte buffer
    // moves 64, and 64 asked with 16 bytes moves 16. As the fake fills the full length it is
    // given, one byte too many would show up as 0x5A.
    struct {
        uint32_t transferLength;
        uint32_t dataLength;
        uint32_t moved;
    } cases[] = {{16, 64, 16}, {64, 16, 16}, {1000, 64, 64}, {0, 64, 0}};
    for (const auto& c : cases) {
        std::memset(buffer, 0, sizeof buffer);
        cmd.SrbFlags = kSrbFlagsDataIn;
        cmd.TransferLength = c.transferLength;
        ASSERT_TRUE(PlatformSendCommand(d, &cmd, buffer, c.dataLength));
        EXPECT_EQ(fake.lastLength, c.moved);
        for (uint32_t i = 0; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], i < c.moved ? fake.fill : 0) << i;
    }
    // No data phase, or no buffer: nothing moves.
    cmd.SrbFlags = kSrbFlagsNoData;
    cmd.TransferLength = 64;
    ASSERT_TRUE(PlatformSendCommand(d, &cmd, buffer, sizeof buffer));
    EXPECT_EQ(fake.lastLength, 0u);
    cmd.SrbFlags = kSrbFlagsDataIn;
    ASSERT_TRUE(PlatformSendCommand(d, &cmd, nullptr, 64));
    EXPECT_EQ(fake.lastLength, 0u);
    PlatformCloseDevice(d);
}

TEST_F(PassThrough, StatusAndTwentyThreeSenseBytesAreHandedBack) {
    PlatformDevice d = PlatformOpenDevice("\\\\.\\Scanner3");
    // A device error still makes the call return true. The status byte carries the error, and
    // false is kept for a command that did not get through.
    fake.answerSrb = kSrbStatusError;
    ASSERT_TRUE(PlatformSendCommand(d, &cmd, nullptr, 0));
    EXPECT_EQ(srb, kSrbStatusError);
    for (uint32_t i = 0; i < kSenseLength; ++i)
        EXPECT_EQ(sense[i], 0x70 + i);
    EXPECT_EQ(sense[kSenseLength], 0xEE); // nothing past the 23 bytes
    PlatformCloseDevice(d);
}

TEST_F(PassThrough, OutrightFailureLeavesStatusAndSenseAlone) {
    PlatformDevice d = PlatformOpenDevice("\\\\.\\Scanner0");
    fake.failOutright = true;
    srb = 0;
    EXPECT_FALSE(PlatformSendCommand(d, &cmd, nullptr, 0));
    EXPECT_EQ(srb, 0);
    EXPECT_EQ(sense[0], 0xEE);
    PlatformCloseDevice(d);
}

TEST_F(PassThrough, MalformedCommandsAndStaleHandlesAreRefused) {
    PlatformDevice d = PlatformOpenDevice("\\\\.\\Scanner0");
    uint8_t buffer[8];
    cmd.CdbLength = 0;
    EXPECT_FALSE(PlatformSendCommand(d, &cmd, buffer, sizeof buffer));
    // One more than the 16 bytes that Cdb holds.
    cmd.CdbLength = 17;
    EXPECT_FALSE(PlatformSendCommand(d, &cmd, buffer, sizeof buffer));
    // A valid length again, so that the contradictory direction flags are the sole reason for the
    // next refusal.
    cmd.CdbLength = 6;
    cmd.SrbFlags = kSrbFlagsDataIn | kSrbFlagsDataOut;
    EXPECT_FALSE(PlatformSendCommand(d, &cmd, buffer, sizeof buffer));
    EXPECT_FALSE(PlatformSendCommand(d, nullptr, buffer, sizeof buffer));
    EXPECT_EQ(fake.commands, 0);

    PlatformCloseDevice(d);
    // The command is well formed from here on, so the refusal comes from the closed handle.
    cmd.SrbFlags = kSrbFlagsNoData;
    EXPECT_FALSE(PlatformSendCommand(d, &cmd, nullptr, 0));
    PlatformCloseDevice(d); // a second close is ignored
    PlatformCloseDevice(kInvalidDevice);
    PlatformCloseDevice(0);
    EXPECT_FALSE(PlatformSendCommand(kInvalidDevice, &cmd, nullptr, 0));
    EXPECT_EQ(fake.commands, 0);
    EXPECT_EQ(fake.closed, 1);
}

// Removing the provider affects later opens, not handles already given out: command and close
// still reach the fake. The context must therefore outlive every handle opened through it.
TEST_F(PassThrough, HandleKeepsTheBackendThatOpenedIt) {
    PlatformDevice d = PlatformOpenDevice("\\\\.\\Scanner0");
    ASSERT_NE(d, kInvalidDevice);
    PlatformInstallDeviceProvider(nullptr);
    EXPECT_TRUE(PlatformSendCommand(d, &cmd, nullptr, 0));
    EXPECT_EQ(fake.commands, 1);
    PlatformCloseDevice(d);
    EXPECT_EQ(fake.closed, 1);
}

#if !defined(_WIN32) // device nodes in sysfs order: the POSIX backend's candidates
class Candidates : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every test program starts with the choice "none".
        PlatformChooseDevice(nullptr);
        unsetenv("QV70_DEVICE");
        PlatformInstallDeviceProvider(nullptr);
        PlatformSetConfigDir(config.path().c_str());
        PlatformSetDeviceRoots(sysfs.path().c_str(), "/dev");
    }
    void TearDown() override {
        // Puts back the starting choice, and the variable with it, so that later tests in this
        // program do not pick up a real scanner.
        PlatformChooseDevice("none");
        setenv("QV70_DEVICE", "none", 1);
        PlatformSetConfigDir(nullptr);
        PlatformSetDeviceRoots(nullptr, nullptr);
    }
    void Device(const char* name, const char* type) {
        sysfs.Write(std::string(name) + "/device/type", type);
    }
    // Turns a refused index into an empty string, so tests can compare paths and absence alike.
    std::string Path(int index) {
        char path[128];
        return PlatformCandidatePath(index, path, sizeof path) ? path : "";
    }
    TestDir config;
    TestDir sysfs;
};

// Order follows the number, not the text, which would put sg10 before sg2. Other device types and
// sg4, which has no type file, are passed over.
TEST_F(Candidates, ScannersOfTheSystemInNumberOrder) {
    Device("sg0", "0\n");  // disk
    Device("sg10", "6\n"); // scanner
    Device("sg2", "6\n");  // scanner
    Device("sg3", "5\n");  // CD-ROM
    sysfs.Write("sg4/other", "");
    EXPECT_EQ(Path(0), "/dev/sg2");
    EXPECT_EQ(Path(1), "/dev/sg10");
    EXPECT_EQ(Path(2), "");
    EXPECT_EQ(Path(-1), "");
    EXPECT_EQ(Path(8), "");
}

// The setting replaces the candidate of its own index and leaves index 0 to sysfs.
TEST_F(Candidates, SettingNamesTheDevice) {
    Device("sg2", "6\n");
    config.Write("qv70_32.ini", "[devices]\nscanner1=/dev/sg7\n");
    EXPECT_EQ(Path(0), "/dev/sg2");
    EXPECT_EQ(Path(1), "/dev/sg7");
    char small[4];
    // "/dev/sg2" needs 9 bytes with its zero; a buffer of 4 gives failure, not a cut path.
    EXPECT_FALSE(PlatformCandidatePath(0, small, sizeof small));
}

TEST_F(Candidates, NamedDeviceComesFirstAndTheOthersFollow) {
    Device("sg2", "6\n");
    Device("sg5", "6\n");
    PlatformSetFirstCandidate("/dev/sg9");
    EXPECT_EQ(Path(0), "/dev/sg9");
    EXPECT_EQ(Path(1), "/dev/sg2");
    EXPECT_EQ(Path(2), "/dev/sg5");
    PlatformSetFirstCandidate(nullptr);
    EXPECT_EQ(Path(0), "/dev/sg2");
}

TEST_F(Candidates, ChoiceInTheEnvironmentIsTheOnlyCandidate) {
    // Scanners in sysfs, a configured one and a named first candidate: a
    // choice made in the environment hides every one of them.
    Device("sg2", "6\n");
    config.Write("qv70_32.ini", "[Devices]\nScanner1=/dev/sg7\n");
    PlatformSetFirstCandidate("/dev/sg9");
    struct Case {
        const char* value;
        const char* first;
    } cases[] = {{"none", ""}, {"sg4", ""}, {"virtual", ""}, {"/dev/sg4", "/dev/sg4"}};
    for (const Case& c : cases) {
        setenv("QV70_DEVICE", c.value, 1);
        EXPECT_EQ(Path(0), c.first) << c.value;
        for (int i = 1; i < kCandidateCount; ++i)
            EXPECT_EQ(Path(i), "") << c.value << " candidate " << i;
    }
    // The front end's choice comes before the environment's.
    PlatformChooseDevice("/dev/sg6");
    EXPECT_EQ(Path(0), "/dev/sg6");
    // The variable still holds "/dev/sg4" from the last case, so withdrawing the choice falls back
    // to it.
    PlatformChooseDevice(nullptr);
    EXPECT_EQ(Path(0), "/dev/sg4");
    setenv("QV70_DEVICE", "", 1); // empty: as if unset
    EXPECT_EQ(Path(0), "/dev/sg9");
    // The named device takes index 0 and pushes the sysfs scanner from 0 to 1, ahead of the one
    // set for Scanner1.
    EXPECT_EQ(Path(1), "/dev/sg2");
    // TearDown does not clear the first candidate, so a test that sets one must do it itself.
    PlatformSetFirstCandidate(nullptr);
}

TEST_F(Candidates, NoCandidateNoDevice) {
    EXPECT_EQ(PlatformOpenDevice("\\\\.\\Scanner0"), kInvalidDevice);
}

TEST_F(Candidates, NodeThatIsNoScsiDeviceFailsOutright) {
    // /dev/null opens but takes no SCSI command: a pass-through failure,
    // with status and sense untouched.
    config.Write("qv70_32.ini", "[Devices]\nScanner0=/dev/null\n");
    PlatformDevice d = PlatformOpenDevice("\\\\.\\Scanner0");
    if (d == kInvalidDevice) GTEST_SKIP() << "the sg layer refused /dev/null at open";
    ScsiScanCmd cmd{};
    uint8_t srb = 0x77, sense[kSenseLength] = {0x77};
    cmd.CdbLength = 6;
    cmd.pSrbStatus = &srb;
    cmd.pSenseBuffer = sense;
    EXPECT_FALSE(PlatformSendCommand(d, &cmd, nullptr, 0));
    EXPECT_EQ(srb, 0x77);
    EXPECT_EQ(sense[0], 0x77);
    PlatformCloseDevice(d);
}
#endif

} // namespace
