// The Windows backend: settings in the Windows directory, the shared-section
// counter seen by a second process, movable global memory and its failure,
// the module's string resources by language, and the wait dialog placed on
// a real window (message-only: wine needs no display for it).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"

namespace {

std::string WindowsDirectoryFile(const char* name) {
    char dir[MAX_PATH] = {};
    GetWindowsDirectoryA(dir, sizeof dir);
    return std::string(dir) + "\\" + name;
}

TEST(Win32Settings, BareNameIsReadFromTheWindowsDirectory) {
    // A section of this process's own, so parallel programs never meet.
    const std::string section = "Win32Test" + std::to_string(GetCurrentProcessId());
    const std::string file = WindowsDirectoryFile("qv70_32.ini");
    ASSERT_TRUE(
        WritePrivateProfileStringA(section.c_str(), "MaxTransferLen", "4096", file.c_str()));
    EXPECT_EQ(PlatformGetSettingInt(section.c_str(), "MaxTransferLen", 7, "qv70_32.ini"), 4096);
    EXPECT_EQ(PlatformGetSettingInt(section.c_str(), "maxtransferlen", 7, "qv70_32.ini"), 4096);
    EXPECT_EQ(PlatformGetSettingInt(section.c_str(), "Missing", 7, "qv70_32.ini"), 7);
    // Only a bare name: no path reaches the profile reader.
    EXPECT_EQ(PlatformGetSettingInt(section.c_str(), "MaxTransferLen", 7, file.c_str()), 7);
    EXPECT_EQ(PlatformGetSettingInt(section.c_str(), "MaxTransferLen", 7, "..\\qv70_32.ini"), 7);
    WritePrivateProfileStringA(section.c_str(), nullptr, nullptr, file.c_str());
}

// counter_child.exe, beside this program, with its arguments.
std::string ChildCommand(const std::string& arguments) {
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    std::string path = program;
    path = path.substr(0, path.find_last_of('\\') + 1) + "counter_child.exe";
    return "\"" + path + "\"" + (arguments.empty() ? "" : " " + arguments);
}

bool StartChild(const std::string& arguments, PROCESS_INFORMATION* process) {
    std::string command = ChildCommand(arguments);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    *process = PROCESS_INFORMATION{};
    return CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, process) != 0;
}

void EndChild(PROCESS_INFORMATION* process, bool kill) {
    if (kill) TerminateProcess(process->hProcess, 9);
    WaitForSingleObject(process->hProcess, 60000);
    CloseHandle(process->hProcess);
    CloseHandle(process->hThread);
}

// The second process adds one to the shared section and reports what it
// reads through its exit code.
int CountInChild() {
    PROCESS_INFORMATION process{};
    if (!StartChild("", &process)) return -1;
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    EndChild(&process, false);
    return static_cast<int>(code);
}

TEST(Win32Counter, SharedSectionIsSeenByASecondProcess) {
    const int32_t before = PlatformCounterIncrement();
    ASSERT_GE(before, 1);
    // The child sees this process's open; its own, never taken back, goes
    // with it when it ends. Only this test changes the section's count.
    EXPECT_EQ(CountInChild(), before + 1);
    EXPECT_EQ(PlatformCounterRead(), before);
    PlatformCounterDecrement();
}

// Holders of a private counter: children that open it n times each and
// then hold on, alive, until they are ended.
class Win32CounterHolders : public ::testing::Test {
  protected:
    void SetUp() override {
        name = "qv70-win32-holders-" + std::to_string(GetCurrentProcessId());
        PlatformSetCounterName(name.c_str());
    }
    void TearDown() override {
        for (PROCESS_INFORMATION& process : holders)
            EndChild(&process, true);
        PlatformRemoveCounter();
        PlatformSetCounterName(nullptr);
    }
    // True once the new holder has made its opens.
    bool StartHolder(int opens) {
        const std::string ready = name + "-ready-" + std::to_string(holders.size());
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, ready.c_str());
        if (event == nullptr) return false;
        PROCESS_INFORMATION process{};
        bool started =
            StartChild("hold " + name + " " + ready + " " + std::to_string(opens), &process);
        if (started) holders.push_back(process);
        HANDLE waits[] = {event, process.hProcess};
        bool held = started && WaitForMultipleObjects(2, waits, FALSE, 60000) == WAIT_OBJECT_0;
        CloseHandle(event);
        return held;
    }
    void Kill(size_t holder) {
        EndChild(&holders[holder], true);
        holders.erase(holders.begin() + static_cast<std::ptrdiff_t>(holder));
    }
    std::string name;
    std::vector<PROCESS_INFORMATION> holders;
};

