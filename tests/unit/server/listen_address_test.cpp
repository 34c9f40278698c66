// qv70d's --listen: an IPv4 address, a name of the loopback or a bracketed
// IPv6 address (a link-local one with its interface), and a port; and the
// address as the server's URLs show it.
#include "listen_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ListenAddress, AnAddressOfEitherFamilyOrALoopbackNameAndAPort) {
    struct Case {
        const char* text;
        const char* url; // UrlHost of the result; null = refused
        int port;
        bool wildcard;
    } cases[] = {
        {"127.0.0.1:8090", "127.0.0.1", 8090, false},
        {"0.0.0.0:0", "0.0.0.0", 0, true},
        {"localhost:8091", "127.0.0.1", 8091, false},
        {"[::]:8090", "[::]", 8090, true},
        {"[::1]:8090", "[::1]", 8090, false},
        {"[0:0:0:0:0:0:0:1]:0", "[::1]", 0, false},
        {"[2001:DB8::5]:65535", "[2001:db8::5]", 65535, false},
        {"[fe80::1%lo]:8090", "[fe80::1%25lo]", 8090, false},
        {"[fe80::1%1]:8090", "[fe80::1%25lo]", 8090, false}, // lo by its index
        // A link-local address needs its interface, and only it takes one.
        {"[fe80::1]:8090", nullptr, 0, false},
        {"[fe80::1%no-such-if0]:8090", nullptr, 0, false},
        {"[fe80::1%]:8090", nullptr, 0, false},
        {"[::1%lo]:8090", nullptr, 0, false},
        {"::1:8090", nullptr, 0, false}, // without brackets the port is not told apart
        {"[::1]", nullptr, 0, false},
        {"[::1]:", nullptr, 0, false},
        {"[::1:8090", nullptr, 0, false},
        {"[]:8090", nullptr, 0, false},
        {"[127.0.0.1]:8090", nullptr, 0, false},
        {"[::1]:65536", nullptr, 0, false},
        {"localhost", nullptr, 0, false},
        {"localhost:", nullptr, 0, false},
        {"localhost:65536", nullptr, 0, false},
        {":8090", nullptr, 0, false},
        {"scanner.invalid:8090", nullptr, 0, false},
        {"127.0.0.1:80x", nullptr, 0, false},
    };
    for (const Case& c : cases) {
        sockaddr_storage address{};
        EXPECT_EQ(ParseListenAddress(c.text, &address), c.url != nullptr) << c.text;
        if (!c.url) continue;
        EXPECT_EQ(UrlHost(address), c.url) << c.text;
        EXPECT_EQ(ListenPort(address), c.port) << c.text;
        EXPECT_EQ(IsWildcardAddress(address), c.wildcard) << c.text;
    }
}

} // namespace
