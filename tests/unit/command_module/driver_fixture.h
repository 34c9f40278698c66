// Common frame of the command-module tests: fresh CommandState, a scripted
// device in place of the system backend, and the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include "command_state.h"
#include "discovery.h"
#include "packed_value.h"
#include "qv70_platform_testing.h"
#include "qv70drv.h"
#include "scripted_device.h"

class DriverTest : public testing::Test {
  protected:
    void SetUp() override {
        ResetCommandState();
        PlatformUseVirtualClock(100000, 0);
    }
    void TearDown() override {
        Close_scanner();
        ResetCommandState();
        PlatformUseRealClock();
    }

    // A supported scanner under digit 0, found and identified; the log is
    // cleared so each test sees only its own commands.
    void Identify(const std::string& product = "RV95", const std::string& vendor = "KORVA") {
        device.Attach(0, vendor, product);
        ASSERT_EQ(InitASPI(), 1);
        device.log.clear();
        device.opens.clear();
    }

    ScriptedDevice device;
};

using Bytes = std::vector<uint8_t>;
