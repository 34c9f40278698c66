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
#include "in_process.h"
#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "qv70_virtual.h"
#include "virtual_device.h"

namespace {

int gChunks = 0;
int gSignal = SIGINT;

void InterruptAfterSecondChunk() {
    if (++gChunks == 2) std::raise(gSignal);
}

void InterruptedScan(const std::string& dir, int signal) {
    gSignal = signal;
    std::string output = dir + "/partial.png";
    // A counter of our own, so other processes' opens do not show.
    std::string counter = "qv70scan-interrupt-" + std::to_string(getpid());
    PlatformSetCounterName(counter.c_str());
    gAfterChunkHook = InterruptAfterSecondChunk;
    int status = RunFrontendWith({"-d", "virtual", "--virtual-model", "mk4810-plus", "--mode",
                                  "color", "--resolution", "300", "-o", output});
    gAfterChunkHook = nullptr;

    CHILD_CHECK(status == 128 + signal);
    CHILD_CHECK(gChunks == 2); // the loop stopped at the flag
    VirtualState state{};
    CHILD_CHECK(FrontendVirtualScanner() != nullptr);
    VirtualGetState(FrontendVirtualScanner(), &state);
    CHILD_CHECK(state.aborted);
    CHILD_CHECK(!state.scanning);
    CHILD_CHECK(KOR_SCAN_GetDllCount() == 0); // the module was closed
    FILE* ls = popen(("ls -A " + dir).c_str(), "r");
    char line[256];
    CHILD_CHECK(std::fgets(line, sizeof line, ls) == nullptr); // no partial file
    pclose(ls);
    // The handler is gone again: the signal has its default disposition.
    struct sigaction current;
    sigaction(signal, nullptr, &current);
    CHILD_CHECK(current.sa_handler == SIG_DFL);
    std::exit(0);
}

TEST(FrontendInterrupt, SigintEndsTheScanAndRemovesThePartialFile) {
    char dir[] = "/tmp/qv70scan-interrupt-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    EXPECT_EXIT(InterruptedScan(dir, SIGINT), ::testing::ExitedWithCode(0), "scan interrupted");
    rmdir(dir);
}

// A terminal that goes away (a closed window, a dropped login) must not
// leave the hidden partial file behind nor the scanner running.
TEST(FrontendInterrupt, SighupEndsTheScanLikeSigint) {
    char dir[] = "/tmp/qv70scan-interrupt-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    EXPECT_EXIT(InterruptedScan(dir, SIGHUP), ::testing::ExitedWithCode(0), "scan interrupted");
    rmdir(dir);
}

} // namespace
