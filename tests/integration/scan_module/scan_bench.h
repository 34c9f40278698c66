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
#include "export_rig.h"
#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "qv70_virtual.h"
#include "request_blocks.h"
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

// The scan module tests' rig: every read of the clock moves it on a little,
// so that a poll with a time limit ends too.
class Bench : public ScanRig {
  public:
    // preset null: no scanner attached. settings: lines of section Control.
    // sharedCounter: keep the counter the parent chose (cases that open the
    // module in several processes); otherwise the process counts alone.
    explicit Bench(const char* preset = "mk4810-plus", const std::string& settings = "",
                   bool sharedCounter = false)
        : ScanRig({preset, settings, 1, false, sharedCounter, OwnCounterName(TestProcessId()),
                   "qv70-scan-test"}) {}
};

// Opens the module and reads the capabilities, as a front end does first.
inline void OpenModule() {
    OpenModuleForModel();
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
