// The Host headers a loopback server answers, and when it asks for them.
#include "http/host_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

TEST(HostCheck, LoopbackNamesWithOrWithoutThePort) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.0.0.1:8090", true},
        {"localhost", true},
        {"LocalHost:8090", true},
        {"[::1]", true},
        {"[::1]:8090", true},
        {"[0:0:0:0:0:0:0:1]:8090", true},
        {"127.0.0.2:8090", true},
        {"[::ffff:127.0.0.1]", true},
        // A rebound name, and names and numbers that only look like the loopback.
        {"evil.example:8090", false},
        {"localhost.evil.example", false},
        {"127.0.0.1.evil.example", false},
        {"127.1", false},
        {"0x7f.0.0.1", false},
        {"localhost:", false},
        {"localhost:80:80", false},
        {"127.0.0.1:8090x", false},
        {"[::1]x", false},
        {"[::1", false},
        {"[::2]", false},
        {"[::ffff:10.0.0.1]", false},
        {"10.0.0.1", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << '"' << c.host << '"';
}

TEST(HostCheck, OnlyALoopbackServerThatATokenDoesNotGuardChecks) {
    in_addr loopback{}, other{}, any{};
    inet_pton(AF_INET, "127.0.0.1", &loopback);
    inet_pton(AF_INET, "192.168.1.20", &other);
    inet_pton(AF_INET, "0.0.0.0", &any);
    EXPECT_EQ(HostRuleFor(loopback, false, false), kLoopbackHosts);
    EXPECT_EQ(HostRuleFor(loopback, false, true), kLoopbackHosts);
    EXPECT_EQ(HostRuleFor(loopback, true, false), kAnyHost);
    EXPECT_EQ(HostRuleFor(loopback, true, true), kLoopbackHostsForEscl);
    EXPECT_EQ(HostRuleFor(other, false, false), kAnyHost);
    EXPECT_EQ(HostRuleFor(any, false, false), kAnyHost);
}

TEST(HostCheck, XmlMediaTypesWithTheirParameters) {
    struct Case {
        const char* type;
        bool form;
    };
    const Case cases[] = {
        {"text/xml", true},
        {"Text/XML; charset=utf-8", true},
        {" application/xml ", true},
        {"application/pwg-scan+xml", true},
        {"text/plain", false},
        {"application/x-www-form-urlencoded", false},
        {"multipart/form-data; boundary=x", false},
        {"application/json", false},
        {"", false},
        {"text/xmlx", false},
        {"+xml", false},
        {"application/+xml", false},
        {"text/x ml+xml", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsXmlMediaType(c.type), c.form) << c.type;
}

} // namespace
