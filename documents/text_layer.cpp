// Recognition on its own thread for the PDF writer's text layer: pages are
// queued as they end and their words taken in the same order.
#include "text_layer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "page_image.h"
#include "page_recognition.h"

namespace {

struct Result {
    bool done = false;
    bool ok = false;
    std::string error;
    std::vector<PageWord> words;
};

// Two threads meet here. The writer's calls gather a page and queue it, Run recognizes it, and
// TakeWords hands out the words. mutex_ guards both queues and the two flags after them, and
// changed_ announces every change to them.
class OcrTextLayer : public PageTextLayer {
  public:
    OcrTextLayer(const std::string& dataDir, const std::string& languages)
        : dataDir_(dataDir), languages_(languages), thread_([this] { Run(); }) {}

    // The flag is set under the lock, so the thread cannot miss it between testing its condition
    // and going to sleep. A recognition already under way is finished before join returns.
    ~OcrTextLayer() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // A page that finds no memory is not gathered, but PageEnded still gives it a result, so later
    // pages keep their place.
    void PageStarted(const ImageDescription& image) override {
        collecting_ = StartPageImage(image, &page_);
        memoryShort_ = !collecting_;
    }

    void PageRow(const uint8_t* row) override {
        if (!collecting_) return;
        try {
            AppendPageRow(&page_, row);
        } catch (const std::bad_alloc&) {
            collecting_ = false;
            memoryShort_ = true;
        }
    }

    void PageEnded() override {
        EndPageImage(&page_);
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            // The slot and its page are queued under one lock, so Run never sees a page without a
            // slot to fill.
            results_.emplace_back();
            if (memoryShort_) {
                results_.back().done = true;
                results_.back().error = "out of memory for text recognition";
            } else {
                pages_.push_back(std::move(page_));
            }
        } catch (const std::bad_alloc&) {
            // The slot may have been added without its page, and nothing would ever mark it done.
            // From here on TakeWords fails at once instead of waiting for it.
            failedToQueue_ = true;
        }
        page_ = PageImage{};
        collecting_ = false;
        changed_.notify_all();
    }

    void PageDropped() override {
        page_ = PageImage{};
        collecting_ = false;
    }

    bool TakeWords(std::vector<PageWord>* words, std::string* error) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (failedToQueue_ || results_.empty()) {
            *error = "out of memory for text recognition";
            return false;
        }
        // The front slot stays in place during the wait: new slots go to the back, and only this
        // method removes one, once it is done.
        changed_.wait(lock, [this] { return results_.front().done; });
        Result result = std::move(results_.front());
        results_.pop_front();
        if (!result.ok) {
            *error = result.error;
            return false;
        }
        *words = std::move(result.words);
        return true;
    }

  private:
    void Run() {
        std::string startError;
        // The engine is started, used and ended on this thread, without the lock held, so the
        // writer can queue pages meanwhile. If it fails to start, the loop goes on and gives each
        // page the start error, so TakeWords still gets an answer.
        OcrEnginePtr engine = StartOcrEngine(dataDir_, languages_, &startError);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !pages_.empty(); });
            // Pages still queued at the end are nobody's: none is read.
            if (stopping_) return;
            PageImage page = std::move(pages_.front());
            pages_.pop_front();
            // The page's result is the first not done (pages without
            // memory are done when queued).
            lock.unlock();
            Result result;
            if (!engine)
                result.error = startError;
            else
                result.ok = RecognizeWords(engine.get(), page, &result.words, &result.error);
            result.done = true;
            // Frees the page's pixels before the lock is taken again.
            page = PageImage{};
            lock.lock();
            // With pages A, B and C queued, B short of memory, the slots are open, done, open. A's
            // result fills the first, and C's passes over B's to the third.
            for (Result& waiting : results_) {
                if (!waiting.done) {
                    waiting = std::move(result);
                    break;
                }
            }
            changed_.notify_all();
        }
    }

    std::string dataDir_;
    std::string languages_;
    // The page being gathered: touched by the writer's calls only.
    PageImage page_;
    bool collecting_ = false;
    bool memoryShort_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PageImage> pages_; // ended, awaiting recognition
    std::deque<Result> results_;  // one per ended page, in order
    bool failedToQueue_ = false;
    bool stopping_ = false;
    // Declared last, so the mutex, queues and flags that Run uses exist before the thread starts.
    std::thread thread_;
};

} // namespace

std::unique_ptr<PageTextLayer> MakeOcrTextLayer(const std::string& dataDir,
                                                const std::string& languages) {
    // Catches a failure to create the thread as well as a lack of memory; the caller sees null for
    // both.
    try {
        return std::make_unique<OcrTextLayer>(dataDir, languages);
    } catch (...) {
        return nullptr;
    }
}
