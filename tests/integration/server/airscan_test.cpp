// Scans through sane-airscan, an eSCL client library no one here wrote,
// and compares every image with what qv70scan scans with the same settings.
#include <gtest/gtest.h>

#include "escl_client.h"
#include "server_process.h"

namespace {

constexpr int kSkip = 77; // airscan_scan: the library is not installed

class Airscan : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = TempFolder();
        ASSERT_TRUE(StartServer({"-d", "virtual", "--virtual-pages", "3"}, &server))
            << ReadFile(server.logPath);
        std::ofstream conf(folder + "/airscan.conf");
        conf << "[devices]\n\"qv70 test\" = http://127.0.0.1:" << server.port
             << "/eSCL\n[options]\ndiscovery = disable\n";
    }
    void TearDown() override {
        EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
        std::remove(server.logPath.c_str());
        std::system(("rm -rf " + folder).c_str());
    }
    // Runs the client; its exit status.
    // area: "" for the whole bed, else "L,T,R,B" in millimetres.
    int Scan(const std::string& mode, int dpi, const std::string& source, int seconds = 60,
             const std::string& area = "") {
        std::vector<std::string> args{AIRSCAN_SCAN_PATH,   "e0:qv70 test", mode,
                                      std::to_string(dpi), source,         folder + "/client"};
        if (!area.empty()) {
            args.push_back("--area");
            args.push_back(area);
        }
        int status =
            RunProgram(args, folder + "/client.log", seconds, {"SANE_CONFIG_DIR=" + folder});
        clientLog = ReadFile(folder + "/client.log");
        return status;
    }
    // qv70scan's image with the same settings, as PNM.
    void Reference(const std::vector<std::string>& settings) {
        std::vector<std::string> args{QV70SCAN_PATH, "-d", "virtual", "--format", "pnm"};
        args.insert(args.end(), settings.begin(), settings.end());
        ASSERT_EQ(RunProgram(args, folder + "/qv70scan.log", 60), 0)
            << ReadFile(folder + "/qv70scan.log");
    }
    std::string folder;
    std::string clientLog;
    ServerProcess server;
};

// The client's image holds the reference's rows. The client completes an
// image to the height of the area it asked for: a colour scan reaching the
// bed's end is a few rows shorter (the colour rows lie apart on the
// sensor), and the client adds those as white rows.
void ExpectSameImage(const std::string& clientPath, const std::string& referencePath) {
    Pnm client, reference;
    ASSERT_TRUE(ReadPnm(clientPath, &client)) << clientPath;
    ASSERT_TRUE(ReadPnm(referencePath, &reference)) << referencePath;
    ASSERT_EQ(client.type, reference.type);
    ASSERT_EQ(client.width, reference.width);
    ASSERT_GE(client.height, reference.height);
    ASSERT_LE(client.height - reference.height, 8);
    EXPECT_TRUE(client.samples.compare(0, reference.samples.size(), reference.samples) == 0)
        << clientPath << " differs from qv70scan's image";
    EXPECT_EQ(client.samples.find_first_not_of('\xff', reference.samples.size()), std::string::npos)
        << "the rows past qv70scan's image are not white";
}

TEST_F(Airscan, PlatenGrayAndColourAtTwoResolutions) {
    struct Case {
        const char* clientMode;
        const char* mode;
        int dpi;
    };
    const Case cases[] = {{"Gray", "gray", 100},
                          {"Gray", "gray", 200},
                          {"Color", "color", 100},
                          {"Color", "color", 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clientMode) + " " + std::to_string(c.dpi));
        int status = Scan(c.clientMode, c.dpi, "Flatbed");
        if (status == kSkip) GTEST_SKIP() << "sane-airscan is not installed: " << clientLog;
        ASSERT_EQ(status, 0) << clientLog << ReadFile(server.logPath);
        EXPECT_NE(clientLog.find("device e0:qv70 test (eSCL"), std::string::npos) << clientLog;
        Reference({"--mode", c.mode, "--resolution", std::to_string(c.dpi), "-o",
                   folder + "/reference.pnm"});
        ExpectSameImage(folder + "/client-1.pnm", folder + "/reference.pnm");
    }
}

TEST_F(Airscan, PaperSizesAreClippedAndPageResolutionsExact) {
    // The bed is 8.26 x 11.7 in: A4 and Letter are wider, and come back
    // clipped to its width (1239 pixels at 150 dpi) at their own length.
    // 150 dpi is no resolution of the model's: it is resampled, not
    // rounded to 200.
    struct Case {
        const char* what;
        const char* area; // mm
        int width, height;
    };
    const Case cases[] = {
        {"A4", "0,0,210,297", 1239, 1754},
        {"Letter", "0,0,215.9,279.4", 1239, 1650},
        {"two inches", "0,0,50.8,50.8", 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int status = Scan("Gray", 150, "Flatbed", 60, c.area);
        if (status == kSkip) GTEST_SKIP() << "sane-airscan is not installed: " << clientLog;
        ASSERT_EQ(status, 0) << clientLog << ReadFile(server.logPath);
        Pnm image;
        ASSERT_TRUE(ReadPnm(folder + "/client-1.pnm", &image));
        EXPECT_EQ(image.width, c.width);
        // The client's millimetres become its own 1/300 in: a row either way.
        EXPECT_NEAR(image.height, c.height, 1);
        EXPECT_NE(ReadFile(server.logPath).find("150 x 150 dpi"), std::string::npos);
    }
}

TEST_F(Airscan, FeederBatchOfThreePages) {
    int status = Scan("Gray", 100, "ADF");
    if (status == kSkip) GTEST_SKIP() << "sane-airscan is not installed: " << clientLog;
    ASSERT_EQ(status, 0) << clientLog << ReadFile(server.logPath);
    Reference({"--virtual-pages", "3", "--mode", "gray", "--resolution", "100",
               "--batch=" + folder + "/reference-%d.pnm"});
    for (int page = 1; page <= 3; ++page)
        ExpectSameImage(folder + "/client-" + std::to_string(page) + ".pnm",
                        folder + "/reference-" + std::to_string(page) + ".pnm");
    EXPECT_FALSE(std::ifstream(folder + "/client-4.pnm").good());
    // The feeder is empty now: the client reports no documents.
    EXPECT_EQ(Scan("Gray", 100, "ADF"), 3) << clientLog;
}

TEST_F(Airscan, BusyScannerIsReportedBusy) {
    httplib::Client other("127.0.0.1", server.port);
    auto held =
        other.Post("/eSCL/ScanJobs", ScanSettingsXml("Platen", "Grayscale8", 100), "text/xml");
    ASSERT_TRUE(held);
    ASSERT_EQ(held->status, 201);
    // The client retries a busy scanner for about ten seconds, then gives up.
    int status = Scan("Gray", 100, "Flatbed", 60);
    if (status == kSkip) GTEST_SKIP() << "sane-airscan is not installed: " << clientLog;
    EXPECT_EQ(status, 4) << clientLog;
}

} // namespace
