// What the integration tests of the scan module stand on: a fresh process
// per case (the scan state, the command module's state and its load-time
// device search live from load), a settings folder of its own, the virtual
// clock, and the virtual scanner attached as the only device.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"
#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "qv70_virtual.h"
#include "request_blocks.h"
#include "settings_folder.h"
#include "test_process.h"

// The instance counter a process uses when it counts alone.
inline std::string OwnCounterName(int pid) {
    return "/qv70-scan-test-" + std::to_string(pid);
}

// Runs body in a child process; the case fails when the child has a
// failure, crashes or hangs.
template <class Body> void RunInChild(Body body) {
    const ChildProcessId pid = RunChildProcess(body, 60);
#if !defined(_WIN32) // a named mapping on Windows goes with its last process
    if (pid > 0) {   // left behind when the child crashed
        PlatformSetCounterName(OwnCounterName(pid).c_str());
        PlatformRemoveCounter();
        PlatformSetCounterName(OwnCounterName(TestProcessId()).c_str());
    }
#else
    (void)pid;
#endif
}

// Settings folder, virtual clock and virtual scanner of one process.
class Bench {
  public:
    // preset null: no scanner attached. settings: lines of section Control.
    // sharedCounter: keep the counter the parent chose (cases that open the
    // module in several processes); otherwise the process counts alone.
    explicit Bench(const char* preset = "mk4810-plus", const std::string& settings = "",
                   bool sharedCounter = false)
        : ownCounter_(!sharedCounter) {
        if (ownCounter_) {
            PlatformSetCounterName(OwnCounterName(TestProcessId()).c_str());
            PlatformRemoveCounter();
        }
        WriteSettings(settings);
        // Every read of the clock moves it on a little, so that a poll
        // with a time limit ends too.
        PlatformUseVirtualClock(1000, 1);
        VirtualInstallProvider();
        if (preset != nullptr) {
            scanner_ = VirtualCreate(preset);
            VirtualAttach(0, scanner_);
        }
    }
    ~Bench() {
        PlatformFailNthAlloc(0);
        if (ownCounter_) PlatformRemoveCounter();
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    void WriteSettings(const std::string& lines) { settings_.WriteControl(lines); }
    VirtualScanner* scanner() const { return scanner_; }
    size_t Sent(uint8_t opcode) const { return VirtualLogCountOpcode(scanner_, opcode); }
    // The last logged command with opcode, or null.
    const VirtualCommand* Last(uint8_t opcode) const {
        for (size_t i = VirtualLogCount(scanner_); i-- > 0;) {
            const VirtualCommand* c = VirtualLogEntry(scanner_, i);
            if (c->cdb[0] == opcode) return c;
        }
        return nullptr;
    }
    VirtualState State() const {
        VirtualState state{};
        VirtualGetState(scanner_, &state);
        return state;
    }

  private:
    bool ownCounter_;
    SettingsFolder settings_{"qv70-scan-test"};
    VirtualScanner* scanner_ = nullptr;
};

// Opens the module and reads the capabilities, as a front end does first.
inline void OpenModule() {
    ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
    char name[17] = {};
    DriverCaps caps{};
    caps.productName = name;
    ASSERT_EQ(KOR_SCAN_GetDrvCap(&caps), 0);
}

inline ScanParam Param(int32_t mode, int32_t x, int32_t y, int32_t right, int32_t bottom) {
    ScanParam p{};
    p.scanMode = mode;
    p.grayChannel = 2;
    p.xResolution = x;
    p.yResolution = y;
    p.right = right;
    p.bottom = bottom;
    return p;
}
