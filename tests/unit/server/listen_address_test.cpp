// qv70d's --listen: an IPv4 address, or a name of the loopback, and a port.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "server_options.h"

namespace {

TEST(ListenAddress, AnAddressOrALoopbackNameAndAPort) {
    struct Case {
        const char* text;
        const char* address; // null = refused
        int port;
    } cases[] = {
        {"127.0.0.1:8090", "127.0.0.1", 8090},
        {"0.0.0.0:0", "0.0.0.0", 0},
        {"localhost:8091", "127.0.0.1", 8091},
        {"localhost", nullptr, 0},
        {"localhost:", nullptr, 0},
        {"localhost:65536", nullptr, 0},
        {":8090", nullptr, 0},
        {"scanner.invalid:8090", nullptr, 0},
        {"127.0.0.1:80x", nullptr, 0},
    };
    for (const Case& c : cases) {
        sockaddr_in address{};
        EXPECT_EQ(ParseListenAddress(c.text, &address), c.address != nullptr) << c.text;
        if (!c.address) continue;
        char shown[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address.sin_addr, shown, sizeof shown);
        EXPECT_STREQ(shown, c.address) << c.text;
        EXPECT_EQ(ntohs(address.sin_port), c.port) << c.text;
    }
}

} // namespace
