// One identity per scanner: the UUID and serial number qv70d advertises
// stay the same across restarts and differ between two scanners on one
// machine and between two machines (two state directories).
#include <gtest/gtest.h>

#include "escl_client.h"
#include "server_process.h"

namespace {

struct Identity {
    std::string uuid, serial;
};

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    size_t at = text.find(open);
    if (at == std::string::npos) return "";
    at += open.size();
    return text.substr(at, text.find(close, at) - at);
}

// The identity a server with these arguments and this state directory
// ("" = none, the machine id) advertises.
Identity Advertised(const std::vector<std::string>& args, const std::string& stateDirectory) {
    ServerProcess server;
    std::vector<std::string> environment;
    if (!stateDirectory.empty()) environment.push_back("STATE_DIRECTORY=" + stateDirectory);
    Identity identity;
    EXPECT_TRUE(StartServer(args, &server, false, "127.0.0.1", environment))
        << ReadFile(server.logPath);
    if (server.port > 0) {
        httplib::Client client("127.0.0.1", server.port);
        auto caps = client.Get("/eSCL/ScannerCapabilities");
        EXPECT_TRUE(caps);
        if (caps) {
            identity.uuid = Between(caps->body, "<scan:UUID>", "</scan:UUID>");
            identity.serial = Between(caps->body, "<pwg:SerialNumber>", "</pwg:SerialNumber>");
        }
    }
    EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
    std::remove(server.logPath.c_str());
    EXPECT_EQ(identity.uuid.size(), 36u);
    EXPECT_FALSE(identity.serial.empty());
    return identity;
}

TEST(Identity, OnePerScannerAndMachineTheSameAtEveryStart) {
    std::string machineA = TempFolder(), machineB = TempFolder();
    ASSERT_TRUE(machineA != "/tmp" && machineB != "/tmp") << "no folder for the state";
    const std::vector<std::string> qx77p{"-d", "virtual"};
    const std::vector<std::string> rv95{"-d", "virtual", "--virtual-model", "rv95"};
    Identity first = Advertised(qx77p, machineA);
    // The key was kept: a restart advertises the same.
    Identity again = Advertised(qx77p, machineA);
    EXPECT_EQ(again.uuid, first.uuid);
    EXPECT_EQ(again.serial, first.serial);
    // Another scanner on the same machine, and the same scanner elsewhere.
    Identity otherScanner = Advertised(rv95, machineA);
    Identity otherMachine = Advertised(qx77p, machineB);
    EXPECT_NE(otherScanner.uuid, first.uuid);
    EXPECT_NE(otherScanner.serial, first.serial);
    EXPECT_NE(otherMachine.uuid, first.uuid);
    EXPECT_NE(otherMachine.serial, first.serial);
    // The name given is no part of it, and --uuid wins.
    EXPECT_EQ(Advertised({"-d", "virtual", "--name", "Office"}, machineA).uuid, first.uuid);
    EXPECT_EQ(
        Advertised({"-d", "virtual", "--uuid", "12345678-1234-5678-9abc-def012345678"}, machineA)
            .uuid,
        "12345678-1234-5678-9abc-def012345678");
    // Without a state directory the machine id serves, as stably.
    if (!ReadFile("/etc/machine-id").empty()) {
        Identity machine = Advertised(qx77p, "");
        EXPECT_EQ(Advertised(qx77p, "").uuid, machine.uuid);
        EXPECT_NE(machine.uuid, first.uuid);
    }
    // A state directory that cannot hold the key: a warning, then the machine id.
    ServerProcess server;
    ASSERT_TRUE(
        StartServer(qx77p, &server, false, "127.0.0.1", {"STATE_DIRECTORY=/proc/no-such-dir"}))
        << ReadFile(server.logPath);
    EXPECT_EQ(StopServer(&server), 0);
    EXPECT_NE(ReadFile(server.logPath).find("no key could be kept"), std::string::npos);
    std::remove(server.logPath.c_str());
    std::system(("rm -rf " + machineA + " " + machineB).c_str());
}

} // namespace
