// The core over the null backend: every service still answers, and what the
// system would have given (settings files, devices, windows, the module's
// own address, other processes) is gone, so nothing went past the record.
// The device choice is the core's alone, the same on every system.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "test_dir.h"
#include "test_process.h"

namespace {

class NullBackend : public ::testing::Test {
  protected:
    void SetUp() override { PlatformUseNullBackend(true); }
    void TearDown() override {
        PlatformUseNullBackend(false);
        // Every test program starts with the choice "none".
        PlatformSetFirstCandidate(nullptr);
        PlatformChooseDevice("none");
        SetTestEnv("QV70_DEVICE", "none");
    }
    std::string Path(int index) {
        char path[64];
        return PlatformCandidatePath(index, path, sizeof path) ? path : "";
    }
};

TEST_F(NullBackend, TheSystemIsGoneButEveryServiceAnswers) {
    TestDir config;
    config.Write("qv70_32.ini", "[Control]\nMaxTransferLen=4096\n");
    PlatformSetConfigDir(config.path().c_str());
    EXPECT_EQ(PlatformGetSettingInt("Control", "MaxTransferLen", 7, "qv70_32.ini"), 7);
    PlatformSetConfigDir(nullptr);

    static int anything = 0;
    EXPECT_EQ(PlatformModuleInstance(&anything), nullptr);
    char text[16] = "x";
    EXPECT_EQ(PlatformLoadString(PlatformModuleInstance(&anything), 2118, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_TRUE(PlatformVersionAccepted());
    EXPECT_GT(PlatformTotalPhysicalMemory(), 0u);

    // One process alone.
    PlatformRemoveCounter();
    EXPECT_EQ(PlatformCounterIncrement(), 1);
    EXPECT_EQ(PlatformCounterRead(), 1);
    EXPECT_EQ(PlatformCounterDecrement(), 0);
    EXPECT_EQ(PlatformCounterDecrement(), 0);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(PlatformMessageBox(0, "text", "caption", kBoxIconStop), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(PlatformActiveWindow(), 0);
    PlatformRect rect{};
    EXPECT_FALSE(PlatformGetWindowRect(12345, &rect));

    const uint32_t start = PlatformTickCount();
    PlatformWait(2);
    EXPECT_GE(static_cast<uint32_t>(PlatformTickCount() - start), 2u);
}

TEST_F(NullBackend, MemoryGoesBackToTheBackendThatGaveIt) {
    const uint32_t live = PlatformLiveBlocks();
    PlatformUseNullBackend(false);
    MemHandle system = PlatformAlloc(32, true);
    PlatformUseNullBackend(true);
    MemHandle heap = PlatformAlloc(32, true);
    ASSERT_NE(system, nullptr);
    ASSERT_NE(heap, nullptr);
    for (MemHandle block : {system, heap}) {
        auto* bytes = static_cast<uint8_t*>(PlatformLock(block));
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(bytes[31], 0);
        PlatformUnlock(block);
        PlatformFree(block);
    }
    EXPECT_EQ(PlatformLiveBlocks(), live);
}

TEST_F(NullBackend, ChoiceFirstDeviceAndSystemCandidatesInTurn) {
    PlatformChooseDevice(nullptr);
    SetTestEnv("QV70_DEVICE", nullptr);
    EXPECT_EQ(Path(0), ""); // the null system has none
    PlatformSetFirstCandidate("/dev/sg9");
    EXPECT_EQ(Path(0), "/dev/sg9");
    EXPECT_EQ(Path(1), "");

    // A choice is the only candidate, and only an absolute name is a device.
    const std::string tooLong(100, '/'); // longer than the caller's buffer: not cut
    const struct {
        const char* choice;
        const char* first;
    } cases[] = {
        {"none", ""},
        {"virtual", ""},
        {"sg4", ""},
        {"/dev/sg4", "/dev/sg4"},
        {"\\\\.\\Scanner3", "\\\\.\\Scanner3"},
        {"C:\\scanner", "C:\\scanner"},
        {tooLong.c_str(), ""},
    };
    for (const auto& c : cases) {
        SetTestEnv("QV70_DEVICE", c.choice);
        EXPECT_EQ(Path(0), c.first) << c.choice;
        EXPECT_EQ(Path(1), "") << c.choice;
    }
    // The front end's choice wins over the environment's, until it is undone.
    SetTestEnv("QV70_DEVICE", "C:\\scanner");
    PlatformChooseDevice("/dev/sg6");
    EXPECT_EQ(Path(0), "/dev/sg6");
    PlatformChooseDevice(nullptr);
    EXPECT_EQ(Path(0), "C:\\scanner");

    // Opens of the null system reach no device and count as no system open.
    const uint32_t opens = PlatformSystemOpenCount();
    EXPECT_EQ(PlatformOpenDevice("\\\\.\\Scanner0"), kInvalidDevice);
    EXPECT_EQ(PlatformSystemOpenCount(), opens);
}

} // namespace
