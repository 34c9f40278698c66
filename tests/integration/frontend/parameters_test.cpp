// What the scan options send to the scanner, seen in the virtual scanner's
// command log: gamma tables for all three channels, a halftone pattern of
// one's own, the feeder as the source.
#include <unistd.h>

#include "in_process.h"
#include "qv70_virtual.h"
#include "request_blocks.h"
#include "virtual_device.h"

namespace {

// SEND commands by the data type in CDB byte 2.
size_t CountSends(uint8_t dataType) {
    VirtualScanner* scanner = FrontendVirtualScanner();
    size_t count = 0;
    for (size_t i = 0; i < VirtualLogCount(scanner); ++i) {
        const VirtualCommand* command = VirtualLogEntry(scanner, i);
        if (command->cdb[0] == kOpSend && command->cdb[2] == dataType) ++count;
    }
    return count;
}

void GammaScan() {
    CHILD_CHECK(RunFrontendWith({"-d", "virtual", "--gamma", "1.8", "--mode", "color", "-x", "1in",
                                 "-y", "1in", "-o", "/dev/null"}) == 0);
    CHILD_CHECK(CountSends(11) == 1);
    CHILD_CHECK(CountSends(12) == 1);
    CHILD_CHECK(CountSends(13) == 1);
    std::exit(0);
}

void NoGammaScan() {
    CHILD_CHECK(RunFrontendWith({"-d", "virtual", "-x", "1in", "-y", "1in", "-o", "/dev/null"}) ==
                0);
    CHILD_CHECK(CountSends(11) + CountSends(12) + CountSends(13) == 0);
    CHILD_CHECK(VirtualFeederPagesLeft(FrontendVirtualScanner()) == 1); // the glass takes no page
    std::exit(0);
}

void HalftoneFileScan(const std::string& pattern) {
    CHILD_CHECK(RunFrontendWith({"-d", "virtual", "--mode", "halftone", "--halftone-file", pattern,
                                 "-x", "1in", "-y", "1in", "-o", "/dev/null"}) == 0);
    size_t halftoneSends = 0;
    VirtualScanner* scanner = FrontendVirtualScanner();
    for (size_t i = 0; i < VirtualLogCount(scanner); ++i) {
        const VirtualCommand* command = VirtualLogEntry(scanner, i);
        // The halftone buffer: 264 bytes with patternInfo 0x11 for a 2 x 2 pattern.
        if (command->cdb[0] == kOpSend && command->transferLength == 264 &&
            command->data[1] == 0x11 && command->data[8] == 10 && command->data[10] == 10)
            ++halftoneSends;
    }
    CHILD_CHECK(halftoneSends == 1);
    std::exit(0);
}

void FeederScan() {
    CHILD_CHECK(RunFrontendWith({"-d", "virtual", "--source", "ADF", "--virtual-pages", "2", "-x",
                                 "1in", "-y", "1in", "-o", "/dev/null"}) == 0);
    // The page came from the feeder (a glass scan takes none), and only one.
    CHILD_CHECK(VirtualFeederPagesLeft(FrontendVirtualScanner()) == 1);
    std::exit(0);
}

TEST(FrontendParameters, GammaGoesToAllThreeChannelsAndOnlyWhenAsked) {
    EXPECT_EXIT(GammaScan(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(NoGammaScan(), ::testing::ExitedWithCode(0), "");
}

TEST(FrontendParameters, AHalftoneFileIsDownloaded) {
    char path[] = "/tmp/qv70scan-pattern-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const uint8_t pattern[4] = {10, 20, 30, 40};
    ASSERT_EQ(write(fd, pattern, 4), 4);
    close(fd);
    EXPECT_EXIT(HalftoneFileScan(path), ::testing::ExitedWithCode(0), "");
    unlink(path);
}

TEST(FrontendParameters, SourceAdfScansOnePageFromTheFeeder) {
    EXPECT_EXIT(FeederScan(), ::testing::ExitedWithCode(0), "");
}

} // namespace
