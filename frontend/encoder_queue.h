// A writer's encoding on a thread of its own: the scan hands over blocks of
// rows and goes on reading while the previous blocks are compressed. The
// queue holds at most a fixed number of bytes of rows, so memory stays
// bounded whatever the image size; a full queue makes the scan wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image_writer.h"

// Bytes of rows the queue holds at most (besides the block being encoded).
constexpr size_t kEncoderQueueBytes = 4u << 20;

// The writer's page calls, with WriteRows queued. BeginPage, EndPage,
// AbandonPage and Finish wait until the queued rows are encoded and then run
// on the caller's thread, so they report as the writer does. A failure of
// a queued block is reported by the next call.
class EncoderQueue {
  public:
    explicit EncoderQueue(ImageWriter* writer);
    ~EncoderQueue();
    EncoderQueue(const EncoderQueue&) = delete;
    EncoderQueue& operator=(const EncoderQueue&) = delete;

    bool BeginPage(const ImageDescription& image, std::string* error);
    // Copies the rows (rowBytes of each, stride apart) into the queue.
    bool WriteRows(const uint8_t* rows, int32_t count, int32_t stride, std::string* error);
    bool EndPage(std::string* error);
    // Drops the rows still queued and gives up the page, and with it the
    // failure of its rows, if any.
    bool AbandonPage(std::string* error);
    bool Finish(std::string* error);

    int32_t PagesDone() const { return writer_->PagesDone(); }

  private:
    struct Block {
        std::vector<uint8_t> rows;
        int32_t count;
    };

    void Run();
    // Waits until no block is queued or being encoded; false with the
    // failure of a block, if one failed.
    bool Drain(std::string* error);
    bool Failed(std::string* error);

    ImageWriter* writer_;
    int32_t rowBytes_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> queue_;
    size_t queuedBytes_ = 0;
    bool busy_ = false;     // the thread is encoding a block
    bool stopping_ = false; // the thread is to end
    bool failed_ = false;
    std::string failure_;
    std::vector<Block> spare_; // emptied blocks kept for reuse
    std::thread thread_;
};
