// The encoding thread: rows reach the file in order and unchanged however
// the blocks fill the queue, a failing sink is reported by a later call
// without a hang, and a page given up drops what is still queued.
#include "encoder_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "image_readback.h"

namespace {

// A sink that keeps what it is given, fails after limit bytes and, when
// slow, takes its time (so the queue fills up).
struct Collector {
    std::vector<uint8_t> bytes;
    size_t limit = SIZE_MAX;
    bool slow = false;
    static bool Write(void* context, const uint8_t* data, size_t size) {
        auto* c = static_cast<Collector*>(context);
        if (c->slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (c->bytes.size() + size > c->limit) return false;
        c->bytes.insert(c->bytes.end(), data, data + size);
        return true;
    }
    ImageSink Sink() { return ImageSink{-1, this, &Collector::Write}; }
};

// Gray rows stride bytes apart, the padding filled with bytes that must not
// reach the file.
std::vector<uint8_t> Rows(int32_t width, int32_t height, int32_t stride) {
    std::vector<uint8_t> rows(static_cast<size_t>(height) * stride, 0xEE);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            rows[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(x * 7 + y * 13);
    return rows;
}

TEST(EncoderQueueTest, RowsArriveInOrderAsADirectWriterWritesThem) {
    // 3000 x 2000 gray in blocks of 100 rows: 6 MB, more than the queue holds.
    const int32_t width = 3000, height = 2000, stride = 3008, block = 100;
    std::vector<uint8_t> rows = Rows(width, height, stride);
    ImageDescription image{width, height, 8, 300, 300, false};
    std::string error;

    Collector direct;
    auto plain = CreateImageWriter(kFormatPng, direct.Sink(), WriterSettings{}, &error);
    ASSERT_TRUE(plain->BeginPage(image, &error));
    ASSERT_TRUE(plain->WriteRows(rows.data(), height, stride, &error));
    ASSERT_TRUE(plain->EndPage(&error) && plain->Finish(&error));

    Collector queued;
    queued.slow = true;
    auto writer = CreateImageWriter(kFormatPng, queued.Sink(), WriterSettings{}, &error);
    {
        EncoderQueue queue(writer.get());
        ASSERT_TRUE(queue.BeginPage(image, &error)) << error;
        for (int32_t y = 0; y < height; y += block)
            ASSERT_TRUE(queue.WriteRows(rows.data() + static_cast<size_t>(y) * stride, block,
                                        stride, &error))
                << error;
        ASSERT_TRUE(queue.EndPage(&error)) << error;
        ASSERT_TRUE(queue.Finish(&error)) << error;
        EXPECT_EQ(queue.PagesDone(), 1);
    }
    EXPECT_EQ(queued.bytes, direct.bytes);
}

TEST(EncoderQueueTest, AFailedWriteIsReportedByALaterCall) {
    const int32_t width = 1000, height = 400;
    std::vector<uint8_t> rows = Rows(width, height, width);
    ImageDescription image{width, height, 8, 300, 300, false};
    std::string error;
    // The PNM header and a few rows fit, the rest does not.
    Collector sink;
    sink.limit = 20000;
    auto writer = CreateImageWriter(kFormatPnm, sink.Sink(), WriterSettings{}, &error);
    EncoderQueue queue(writer.get());
    ASSERT_TRUE(queue.BeginPage(image, &error));
    bool ok = true;
    for (int32_t y = 0; y < height && ok; y += 10)
        ok = queue.WriteRows(rows.data() + static_cast<size_t>(y) * width, 10, width, &error);
    if (ok) ok = queue.EndPage(&error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "cannot write the image: the receiver took no more");
    // Later calls keep saying so, and nothing more reaches the sink.
    error.clear();
    EXPECT_FALSE(queue.Finish(&error));
    EXPECT_EQ(error, "cannot write the image: the receiver took no more");
    EXPECT_LE(sink.bytes.size(), sink.limit);
}

TEST(EncoderQueueTest, AnAbandonedPageDropsTheQueuedRows) {
    // Two TIFF pages into a file, the second given up with rows still queued:
    // the file holds the first page alone.
    char path[] = "/tmp/qv70scan-queue-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const int32_t width = 2000, height = 1500;
    std::vector<uint8_t> rows = Rows(width, height, width);
    ImageDescription image{width, height, 8, 300, 300, false};
    std::string error;
    auto writer = CreateImageWriter(kFormatTiff, FdSink(fd), WriterSettings{}, &error);
    {
        EncoderQueue queue(writer.get());
        ASSERT_TRUE(queue.BeginPage(image, &error));
        ASSERT_TRUE(queue.WriteRows(rows.data(), height, width, &error));
        ASSERT_TRUE(queue.EndPage(&error)) << error;
        ASSERT_TRUE(queue.BeginPage(image, &error));
        for (int32_t y = 0; y < height; y += 50)
            ASSERT_TRUE(
                queue.WriteRows(rows.data() + static_cast<size_t>(y) * width, 50, width, &error));
        ASSERT_TRUE(queue.AbandonPage(&error)) << error;
        ASSERT_TRUE(queue.Finish(&error)) << error;
        EXPECT_EQ(queue.PagesDone(), 1);
    }
    close(fd);
    EXPECT_EQ(TiffDirectoryCount(path), 1);
    ReadBack back = ReadTiffFile(path);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.height, height);
    EXPECT_EQ(std::memcmp(back.pixels.data(), rows.data(), rows.size()), 0);
    unlink(path);
}

TEST(EncoderQueueTest, APageThatFailedCanBeGivenUpAndTheEarlierPagesKept) {
    // The second page gets more rows than it announced: its rows fail on the
    // encoding thread, the page is given up, and the file keeps page one.
    char path[] = "/tmp/qv70scan-queue-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const int32_t width = 100, height = 20;
    std::vector<uint8_t> rows = Rows(width, height, width);
    std::string error;
    auto writer = CreateImageWriter(kFormatTiff, FdSink(fd), WriterSettings{}, &error);
    {
        EncoderQueue queue(writer.get());
        ASSERT_TRUE(queue.BeginPage(ImageDescription{width, height, 8, 300, 300, false}, &error));
        ASSERT_TRUE(queue.WriteRows(rows.data(), height, width, &error));
        ASSERT_TRUE(queue.EndPage(&error)) << error;
        ASSERT_TRUE(queue.BeginPage(ImageDescription{width, 10, 8, 300, 300, false}, &error));
        queue.WriteRows(rows.data(), height, width, &error);
        EXPECT_FALSE(queue.EndPage(&error));
        EXPECT_EQ(error, "the scan delivered more rows than it announced");
        ASSERT_TRUE(queue.AbandonPage(&error)) << error;
        ASSERT_TRUE(queue.Finish(&error)) << error;
    }
    close(fd);
    EXPECT_EQ(TiffDirectoryCount(path), 1);
    ReadBack back = ReadTiffFile(path);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.pixels, rows);
    unlink(path);
}

} // namespace
