// qv70d over IPv6: sane-airscan scanning through the IPv6 loopback, and a
// wildcard address serving IPv4 and IPv6 clients on one port. Skipped
// where the machine has no IPv6 loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "escl_client.h"
#include "server_process.h"

namespace {

constexpr int kSkip = 77; // airscan_scan: the library is not installed

bool HasIpv6Loopback() {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // The port stays 0, so the system picks a free one and a port in use cannot be mistaken for a
    // missing loopback.
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
    close(fd);
    return bound;
}

class Ipv6 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
        folder = TempFolder();
    }
    void TearDown() override {
        // googletest runs TearDown after a skip in SetUp too; the guards here are for that case,
        // when there is no server, log or folder.
        if (server.pid > 0) {
            EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
        }
        if (!server.logPath.empty()) std::remove(server.logPath.c_str());
        if (!folder.empty()) std::system(("rm -rf " + folder).c_str());
    }
    std::string folder;
    ServerProcess server;
};

TEST_F(Ipv6, AirscanScansOverTheIpv6Loopback) {
    ASSERT_TRUE(StartServer({"-d", "virtual"}, &server, false, "[::1]"))
        << ReadFile(server.logPath);
    // The temporary stream closes at the end of the statement, so the configuration is complete on
    // disk before the client reads it.
    std::ofstream(folder + "/airscan.conf")
        << "[devices]\n\"qv70 test\" = http://[::1]:" << server.port
        << "/eSCL\n[options]\ndiscovery = disable\n";
    int status = RunProgram(
        {AIRSCAN_SCAN_PATH, "e0:qv70 test", "Gray", "100", "Flatbed", folder + "/client"},
        folder + "/client.log", 60, {"SANE_CONFIG_DIR=" + folder});
    std::string clientLog = ReadFile(folder + "/client.log");
    // Comes before the assertion on status, which would count 77 as a failure.
    if (status == kSkip) GTEST_SKIP() << "sane-airscan is not installed: " << clientLog;
    ASSERT_EQ(status, 0) << clientLog << ReadFile(server.logPath);
    ASSERT_EQ(RunProgram({QV70SCAN_PATH, "-d", "virtual", "--format", "pnm", "--mode", "gray",
                          "--resolution", "100", "-o", folder + "/reference.pnm"},
                         folder + "/qv70scan.log", 60),
              0)
        << ReadFile(folder + "/qv70scan.log");
    // The client completes the image to the height it asked for with white rows.
    Pnm client, reference;
    ASSERT_TRUE(ReadPnm(folder + "/client-1.pnm", &client)) << clientLog;
    ASSERT_TRUE(ReadPnm(folder + "/reference.pnm", &reference));
    ASSERT_EQ(client.width, reference.width);
    ASSERT_GE(client.height, reference.height);
    // Equal widths make the rows equally long, so the reference's samples must be the first bytes
    // of the client's; the white rows after them are left out.
    EXPECT_EQ(client.samples.compare(0, reference.samples.size(), reference.samples), 0);
}

// One port for both families: each client scans a page, the Host check
// knows the IPv6 loopback, and another address's name still gets 421.
TEST_F(Ipv6, TheWildcardServesIpv4AndIpv6) {
    ASSERT_TRUE(StartServer({"-d", "virtual"}, &server, false, "[::]")) << ReadFile(server.logPath);
    EXPECT_NE(ReadFile(server.logPath).find("IPv4 and IPv6"), std::string::npos)
        << ReadFile(server.logPath);
    std::string port = std::to_string(server.port);
    struct Case {
        const char* address;
        std::string host;
    };
    // The connection takes the bare ::1, but a Host header needs the brackets to keep the
    // address's colons apart from the port.
    const Case cases[] = {{"127.0.0.1", "127.0.0.1:" + port}, {"::1", "[::1]:" + port}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        httplib::Client client(c.address, server.port);
        httplib::Headers headers{{"Host", c.host}};
        auto job = client.Post("/eSCL/ScanJobs", headers,
                               ScanSettingsXml("Platen", "Grayscale8", 100), "text/xml");
        ASSERT_TRUE(job);
        ASSERT_EQ(job->status, 201) << job->body;
        // Fetching the page also finishes the job, so the next address finds the scanner free.
        auto page = client.Get(JobPathOf(job) + "/NextDocument", headers);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        // A PNG begins with the byte 0x89, followed by the letters PNG.
        EXPECT_EQ(page->body.substr(1, 3), "PNG");
        auto other = client.Get("/eSCL/ScannerStatus", {{"Host", "[2001:db8::1]:" + port}});
        ASSERT_TRUE(other);
        EXPECT_EQ(other->status, 421);
    }
}

} // namespace
