// The Host headers qv70d answers: the loopback's, this machine's and the
// operator's names, the address a request reached.
#include "http/host_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(HostCheck, LoopbackNamesWithOrWithoutThePortAlways) {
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
        {"[::1]:0", true},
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
        EXPECT_EQ(HostAllowed(HostAllowList{}, c.host, ""), c.loopback) << '"' << c.host << '"';
}

TEST(HostCheck, TheMachinesNamesAndAddressesAndTheAddressReached) {
    const HostAllowList list{{"scanhost", "scanhost.local", "scan.example.org"},
                             {"192.168.1.20", "fe80::1"}};
    struct Case {
        const char* host;
        const char* local;
        bool allowed;
    };
    const Case cases[] = {
        {"scanhost", "", true},
        {"ScanHost.Local:8090", "", true},
        {"scanhost.local.:8090", "", true},
        {"scan.example.org", "", true},
        {"192.168.1.20:8090", "", true},
        {"[fe80::1]:8090", "", true},
        {"[FE80:0::1]", "", true},
        // A link-local address with its interface, as clients and URLs write it.
        {"[fe80::1%eth0]:8090", "", true},
        {"[fe80::1%25eth0]:8090", "", true},
        {"[fe80::1%25veth-a.1]", "", true},
        {"[fe80::2%eth0]:8090", "fe80::2", true}, // the address the request reached
        {"[2001:db8::7]:8090", "2001:db8::7", true},
        {"[fe80::1%]:8090", "", false},
        {"[fe80::1%eth0/x]:8090", "", false},
        {"[fe80::1%eth0]x", "", false},
        {"[fe80::1%averylonginterfacename]", "", false},
        {"[2001:db8::7%eth0]:8090", "2001:db8::7", false}, // only link-local takes one
        {"[::1%lo]", "", false},
        {"[fe80::3%eth0]:8090", "fe80::2", false},
        {"10.1.2.3:8090", "10.1.2.3", true}, // an address got since the start
        // A rebinding page's own name, and names built on the allowed ones.
        {"evil.example:8090", "192.168.1.20", false},
        {"scanhost.evil.example", "", false},
        {"evil-scanhost.local", "", false},
        {"scanhost.local:80x", "", false},
        {"10.1.2.3:8090", "192.168.1.20", false},
        {"[fe80::2]", "", false},
        {"192.168.1.20.evil.example", "", false},
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HostAllowed(list, c.host, c.local), c.allowed) << '"' << c.host << '"';
    // The machine's own list holds its interfaces (the loopback too) and the names given.
    HostAllowList machine = MachineHostAllowList({"Scanner.Example.", "[::1]"});
    EXPECT_NE(std::find(machine.addresses.begin(), machine.addresses.end(), "127.0.0.1"),
              machine.addresses.end());
    EXPECT_TRUE(HostAllowed(machine, "scanner.example:8090", ""));
}

// Clients leave a link-local address's interface out of Host: a URL made
// of it reaches nothing, so those hosts are told apart.
TEST(HostCheck, LinkLocalHostsAreToldApart) {
    const std::pair<const char*, bool> cases[] = {
        {"[fe80::5]:8090", true},
        {"[FE80::5]", true},
        {"[fe80::5%25eth0]:80", true},
        {"[febf::1]", true},
        {"[fec0::1]", false},
        {"[::1]:8090", false},
        {"[2001:db8::1]", false},
        {"192.168.1.2:80", false},
        {"fe80.example", false},
        {"[fe80::5", false},
        {"", false},
    };
    for (const auto& [host, linkLocal] : cases)
        EXPECT_EQ(IsLinkLocalHost(host), linkLocal) << host;
}

TEST(HostCheck, HostNamesTheOperatorMayGive) {
    for (const char* good :
         {"scanner", "scan-1.example.org", "scanner.local.", "192.168.1.20", "[fe80::1]"})
        EXPECT_TRUE(ValidHostName(good)) << good;
    for (const char* bad : {"", ".", "-scanner", "scan..example", "scan ner", "scanner:8090",
                            "[fe80::1", "[nothing]", "*.example"})
        EXPECT_FALSE(ValidHostName(bad)) << bad;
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
