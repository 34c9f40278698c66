// The device choice of the test programs holds from the first search on: the
// command module searched when it was loaded, before main, and no open of
// that search or a later one reached a device of the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "qv70drv.h"

namespace {

TEST(NoSystemDevices, NoSearchOfATestProgramOpensADeviceOfTheMachine) {
    EXPECT_EQ(PlatformSystemOpenCount(), 0u) << "the load-time search opened a system device";
    char path[256];
    for (int index = 0; index < kCandidateCount; ++index)
        EXPECT_FALSE(PlatformCandidatePath(index, path, sizeof path)) << index;
    EXPECT_EQ(InitASPI(), 0);
    EXPECT_EQ(PlatformSystemOpenCount(), 0u);
    // Programs the test starts get the choice too.
    const char* inherited = std::getenv("QV70_DEVICE");
    ASSERT_NE(inherited, nullptr);
    EXPECT_EQ(std::string(inherited), "none");
}

} // namespace
