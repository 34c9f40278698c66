// qv70d against clients that hold connections: trickling requests, many
// connections from a few addresses, a client that half-closes. A real
// client, from a new address or from one of theirs, is still served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "server_process.h"

namespace {

// A connection to the server from a loopback address of its own
// (127.0.0.0/8 gives each test peer an address).
int ConnectFrom(const char* from, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits up to ms for fd to be readable; the bytes received, -1 when none
// came in time, 0 at the end (a reset too).
ssize_t ReceiveWithin(int fd, int ms, char* buffer, size_t size) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, ms) != 1) return -1;
    ssize_t got = recv(fd, buffer, size, 0);
    return got < 0 ? 0 : got;
}

// A client asks for the status from address: whether the answer's status
// line came within a second.
bool ServedFrom(const char* from, int port) {
    int fd = ConnectFrom(from, port);
    if (fd < 0) return false;
    std::string request =
        "GET /eSCL/ScannerStatus HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[16] = {};
    ssize_t got = ReceiveWithin(fd, 1000, buffer, sizeof buffer - 1);
    close(fd);
    return got >= 12 && std::string(buffer).rfind("HTTP/1.1 200", 0) == 0;
}

class ConnectionGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(StartServer({"-d", "virtual"}, &server)) << ReadFile(server.logPath);
    }
    void TearDown() override {
        for (int fd : held)
            close(fd);
        EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
        EXPECT_EQ(ReadFile(server.logPath).find("runtime error"), std::string::npos);
        std::remove(server.logPath.c_str());
    }
    // count connections from address, each having sent the first bytes of
    // a request and no more.
    void Trickle(const char* from, int count) {
        for (int i = 0; i < count; ++i) {
            int fd = ConnectFrom(from, server.port);
            ASSERT_GE(fd, 0) << from;
            send(fd, "GE", 2, MSG_NOSIGNAL);
            held.push_back(fd);
        }
    }
    ServerProcess server;
    std::vector<int> held;
};

TEST_F(ConnectionGuard, OneAddressTricklingItsShareLeavesItsNextClientServed) {
    Trickle("127.0.0.1", 16);
    EXPECT_TRUE(ServedFrom("127.0.0.1", server.port));
    EXPECT_TRUE(ServedFrom("127.0.0.1", server.port));
}

TEST_F(ConnectionGuard, SeventyTricklingFromFiveAddressesLeaveOthersServed) {
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"})
        Trickle(from, 14);
    EXPECT_TRUE(ServedFrom("127.0.0.7", server.port));
    EXPECT_TRUE(ServedFrom("127.0.0.2", server.port));
    EXPECT_TRUE(ServedFrom("127.0.0.1", server.port));
}

// A client that closes its side after its request is answered, and its
// connection then ends: it holds no slot.
TEST_F(ConnectionGuard, HalfClosedClientIsLetGoOnceAnswered) {
    int fd = ConnectFrom("127.0.0.1", server.port);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    std::string request = "GET /eSCL/ScannerStatus HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    ssize_t got;
    // Well before the request deadline, which would end it too.
    while ((got = ReceiveWithin(fd, 5000, buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<size_t>(got));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_EQ(got, 0) << "the connection stayed open";
}

// A request that never ends, however often a byte of it comes, is cut.
TEST_F(ConnectionGuard, TrickledRequestIsCutAtItsDeadline) {
    int fd = ConnectFrom("127.0.0.1", server.port);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    std::string start = "GET /eSCL/ScannerStatus HTTP/1.1\r\nX-Slow: ";
    send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    ssize_t got = -1;
    char buffer[256];
    for (int i = 0; i < 150 && got < 0; ++i) // 30 s at most
        got =
            send(fd, "a", 1, MSG_NOSIGNAL) == 1 ? ReceiveWithin(fd, 200, buffer, sizeof buffer) : 0;
    EXPECT_LE(got, 0) << "the request was answered, not cut";
    EXPECT_NE(got, -1) << "the request was never cut";
    EXPECT_TRUE(ServedFrom("127.0.0.1", server.port));
}

} // namespace
