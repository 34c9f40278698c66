// An interrupted scan, run in-process so the signal lands at a known point:
// the scan is ended (the scanner aborted), the module closed, no partial
// file is left and the exit status is 128 + SIGINT.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend.h"
#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_virtual.h"
#include "virtual_device.h"

namespace {

int gChunks = 0;

void InterruptAfterSecondChunk() {
    if (++gChunks == 2) std::raise(SIGINT);
}

TEST(FrontendInterrupt, SigintEndsTheScanAndRemovesThePartialFile) {
    char dir[] = "/tmp/qv70scan-interrupt-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string output = std::string(dir) + "/partial.png";
    std::vector<std::string> args = {"qv70scan", "-d",           "virtual",    "--mode",
                                     "color",    "--resolution", "300",        "-o",
                                     output,     "--virtual-model", "mk4810-plus"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // A counter of our own, so other processes' opens do not show.
    std::string counter = "qv70scan-interrupt-" + std::to_string(getpid());
    PlatformSetCounterName(counter.c_str());
    gAfterChunkHook = InterruptAfterSecondChunk;
    int status = RunFrontend(static_cast<int>(args.size()), argv.data());
    gAfterChunkHook = nullptr;

    EXPECT_EQ(status, 128 + SIGINT);
    EXPECT_EQ(gChunks, 2); // the loop stopped at the flag
    VirtualState state{};
    ASSERT_NE(FrontendVirtualScanner(), nullptr);
    VirtualGetState(FrontendVirtualScanner(), &state);
    EXPECT_TRUE(state.aborted);
    EXPECT_FALSE(state.scanning);
    EXPECT_EQ(KOR_SCAN_GetDllCount(), 0) << "the module was not closed";
    std::string listing;
    FILE* ls = popen((std::string("ls -A ") + dir).c_str(), "r");
    char line[256];
    while (std::fgets(line, sizeof line, ls)) listing += line;
    pclose(ls);
    EXPECT_EQ(listing, "");
    // The handler is gone again: SIGINT has its default disposition.
    struct sigaction current;
    sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
    rmdir(dir);
}

} // namespace
