// Every run counts module opens in a shared counter of its own.
#include <gtest/gtest.h>

#include <string>

#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "test_process.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string name = "/qv70-scan-test-" + std::to_string(TestProcessId());
    PlatformSetCounterName(name.c_str());
    const int result = RUN_ALL_TESTS();
    PlatformRemoveCounter();
    return result;
}
