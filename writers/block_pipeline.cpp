// The compressing threads and the ordered queue of their blocks.
#include "block_pipeline.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <system_error>

namespace {

// From this size on, buffers are pages of their own.
constexpr size_t kMappedBytes = 64 * 1024;

} // namespace

void* AllocateBlockBytes(size_t size) {
    // FreeBlockBytes makes the same size test to choose between free and munmap, so it must be
    // given exactly the size allocated here.
    if (size < kMappedBytes) return std::malloc(size);
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return data == MAP_FAILED ? nullptr : data;
}

void FreeBlockBytes(void* data, size_t size) {
    if (size < kMappedBytes)
        std::free(data);
    else
        munmap(data, size);
}

int DefaultCompressionThreads() {
    // The processors this process may run on (taskset, a container's
    // cpuset), else all of them.
    int cores = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    // Also lifts a count of 0 to 1, which hardware_concurrency returns when it cannot tell.
    return std::clamp(cores, 1, 4);
}

BlockPipeline::BlockPipeline(int threads, BlockWork work, BlockPrepare prepare, const void* context)
    : threads_(threads > 0 ? threads : DefaultCompressionThreads()), work_(work), prepare_(prepare),
      context_(context) {}

BlockPipeline::~BlockPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so a thread cannot miss it between testing its condition and going
        // to sleep. Blocks already being compressed are finished before the joins return; waiting
        // ones are discarded.
        stopping_ = true;
        pending_.clear();
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

// Starts the threads; with none started the blocks are compressed inline.
bool BlockPipeline::Start() {
    // Set even if no thread comes up, so that Submit does not try again for every block.
    started_ = true;
    if (threads_ <= 1) return false;
    // The interrupting signals stay with the thread that handles them.
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&interrupts, signal);
    // A new thread inherits its creator's signal mask, so the signals are blocked before the
    // threads are made and the caller's mask is put back afterwards.
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    try {
        scratches_.reserve(static_cast<size_t>(threads_));
        workers_.reserve(static_cast<size_t>(threads_));
        for (int i = 0; i < threads_; ++i) {
            std::unique_ptr<BlockScratch> scratch(new BlockScratch);
            // Threads already running stay in use when a later scratch cannot be prepared.
            if (!prepare_(context_, scratch.get())) break;
            scratches_.push_back(std::move(scratch));
            // The thread gets the scratch's own address, which stays put because the vector holds
            // pointers.
            workers_.emplace_back(&BlockPipeline::Run, this, scratches_.back().get());
        }
    } catch (const std::exception&) {
        // Fewer threads than asked for still work; none: inline.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return !workers_.empty();
}

void BlockPipeline::Run(BlockScratch* scratch) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (stopping_) return;
        WorkBlock* block = pending_.front();
        pending_.pop_front();
        ++busy_;
        // The work runs unlocked so that blocks compress in parallel. Meanwhile the block is no
        // longer in pending_ but still in queued_, and busy_ is what tells Drop about it.
        lock.unlock();
        block->ok = work_(context_, block, scratch);
        lock.lock();
        --busy_;
        block->done = true;
        // Idle threads, Finished and Drop all wait on this one condition, so waking a single
        // waiter could pick the wrong one.
        changed_.notify_all();
    }
}

WorkBlock* BlockPipeline::Fresh() {
    WorkBlock* block = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
            block = spare_.back();
            spare_.pop_back();
        }
    }
    if (!block) {
        std::unique_ptr<WorkBlock> made(new (std::nothrow) WorkBlock);
        if (!made) return nullptr;
        block = made.get();
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            // blocks_ owns every block for the pipeline's life; the other containers hold plain
            // pointers into it.
            blocks_.push_back(std::move(made));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    // Clearing keeps the capacity, so a recycled block usually needs no new allocation.
    block->input.clear();
    block->dictionary.clear();
    block->output.clear();
    block->inputCheck = 0;
    block->outputCheck = 0;
    block->last = false;
    block->ok = true;
    block->done = false;
    return block;
}

void BlockPipeline::Submit(WorkBlock* block) {
    // The threads start with the first block submitted.
    bool threaded = started_ ? !workers_.empty() : Start();
    std::unique_lock<std::mutex> lock(mutex_);
    block->index = nextIndex_++;
    queued_.push_back(block);
    if (!threaded) {
        lock.unlock();
        if (!inlinePrepared_) inlinePrepared_ = prepare_(context_, &inlineScratch_);
        // Without threads the block is compressed before Submit returns. A failure shows only in
        // block->ok, which the caller has to look at after Finished.
        block->ok = inlinePrepared_ && work_(context_, block, &inlineScratch_);
        block->done = true;
        return;
    }
    pending_.push_back(block);
    lock.unlock();
    changed_.notify_all();
}

bool BlockPipeline::Full() const {
    // With 4 threads this turns true at the fifth queued block. queued_ is read without the lock
    // because the compressing threads never touch it; the calls that change it must come from the
    // same thread as this one.
    return static_cast<int>(queued_.size()) > threads_;
}

WorkBlock* BlockPipeline::Finished(bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (queued_.empty()) return nullptr;
    // Only the front block counts: a later one that is done sooner stays queued, which keeps the
    // output in order.
    WorkBlock* oldest = queued_.front();
    if (wait)
        changed_.wait(lock, [oldest] { return oldest->done; });
    else if (!oldest->done)
        return nullptr;
    queued_.pop_front();
    return oldest;
}

void BlockPipeline::Recycle(WorkBlock* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        spare_.push_back(block);
    } catch (const std::bad_alloc&) {
        // Kept in blocks_ all the same, and freed with the pipeline.
    }
}

void BlockPipeline::Drop() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Emptied first, so the threads finish only the blocks they hold. Once busy_ is 0 no thread
    // uses a queued block and all can become spares.
    pending_.clear();
    changed_.wait(lock, [this] { return busy_ == 0; });
    for (WorkBlock* block : queued_)
        spare_.push_back(block);
    queued_.clear();
}
