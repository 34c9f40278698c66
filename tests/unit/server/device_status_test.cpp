// Every status the driver may answer with, and what the scan page and eSCL
// report for it: a bad command is no "not ready".
#include "device_status.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver_errors.h"
#include "qv70_32.h"

namespace {

TEST(DeviceStatus, EachStatusReachesThePageAndEsclAsItIs) {
    struct Case {
        int32_t result;
        const char* pageCode;
        int esclStatus;
        const char* words; // in the message both protocols show
    };
    const Case cases[] = {
        {KOR_DEVICE_FAILED, "device-error", 500, "device error"},
        {KOR_DEVICE_NOT_READY, "not-ready", 500, "not ready"},
        {KOR_DEVICE_BAD_COMMAND, "device-error", 500, "device error"},
        {KOR_DEVICE_NONE, "device-error", 500, "no scanner"},
        {KOR_OUT_OF_MEMORY, "out-of-memory", 500, "out of memory"},
        {KOR_MIRROR_OUT_OF_MEMORY, "out-of-memory", 500, "out of memory"},
        {KOR_REFUSED, "device-error", 500, "cannot scan with these settings"},
    };
    for (const Case& c : cases) {
        DeviceFailure failure = ClassifyDriverResult(c.result);
        std::string message = DescribeDriverFailure(c.result, "starting the scan");
        EXPECT_STREQ(failure.pageCode, c.pageCode) << c.result;
        EXPECT_EQ(failure.esclStatus, c.esclStatus) << c.result;
        EXPECT_NE(message.find(c.words), std::string::npos) << c.result << ": " << message;
        if (std::strcmp(c.pageCode, "not-ready") != 0) {
            EXPECT_EQ(message.find("not ready"), std::string::npos) << message;
        }
    }
}

} // namespace
