// The encoding thread and its bounded queue of row blocks.
#include "encoder_queue.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>

EncoderQueue::EncoderQueue(ImageWriter* writer) : writer_(writer) {
    // The interrupting signals stay with the scanning thread, which sees them.
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&interrupts, signal);
    // A new thread inherits the signal mask of the one that creates it, so the signals are blocked
    // before the start and the caller's own mask is put back after it.
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    thread_ = std::thread(&EncoderQueue::Run, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Blocks still queued are thrown away, not written; the one being written is finished before join
// returns.
EncoderQueue::~EncoderQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

// The lock is released while the writer encodes, so that rows can be queued meanwhile. busy_
// stands for the block that is then no longer in the queue but not yet written.
void EncoderQueue::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Block block = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        std::string error;
        bool ok = writer_->WriteRows(block.rows.data(), block.count, rowBytes_, &error);
        lock.lock();
        busy_ = false;
        // Subtracted only after the write, so the bound also covers the block in work.
        queuedBytes_ -= block.rows.size();
        // The first failure is the one kept, and the blocks waiting behind it are dropped.
        if (!ok && !failed_) {
            failed_ = true;
            failure_ = error;
            queue_.clear();
            queuedBytes_ = 0;
        }
        // The buffer goes back with its capacity, and WriteRows takes it again instead of
        // allocating.
        spare_.push_back(std::move(block));
        changed_.notify_all();
    }
}

// Reads what the encoding thread writes, so the caller must hold mutex_.
bool EncoderQueue::Failed(std::string* error) {
    if (!failed_) return false;
    *error = failure_;
    return true;
}

// Waiting for an empty queue alone would not do, as the last block may still be with the writer.
// Once this returns, the thread is idle until the next WriteRows, so the caller may use the writer
// itself.
bool EncoderQueue::Drain(std::string* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
    return !Failed(error);
}

bool EncoderQueue::BeginPage(const ImageDescription& image, std::string* error) {
    if (!Drain(error)) return false;
    // Run reads rowBytes_ without the lock, so it may change only after the drain.
    rowBytes_ = ImageRowBytes(image);
    return writer_->BeginPage(image, error);
}

// Returns once the rows are copied, so the caller may reuse its buffer, and a failed write shows
// up in a later call. The calls must come from one thread: the lock is open during the copy, and
// only then can queuedBytes_ do nothing but shrink between the test and the addition.
bool EncoderQueue::WriteRows(const uint8_t* rows, int32_t count, int32_t stride,
                             std::string* error) {
    if (count <= 0) return true;
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(rowBytes_);
    std::unique_lock<std::mutex> lock(mutex_);
    // A block larger than the whole bound still goes, into an empty queue.
    changed_.wait(lock, [&] {
        return failed_ || queue_.empty() || queuedBytes_ + bytes <= kEncoderQueueBytes;
    });
    if (Failed(error)) return false;
    Block block;
    if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    block.rows.resize(bytes);
    block.count = count;
    // Rows lie stride bytes apart in the source and rowBytes_ apart in the block, so padding at
    // the row ends is dropped.
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(block.rows.data() + static_cast<size_t>(i) * rowBytes_,
                    rows + static_cast<size_t>(i) * static_cast<size_t>(stride),
                    static_cast<size_t>(rowBytes_));
    lock.lock();
    queuedBytes_ += bytes;
    queue_.push_back(std::move(block));
    lock.unlock();
    changed_.notify_all();
    return true;
}

bool EncoderQueue::EndPage(std::string* error) {
    if (!Drain(error)) return false;
    return writer_->EndPage(error);
}

// Unlike EndPage it does not drain: queued rows are discarded and only the block in work is waited
// for, whose bytes Run subtracts itself.
bool EncoderQueue::AbandonPage(std::string* error) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (Block& block : queue_)
            queuedBytes_ -= block.rows.size();
        queue_.clear();
        changed_.wait(lock, [this] { return !busy_; });
        // A failure of the page's rows goes with the page: the pages before
        // it can still be completed.
        failed_ = false;
        failure_.clear();
    }
    return writer_->AbandonPage(error);
}

// An earlier failed write ends the call here, before the writer's own Finish.
bool EncoderQueue::Finish(std::string* error) {
    if (!Drain(error)) return false;
    return writer_->Finish(error);
}
