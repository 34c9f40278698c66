// One process's rig for tests through the scan module's exports: a settings
// folder of its own, the instance counter, the virtual clock and a virtual
// scanner attached as the only device, with what the tests read back from
// the scanner's command log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "qv70_virtual.h"
#include "settings_folder.h"
#include "test_process.h"

struct ScanRigOptions {
    const char* preset;      // null: no scanner attached
    std::string settings;    // lines of section Control
    uint32_t clockStep;      // virtual milliseconds each clock read moves on
    bool captureNotices;     // notices are captured rather than shown
    bool sharedCounter;      // keep the counter the parent chose
    std::string counterName; // the counter the process uses alone
    const char* folderTag;   // names the settings folder
};

class ScanRig {
  public:
    explicit ScanRig(const ScanRigOptions& options)
        : ownCounter_(!options.sharedCounter), settings_(options.folderTag) {
        if (ownCounter_) {
            PlatformSetCounterName(options.counterName.c_str());
            PlatformRemoveCounter(); // one a crashed process of the same id left
        }
        WriteSettings(options.settings);
        PlatformUseVirtualClock(1000, options.clockStep);
        if (options.captureNotices) PlatformCaptureNotices(true);
        VirtualInstallProvider();
        if (options.preset != nullptr) {
            scanner_ = VirtualCreate(options.preset);
            VirtualAttach(0, scanner_);
        }
    }
    ~ScanRig() {
        PlatformFailNthAlloc(0);
        if (ownCounter_) PlatformRemoveCounter();
    }
    ScanRig(const ScanRig&) = delete;
    ScanRig& operator=(const ScanRig&) = delete;

    void WriteSettings(const std::string& lines) { settings_.WriteControl(lines); }
    VirtualScanner* scanner() const { return scanner_; }
    VirtualState State() const {
        VirtualState state{};
        VirtualGetState(scanner_, &state);
        return state;
    }
    size_t Sent(uint8_t opcode) const { return VirtualLogCountOpcode(scanner_, opcode); }
    // The last logged command with opcode, or null.
    const VirtualCommand* Last(uint8_t opcode) const {
        for (size_t i = VirtualLogCount(scanner_); i-- > 0;) {
            const VirtualCommand* c = VirtualLogEntry(scanner_, i);
            if (c->cdb[0] == opcode) return c;
        }
        return nullptr;
    }
    // Whether the scan end stopped the device: a mode page (the abort page)
    // sent after the last SCAN.
    bool AbortedLastScan() const {
        bool aborted = false;
        for (size_t i = 0; i < VirtualLogCount(scanner_); ++i) {
            const uint8_t op = VirtualLogEntry(scanner_, i)->cdb[0];
            if (op == 0x1B) aborted = false;
            if (op == 0x15) aborted = true;
        }
        return aborted;
    }

  private:
    bool ownCounter_;
    SettingsFolder settings_;
    VirtualScanner* scanner_ = nullptr;
};

// Opens the module and reads the capabilities, as a front end does first;
// the model code (0 when either call failed, with the failure recorded).
inline uint16_t OpenModuleForModel() {
    EXPECT_EQ(KOR_SCAN_InitModule(0, 0), 0);
    char name[17] = {};
    DriverCaps caps{};
    caps.productName = name;
    EXPECT_EQ(KOR_SCAN_GetDrvCap(&caps), 0);
    return caps.modelCode;
}
