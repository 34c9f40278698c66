// Blocks of an image compressed on several threads and handed back in the
// order they were queued: the PNG writer's deflate blocks and the TIFF
// writer's strips. At most threads + 1 blocks are queued or being compressed
// at a time, so memory stays bounded whatever the image's size; with one
// thread the blocks are compressed on the caller's thread as they are queued.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

// What a compressing thread keeps from one block to the next (a
// compressor's state); released with the pipeline.
struct BlockScratch {
    void* state = nullptr;
    void (*release)(void* state) = nullptr;
    BlockScratch() = default;
    BlockScratch(const BlockScratch&) = delete;
    BlockScratch& operator=(const BlockScratch&) = delete;
    ~BlockScratch() {
        if (release) release(state);
    }
};

// Buffers of blocks, from the system's pages (mmap) when large: they go
// back to the system with the writer, where a heap would keep them and,
// page after page in a server, fragment.
void* AllocateBlockBytes(size_t size);
void FreeBlockBytes(void* data, size_t size);

template <typename T> struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <typename U> BlockAllocator(const BlockAllocator<U>&) {}
    T* allocate(size_t n) {
        void* data = AllocateBlockBytes(n * sizeof(T));
        if (!data) throw std::bad_alloc();
        return static_cast<T*>(data);
    }
    void deallocate(T* data, size_t n) { FreeBlockBytes(data, n * sizeof(T)); }
    bool operator==(const BlockAllocator&) const { return true; }
};

using BlockBytes = std::vector<uint8_t, BlockAllocator<uint8_t>>;

struct WorkBlock {
    BlockBytes input;         // filled by the caller
    BlockBytes dictionary;    // what came before it, where the work wants it
    BlockBytes output;        // filled by the work
    uint32_t inputCheck = 0;  // the work's checksum of its input, if it takes one
    uint32_t outputCheck = 0; // and of its output
    int64_t index = 0;        // 0, 1, 2, ... in the order queued
    bool last = false;        // the image's last block
    bool ok = true;           // false: the work failed (out of memory)
    bool done = false;        // set by the pipeline once compressed
};

// The compression of one block: fills block->output; false when it failed.
using BlockWork = bool (*)(const void* context, WorkBlock* block, BlockScratch* scratch);
// Makes a thread's scratch (its compressor), on the caller's thread.
using BlockPrepare = bool (*)(const void* context, BlockScratch* scratch);

// The threads a writer compresses with when none are asked for: the
// processor's cores, at most 4.
int DefaultCompressionThreads();

class BlockPipeline {
  public:
    // threads <= 0 takes DefaultCompressionThreads(). work, prepare and
    // context must outlive the pipeline.
    BlockPipeline(int threads, BlockWork work, BlockPrepare prepare, const void* context);
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // An empty block to fill (a spare one when there is one). Null when
    // memory is short.
    WorkBlock* Fresh();
    // Queues a filled block for compression.
    void Submit(WorkBlock* block);
    // Whether the caller must take a finished block before it queues more.
    bool Full() const;
    // The oldest queued block once it is compressed (waiting for it when
    // wait), null when none is queued or, without wait, it is not done yet.
    // The caller writes its output and hands it back with Recycle.
    WorkBlock* Finished(bool wait);
    void Recycle(WorkBlock* block);
    // Waits until no block is being compressed and drops every queued one.
    void Drop();

  private:
    void Run(BlockScratch* scratch);
    bool Start();

    int threads_;
    BlockWork work_;
    BlockPrepare prepare_;
    const void* context_;
    BlockScratch inlineScratch_;
    bool inlinePrepared_ = false;
    std::vector<std::unique_ptr<BlockScratch>> scratches_; // one per thread
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<WorkBlock*> queued_;  // in order, compressed or not
    std::deque<WorkBlock*> pending_; // not yet taken by a thread
    std::vector<std::unique_ptr<WorkBlock>> blocks_;
    std::vector<WorkBlock*> spare_;
    std::vector<std::thread> workers_;
    int64_t nextIndex_ = 0;
    int busy_ = 0;
    bool stopping_ = false;
    bool started_ = false;
};