TEST_F(Win32CounterHolders, KilledHoldersNoLongerCount) {
    EXPECT_EQ(PlatformCounterIncrement(), 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(StartHolder(2)) << i;
    EXPECT_EQ(PlatformCounterRead(), 7);

    // Ended without a close: their opens go with them, and a later process
    // reuses a slot from a count of 0.
    Kill(2);
    Kill(0);
    EXPECT_EQ(PlatformCounterRead(), 3);
    ASSERT_TRUE(StartHolder(1));
    ASSERT_TRUE(StartHolder(1));
    EXPECT_EQ(PlatformCounterRead(), 5);

    // Closes past this process's own opens take one off a live holder's share.
    EXPECT_EQ(PlatformCounterDecrement(), 4);
    EXPECT_EQ(PlatformCounterDecrement(), 3);
    while (!holders.empty())
        Kill(0);
    EXPECT_EQ(PlatformCounterRead(), 0);
    EXPECT_EQ(PlatformCounterDecrement(), 0);
    EXPECT_EQ(PlatformCounterIncrement(), 1);
}

TEST(Win32Memory, MovableBlocksAndTheFailurePath) {
    const uint32_t live = PlatformLiveBlocks();
    MemHandle block = PlatformAlloc(64, true);
    ASSERT_NE(block, nullptr);
    auto* bytes = static_cast<uint8_t*>(PlatformLock(block));
    ASSERT_NE(bytes, nullptr);
    EXPECT_NE(static_cast<void*>(bytes), static_cast<void*>(block));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    PlatformUnlock(block);
    PlatformFree(block);
    EXPECT_EQ(PlatformLiveBlocks(), live);

    // More than a 32-bit process can have: GlobalAlloc refuses, nothing is
    // counted.
    EXPECT_EQ(PlatformAlloc(size_t{0xFFF00000u}, false), nullptr);
    EXPECT_EQ(PlatformLiveBlocks(), live);
    EXPECT_GT(PlatformTotalPhysicalMemory(), 0u);
}

TEST(Win32Resources, StringsByResourceLanguage) {
    HMODULE module = GetModuleHandleA("QV70_32.dll");
    ASSERT_NE(module, nullptr);
    struct Case {
        LANGID language;
        const char* text2118; // "" = none in that language
    };
    const Case cases[] = {
        {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), "Bitte warten........"},
        {MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH), "Attendez, S.V.P........"},
    };
    char text[64];
    for (const Case& c : cases) {
        SetThreadUILanguage(c.language);
        SetThreadLocale(MAKELCID(c.language, SORT_DEFAULT));
        ASSERT_GT(PlatformLoadString(module, 2118, text, sizeof text), 0) << c.language;
        EXPECT_STREQ(text, c.text2118);
    }
    SetThreadUILanguage(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    SetThreadLocale(MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT));
    ASSERT_GT(PlatformLoadString(module, 1455, text, sizeof text), 0);
    EXPECT_STREQ(text, "DIRUVIV32");
    ASSERT_GT(PlatformLoadString(module, 2108, text, sizeof text), 0);
    EXPECT_STREQ(text, "Unable to Set Gamma Pattern");
    EXPECT_EQ(PlatformLoadString(module, 2117, text, sizeof text), 0);
}

TEST(Win32WaitDialog, PlacedOnARealHiddenWindow) {
    HWND window = CreateWindowExA(0, "STATIC", "wait", WS_POPUP, 5, 7, 400, 300, HWND_MESSAGE,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_EQ(WaitProc(reinterpret_cast<intptr_t>(window), 0x0110, 0, 0), 1);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(window, &r));
    EXPECT_EQ(r.left, (width - 400) / 2);
    EXPECT_EQ(r.top, (height - 300) / 3);
    EXPECT_EQ(r.right - r.left, 400);
    EXPECT_EQ(r.bottom - r.top, 300);
    DestroyWindow(window);
}

} // namespace
