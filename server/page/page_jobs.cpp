// Running the scan page's jobs through the client's page scanner, a chunk of
// rows at a time, into files in a private folder.
#include "page/page_jobs.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "blank_page.h"
#include "device_status.h"
#include "page/page_session.h"
#include "page/results_folder.h"
#include "page_image.h"
#include "page_scanner.h"
#include "scanner_lease.h"
#include "scanner_queries.h"
#include "virtual_setup.h"

namespace {

// Rows asked of the scanner at a time: about this many bytes, so that
// other requests are answered between chunks.
constexpr int32_t kChunkBytes = 64 * 1024;

struct PageJobs {
    std::string folder;
    std::unique_ptr<PageJob> job;
    uint64_t counter;
    // The page under way.
    PageScanner scan;
    PageOutput* output;
    std::string outputPath;
    bool pageOpen;
    int32_t firstWidth, firstHeight;
    // The page under way held whole, to be judged blank (skipBlank).
    PageImage held;
};

PageJobs gJobs;

std::string NewId() {
    uint8_t bytes[8] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<uint8_t>(time(nullptr) >> (8 * i));
    char text[40];
    std::snprintf(text, sizeof text, "%llu-%02x%02x%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long long>(++gJobs.counter), bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
    return text;
}

void Fail(PageJob* job, const char* code, const std::string& message) {
    job->state = kPageJobFailed;
    job->errorCode = code;
    job->errorMessage = message;
    std::fprintf(stderr, "qv70d: page job %s: %s\n", job->id.c_str(), message.c_str());
}

// A failed client call: the API's code for its kind.
bool FailClient(PageJob* job, const ClientError& error) {
    const char* code = error.fault == kFaultDriver ? ClassifyDriverResult(error.result).pageCode
                       : error.fault == kFaultOutOfMemory ? "out-of-memory"
                       : error.fault == kFaultTooSmall    ? "bad-request"
                                                          : "device-error";
    Fail(job, code, error.text);
    return false;
}

bool ManyPages(const PageJob& job) {
    return job.settings.feeder && FormatTakesManyPages(job.settings.format);
}

// Completes the file in progress and adds it to the results. false with a
// message (the file is removed then).
bool CompleteOutput(PageJob* job, int32_t pages, std::string* error) {
    PageOutput* output = gJobs.output;
    gJobs.output = nullptr;
    if (!FinishPageOutput(output, error)) {
        unlink(gJobs.outputPath.c_str());
        return false;
    }
    struct stat info {};
    stat(gJobs.outputPath.c_str(), &info);
    job->results.push_back(PageResult{gJobs.outputPath, job->settings.format,
                                      static_cast<int64_t>(info.st_size), pages, gJobs.firstWidth,
                                      gJobs.firstHeight});
    return true;
}

bool CloseOutput(PageJob* job, int32_t pages) {
    std::string error;
    if (CompleteOutput(job, pages, &error)) return true;
    Fail(job, "server-error", error);
    return false;
}

// Ends the scan and the page in progress, if any. A feeder batch's file of
// many pages keeps the pages completed before (the one under way is
// dropped) and joins the results, as a file of its own does; any other file
// not complete is removed. The count of pages kept so, 0 for none.
int32_t EndPage(PageJob* job) {
    EndPageScan(&gJobs.scan);
    gJobs.held = PageImage{};
    if (gJobs.output) {
        int32_t complete = gJobs.pageOpen ? job->page - 1 : job->page;
        std::string error;
        if (ManyPages(*job) && complete > 0 &&
            (!gJobs.pageOpen || AbandonOutputPage(gJobs.output, &error))) {
            gJobs.pageOpen = false;
            job->page = complete;
            if (CompleteOutput(job, complete, &error)) {
                std::fprintf(stderr, "qv70d: page job %s: the %d complete pages are kept\n",
                             job->id.c_str(), complete);
                return complete;
            }
        }
        if (gJobs.output) {
            DiscardPageOutput(gJobs.output);
            gJobs.output = nullptr;
            unlink(gJobs.outputPath.c_str());
        }
    }
    gJobs.pageOpen = false;
    return 0;
}

// A failed job says which pages its file kept.
void NoteKeptPages(PageJob* job, int32_t kept) {
    if (kept > 0 && job->state == kPageJobFailed)
        job->errorMessage += "; the " + std::to_string(kept) + " complete page" +
                             (kept == 1 ? " is" : "s are") + " kept in the file";
}

void RemoveResults(PageJob* job) {
    for (const PageResult& result : job->results)
        unlink(result.path.c_str());
    job->results.clear();
}

bool OpenOutput(PageJob* job) {
    char name[64];
    std::snprintf(name, sizeof name, "/result-%s-%zu.%s", job->id.c_str(), job->results.size() + 1,
                  FormatExtension(job->settings.format));
    gJobs.outputPath = gJobs.folder + name;
    std::string error;
    gJobs.output = OpenPageOutput(job->settings.format, gJobs.outputPath,
                                  job->settings.ocrLanguages, job->settings.ocrDataDir, &error);
    if (!gJobs.output) {
        unlink(gJobs.outputPath.c_str());
        Fail(job, "server-error", error);
        return false;
    }
    return true;
}

// Starts the next page. false when the job ended instead (the feeder is
// empty after the last page, or the start failed).
bool BeginPage(PageJob* job) {
    const PageJobSettings& s = job->settings;
    // The virtual scanner's log of commands would grow with every page of a
    // server that runs for days; nothing here reads it.
    ForgetVirtualCommands();
    ClientError failure;
    if (s.feeder) {
        int loaded = FeederLoaded(&failure);
        if (loaded < 0) return FailClient(job, failure);
        if (loaded == 0) {
            if (job->page == 0) {
                if (job->blankPages > 0)
                    Fail(job, "all-blank", "every page was blank: no file written");
                else
                    Fail(job, "no-paper", "the document feeder is empty");
                return false;
            }
            if (gJobs.output && !CloseOutput(job, job->page)) return false;
            job->state = kPageJobDone;
            return false;
        }
    }
    ScanParameters parameters;
    BuildScanParameters(ScanRequestOf(s),
                        ScanArea{s.left, s.top, s.left + s.width, s.top + s.height}, &parameters);
    ScanInfo info{};
    if (!PreparePageScan(parameters.param, s.feeder, &info, &failure))
        return FailClient(job, failure);
    if (!BeginPageScan(&gJobs.scan, info, s.scanMode, s.feeder, kChunkBytes, &failure))
        return FailClient(job, failure);
    if (!gJobs.output && !OpenOutput(job)) return false;
    std::string error;
    if (!BeginOutputPage(gJobs.output, gJobs.scan.image, &error)) {
        Fail(job, "server-error", error);
        return false;
    }
    if (s.skipBlank && !StartPageImage(gJobs.scan.image, &gJobs.held)) {
        Fail(job, "out-of-memory", "out of memory for the page to be judged blank");
        return false;
    }
    gJobs.pageOpen = true;
    ++job->page;
    job->lines = 0;
    job->height = gJobs.scan.image.height;
    if (job->page == 1 || !FormatTakesManyPages(s.format)) {
        gJobs.firstWidth = gJobs.scan.image.width;
        gJobs.firstHeight = gJobs.scan.image.height;
    }
    return true;
}

// Whether the held page is blank; logs the page left out.
bool HeldPageBlank(PageJob* job) {
    EndPageImage(&gJobs.held);
    double ink = InkCoverage(gJobs.held);
    gJobs.held = PageImage{};
    if (ink > kDefaultBlankThreshold) return false;
    std::fprintf(stderr, "qv70d: page job %s: sheet %d is blank (%.3f %% ink): left out\n",
                 job->id.c_str(), job->page + job->blankPages, ink);
    return true;
}

// Leaves the page under way out of the file (or drops its own file).
bool DropBlankPage(PageJob* job) {
    std::string error;
    if (FormatTakesManyPages(job->settings.format)) {
        if (!AbandonOutputPage(gJobs.output, &error)) {
            Fail(job, "server-error", error);
            return false;
        }
    } else {
        DiscardPageOutput(gJobs.output);
        gJobs.output = nullptr;
        unlink(gJobs.outputPath.c_str());
    }
    --job->page;
    ++job->blankPages;
    return true;
}

// The page under way is complete (height rows, or the device ended it).
bool FinishPage(PageJob* job) {
    EndPageScan(&gJobs.scan);
    gJobs.pageOpen = false;
    std::string error;
    if (job->lines == 0 && job->page == 1 && job->blankPages > 0) {
        // Nothing but blank pages before a feeder that had no more.
        gJobs.pageOpen = true; // the empty page is still in the file
        Fail(job, "all-blank", "every page was blank: no file written");
        return false;
    }
    if (job->lines == 0) {
        // A feeder that had nothing more to give after all.
        if (job->page > 1) {
            --job->page;
            if (!FormatTakesManyPages(job->settings.format)) {
                EndPage(job); // the empty page's own file goes (a file of one page)
            } else {
                if (!AbandonOutputPage(gJobs.output, &error)) {
                    Fail(job, "server-error", error);
                    return false;
                }
                if (!CloseOutput(job, job->page)) return false;
            }
            job->state = kPageJobDone;
            return false;
        }
        Fail(job, job->settings.feeder ? "no-paper" : "device-error",
             job->settings.feeder ? "the document feeder delivered no page"
                                  : "the scanner delivered no image");
        return false;
    }
    if (job->lines < job->height) {
        job->height = job->lines;
        if (!FormatTakesManyPages(job->settings.format)) gJobs.firstHeight = job->lines;
    }
    if (job->settings.skipBlank && HeldPageBlank(job)) return DropBlankPage(job);
    if (!EndOutputPage(gJobs.output, &error)) {
        Fail(job, "server-error", error);
        return false;
    }
    if (!ManyPages(*job) && !CloseOutput(job, 1)) return false;
    if (!job->settings.feeder) {
        job->state = kPageJobDone;
        return false;
    }
    return true;
}

} // namespace

bool StartPageJobs(std::string* error) {
    const char* tmp = std::getenv("TMPDIR");
    return MakeResultsFolder(tmp && *tmp ? tmp : "/tmp", &gJobs.folder, error);
}

void StopPageJobs() {
    if (gJobs.job) {
        if (gJobs.job->state == kPageJobScanning)
            StopPageJob(gJobs.job.get(), kPageJobCancelled, nullptr, nullptr);
        ForgetPageJob(gJobs.job.get());
    }
    ClearSession();
    if (!gJobs.folder.empty()) rmdir(gJobs.folder.c_str());
    gJobs.folder.clear();
}

const std::string& PageResultsFolder() {
    return gJobs.folder;
}

namespace {

// What the lease asks of the page job that holds the scanner. Between pages
// or before the first one, with no event stream open, it is held until its
// client goes quiet.
bool Scanning() {
    return gJobs.scan.scanning;
}

bool Followed() {
    return gJobs.job && gJobs.job->followed;
}

time_t LastActivity() {
    return gJobs.job ? gJobs.job->lastActivity : 0;
}

void Dropped() {
    PageJob* job = gJobs.job.get();
    if (!job) return;
    std::fprintf(stderr, "qv70d: page job %s dropped: its client went quiet\n", job->id.c_str());
    StopPageJob(job, kPageJobFailed, "timeout", "the job waited too long for its page");
}

constexpr LeaseHolder kHolder{Scanning, Followed, LastActivity, Dropped};

} // namespace

bool CreatePageJob(const PageJobSettings& settings, PageJob** created, PageJobRefusal* refusal) {
    if (ScannerBusy()) {
        *refusal = {503, "busy", kBusyReason};
        return false;
    }
    if (settings.feeder) {
        ClientError failure;
        int loaded = FeederLoaded(&failure);
        if (loaded == 0) {
            *refusal = {409, "no-paper", "the document feeder is empty"};
            return false;
        }
        if (loaded < 0) {
            *refusal = {500, "device-error", failure.text};
            return false;
        }
    }
    if (gJobs.job) ForgetPageJob(gJobs.job.get());
    auto job = std::make_unique<PageJob>();
    job->id = NewId();
    job->settings = settings;
    job->state = kPageJobScanning;
    job->lastActivity = time(nullptr);
    gJobs.job = std::move(job);
    *created = gJobs.job.get();
    TakeScanner(ScannerUser::kPage, &kHolder);
    std::fprintf(stderr, "qv70d: page job %s: %s%s, mode %d, %d dpi, %s\n", (*created)->id.c_str(),
                 settings.preview ? "preview, " : "", settings.feeder ? "feeder" : "flatbed",
                 settings.scanMode, settings.resolution, PageFormatName(settings.format));
    return true;
}

PageJob* FindPageJob(const std::string& id) {
    return gJobs.job && gJobs.job->id == id ? gJobs.job.get() : nullptr;
}

namespace {

bool ScanStep(PageJob* job) {
    if (!gJobs.pageOpen) return BeginPage(job);
    PageRows rows{};
    ClientError failure;
    if (!NextPageRows(&gJobs.scan, &rows, &failure)) return FailClient(job, failure);
    std::string error;
    if (!WriteOutputRows(gJobs.output, rows.data, rows.count, gJobs.scan.stride, &error)) {
        Fail(job, "server-error", error);
        return false;
    }
    job->lines += rows.count;
    if (job->settings.skipBlank)
        for (int32_t i = 0; i < rows.count; ++i)
            AppendPageRow(&gJobs.held, rows.data + static_cast<size_t>(i) * gJobs.scan.stride);
    if (!gJobs.scan.ended) return true;
    return FinishPage(job);
}

} // namespace

bool AdvancePageJob(PageJob* job) {
    if (job != gJobs.job.get() || job->state != kPageJobScanning) return false;
    job->lastActivity = time(nullptr);
    if (ScanStep(job)) return true;
    // Whatever way the job ended, nothing of a page is left under way. The
    // files of pages completed before a failure stay.
    NoteKeptPages(job, EndPage(job));
    if (job->settings.skipBlank)
        std::fprintf(stderr, "qv70d: page job %s: %d blank page%s left out, %d kept\n",
                     job->id.c_str(), job->blankPages, job->blankPages == 1 ? "" : "s",
                     job->state == kPageJobDone ? job->page : 0);
    ReleaseScanner(ScannerUser::kPage);
    return false;
}

void StopPageJob(PageJob* job, PageJobState state, const char* code, const char* message) {
    if (job != gJobs.job.get() || job->state != kPageJobScanning) return;
    int32_t kept = EndPage(job);
    ReleaseScanner(ScannerUser::kPage);
    job->state = state;
    if (code) job->errorCode = code;
    if (message) job->errorMessage = message;
    NoteKeptPages(job, kept);
    std::fprintf(stderr, "qv70d: page job %s %s\n", job->id.c_str(),
                 state == kPageJobCancelled ? "cancelled" : "ended");
}

void ForgetPageJob(PageJob* job) {
    if (job != gJobs.job.get()) return;
    if (job->state == kPageJobScanning) StopPageJob(job, kPageJobCancelled, nullptr, nullptr);
    RemoveResults(job);
    gJobs.job.reset();
}

int32_t PageJobProgress(const PageJob& job) {
    if (job.state == kPageJobDone) return 100;
    if (job.height <= 0) return 0;
    int64_t percent = static_cast<int64_t>(job.lines) * 100 / job.height;
    return static_cast<int32_t>(percent > 99 ? 99 : percent);
}

const char* PageJobStateName(PageJobState state) {
    switch (state) {
    case kPageJobScanning:
        return "scanning";
    case kPageJobDone:
        return "done";
    case kPageJobFailed:
        return "failed";
    case kPageJobCancelled:
        return "cancelled";
    }
    return "failed";
}
