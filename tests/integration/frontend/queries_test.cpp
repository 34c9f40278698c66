// What qv70scan reports without scanning: the device list, the capability
// report, the status queries, the presets and the help.
#include "frontend_fixture.h"

namespace {

TEST_F(FrontendTest, ListDevicesShowsWhatEachCandidateIdentifiesAs) {
    RunResult run = Run({"-d", "virtual", "--virtual-model", "rv95-old", "-L"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Scanner0: vendor \"KORVA\" product \"RV95\" revision \"2.10\", "
                            "supported (model 4)\n",
                            0),
              0u)
        << run.out;
    for (int i = 1; i < 8; ++i)
        EXPECT_NE(run.out.find("Scanner" + std::to_string(i) + ": no device\n"), std::string::npos);
}

TEST_F(FrontendTest, ADevicePathBecomesTheFirstCandidate) {
    RunResult run = Run({"-d", "/dev/null", "-L"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Scanner0 (/dev/null): ", 0), 0u) << run.out;
    RunResult missing = Run({"-d", Path("no-such-device"), "-L"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "qv70scan: bad option: no device " + Path("no-such-device") + "\n");
}

TEST_F(FrontendTest, DeviceInfoReportsModelProductBedAndBothLists) {
    RunResult run = Run({"-d", "virtual", "--virtual-model", "mk4810-plus", "-i"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "model: 2\n"
                       "product: MK4810 PLUS 2.00\n"
                       "bed: 8.500 x 14.000 in (215.9 x 355.6 mm)\n"
                       "resolutions (list A): 50 100 200 300 dpi\n"
                       "resolutions (list B): 50 100 200 300 600 dpi\n");
    RunResult qx = Run({"-d", "virtual", "--device-info"});
    ASSERT_EQ(qx.status, 0) << qx.err;
    EXPECT_NE(qx.out.find("product: QX77P"), std::string::npos) << qx.out;
    EXPECT_NE(qx.out.find("list B): 50 50 100 300 600 1200 dpi"), std::string::npos) << qx.out;
}

TEST_F(FrontendTest, StatusQueriesPrintWhatTheVirtualScannerHolds) {
    struct Case {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"--feeder-status"}, "feeder: loaded\n"},
        {{"--virtual-pages", "0", "--feeder-status"}, "feeder: empty\n"},
        {{"--button"}, "button: not pressed\n"},
        {{"--virtual-button", "--button"}, "button: pressed\n"},
        {{"--virtual-button", "--reset-button"}, "button: reset\n"},
        {{"--virtual-pages", "2", "--virtual-button", "--feeder-status", "--button",
          "--reset-button"},
         "feeder: loaded\nbutton: pressed\nbutton: reset\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-d", "virtual"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult run = Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

TEST_F(FrontendTest, VirtualModelListPrintsEveryPreset) {
    RunResult run = Run({"--virtual-model", "list"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* preset : {"mk4810", "mk4810-plus", "rv4", "rv95", "rv95-old", "rv8", "qx77p"})
        EXPECT_NE(run.out.find(std::string(preset) + ":"), std::string::npos) << preset;
}

TEST_F(FrontendTest, HelpAndVersion) {
    RunResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--batch"), std::string::npos);
    EXPECT_NE(help.out.find("--reset-button"), std::string::npos);
    RunResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("qv70scan ", 0), 0u) << version.out;
}

// The man page and the bash completion know every option the program does.
TEST_F(FrontendTest, TheManPageAndTheCompletionNameEveryOption) {
    RunResult help = Run({"--help"});
    ASSERT_EQ(help.status, 0);
    std::vector<uint8_t> man =
        ReadWholeFile(std::string(QV70_SOURCE_DIR) + "/packaging/man/qv70scan.1");
    std::vector<uint8_t> completion =
        ReadWholeFile(std::string(QV70_SOURCE_DIR) + "/packaging/bash-completion/qv70scan");
    std::string manText(man.begin(), man.end());
    std::string completionText(completion.begin(), completion.end());
    int options = 0;
    for (size_t at = help.out.find("--"); at != std::string::npos; at = help.out.find("--", at)) {
        size_t end = help.out.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
        std::string name = help.out.substr(at + 2, end - at - 2);
        at = end;
        if (name.empty()) continue;
        ++options;
        std::string roff = "\\-\\-";
        for (char c : name)
            roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(manText.find(roff), std::string::npos)
            << "--" << name << " is not in the man page";
        EXPECT_NE(completionText.find("--" + name), std::string::npos)
            << "--" << name << " is not in the completion";
    }
    EXPECT_GT(options, 20); // the help was read
}

} // namespace
