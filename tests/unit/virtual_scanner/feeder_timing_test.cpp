// The feeder stack and the end mark, and line production in virtual time.
#include "device_fixture.h"
#include "qv70_platform_testing.h"

namespace {

class FeederTest : public VirtualDeviceTest {
  protected:
    void SetUp() override {
        VirtualDeviceTest::SetUp();
        Open("rv4");
    }
};

TEST_F(FeederTest, EachPageEndsWithTheEndMarkAfterItsLastLine) {
    VirtualSetFeederPages(scanner, 2, 3000); // pages of 3 inches
    EXPECT_EQ(ModeSense().data[7] & 0x02, 0);
    ASSERT_TRUE(ModeSelect(0).good());
    // A window longer than the page: the image ends with the page.
    const HostWindow host{100, 100, 0, 0, 8260, 11000, 2};
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        ConvertedWindow w = StartScan(host);
        EXPECT_EQ(VirtualFeederPagesLeft(scanner), 1 - page);
        Reply st = BufferStatus();
        EXPECT_EQ(LinesReady(st), 300u);
        EXPECT_TRUE(EndMark(st));
        std::vector<uint8_t> image = ReadImage(w.areaWidth, 64);
        EXPECT_EQ(image.size(), size_t(w.areaWidth) * 300);
        st = BufferStatus();
        EXPECT_EQ(LinesReady(st), 0u);
        EXPECT_TRUE(EndMark(st));
    }
    // The stack is empty: the feeder is not usable and a feeder scan fails.
    EXPECT_EQ(ModeSense().data[7] & 0x02, 0x02);
    Reply scan = Scan();
    EXPECT_TRUE(scan.check());
    EXPECT_EQ(scan.key(), 2);
    EXPECT_EQ(scan.asc(), 0x3A);
    // The flatbed still scans the whole window.
    ASSERT_TRUE(ModeSelect(1).good());
    ASSERT_TRUE(Scan().good());
    EXPECT_EQ(LinesReady(BufferStatus()), 1100u);
}

TEST_F(FeederTest, EndMarkComesWithTheLastLineMadeAndAWindowOffset) {
    VirtualSetFeederPages(scanner, 1, 3000);
    ASSERT_TRUE(ModeSelect(0).good());
    VirtualSetTiming(scanner, 100, 0); // 100 lines a second
    // The window starts one inch down the page: 200 lines remain.
    StartScan({100, 100, 0, 1000, 8260, 10000, 2});
    PlatformAdvanceClock(1990);
    Reply st = BufferStatus();
    EXPECT_EQ(LinesReady(st), 199u);
    EXPECT_FALSE(EndMark(st));
    PlatformAdvanceClock(10);
    st = BufferStatus();
    EXPECT_EQ(LinesReady(st), 200u);
    EXPECT_TRUE(EndMark(st));
    PlatformAdvanceClock(10000);
    EXPECT_EQ(LinesReady(BufferStatus()), 200u);
}

TEST_F(FeederTest, LinesComeAtTheChosenSpeedIntoABoundedBuffer) {
    // 1000 lines a second, a buffer of ten 852-byte gray lines.
    VirtualSetTiming(scanner, 1000, 10 * 852);
    ConvertedWindow w = StartScan({100, 100, 0, 0, 8500, 1000, 2});
    ASSERT_EQ(w.areaWidth, 852u);
    EXPECT_EQ(LinesReady(BufferStatus()), 0u);
    PlatformAdvanceClock(5);
    EXPECT_EQ(LinesReady(BufferStatus()), 5u);
    PlatformAdvanceClock(100);
    Reply st = BufferStatus();
    EXPECT_EQ(LinesReady(st), 10u); // full: the carriage waits
    EXPECT_FALSE(EndMark(st));
    ASSERT_TRUE(Read(0, 4 * 852).good());
    EXPECT_EQ(LinesReady(BufferStatus()), 6u);
    PlatformAdvanceClock(2);
    EXPECT_EQ(LinesReady(BufferStatus()), 8u);
    // Reading on takes the other 96 of the scan's hundred lines, no more.
    std::vector<uint8_t> rest;
    for (int guard = 0; guard < 1000 && rest.size() < 100 * 852; ++guard) {
        PlatformAdvanceClock(3);
        uint32_t ready = LinesReady(BufferStatus());
        if (ready) {
            Reply rd = Read(0, ready * 852);
            rest.insert(rest.end(), rd.data.begin(), rd.data.end());
        }
    }
    EXPECT_EQ(rest.size(), size_t(96) * 852);
    st = BufferStatus();
    EXPECT_EQ(LinesReady(st), 0u);
    EXPECT_TRUE(EndMark(st));
}

} // namespace
