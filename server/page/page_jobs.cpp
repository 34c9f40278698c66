// Running the scan page's jobs through the scan module, a chunk of rows at
// a time, into files in a private folder.
#include "page/page_jobs.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "device_status.h"
#include "driver_errors.h"
#include "job_scan_param.h"
#include "page/results_folder.h"
#include "qv70_32.h"
#include "scanner_lease.h"
#include "virtual_device.h"

namespace {

// Rows asked of KOR_SCAN_GetData at a time: about this many bytes, so that
// other requests are answered between chunks.
constexpr int32_t kChunkBytes = 64 * 1024;

struct PageJobs {
    std::string folder;
    std::unique_ptr<PageJob> job;
    uint64_t counter;
    // The page under way.
    bool scanning; // KOR_SCAN_EndScan is due
    PageOutput* output;
    std::string outputPath;
    uint8_t* rows;
    int32_t chunk, stride;
    bool pageOpen;
    int32_t firstWidth, firstHeight;
};

PageJobs gJobs;

int32_t BitsPerPixel(int32_t mode) {
    return mode == KOR_MODE_COLOR ? 24 : mode == KOR_MODE_GRAY ? 8 : 1;
}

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

JobScan ScanOf(const PageJobSettings& s) {
    return JobScan{s.feeder, s.scanMode, s.resolution, s.resolution, s.left,
                   s.top,    s.width,    s.height,     s.brightness, s.contrast};
}

void Fail(PageJob* job, const char* code, const std::string& message) {
    job->state = kPageJobFailed;
    job->errorCode = code;
    job->errorMessage = message;
    std::fprintf(stderr, "qv70d: page job %s: %s\n", job->id.c_str(), message.c_str());
}

void FailDriver(PageJob* job, int32_t result, const char* doing) {
    Fail(job, ClassifyDriverResult(result).pageCode, DescribeDriverFailure(result, doing));
}

// Ends the scan and the page in progress, if any; a file not complete is
// removed.
void EndPage() {
    if (gJobs.scanning) KOR_SCAN_EndScan();
    gJobs.scanning = false;
    std::free(gJobs.rows);
    gJobs.rows = nullptr;
    if (gJobs.output) {
        DiscardPageOutput(gJobs.output);
        gJobs.output = nullptr;
        unlink(gJobs.outputPath.c_str());
    }
    gJobs.pageOpen = false;
}

void RemoveResults(PageJob* job) {
    for (const PageResult& result : job->results)
        unlink(result.path.c_str());
    job->results.clear();
}

bool OpenOutput(PageJob* job) {
    char name[64];
    std::snprintf(name, sizeof name, "/result-%s-%zu.%s", job->id.c_str(), job->results.size() + 1,
                  PageFormatExtension(job->settings.format));
    gJobs.outputPath = gJobs.folder + name;
    std::string error;
    gJobs.output = OpenPageOutput(job->settings.format, gJobs.outputPath, &error);
    if (!gJobs.output) {
        Fail(job, "server-error", error);
        return false;
    }
    return true;
}

// Completes the file in progress and adds it to the results.
bool CloseOutput(PageJob* job, int32_t pages) {
    std::string error;
    PageOutput* output = gJobs.output;
    gJobs.output = nullptr;
    if (!FinishPageOutput(output, &error)) {
        unlink(gJobs.outputPath.c_str());
        Fail(job, "server-error", error);
        return false;
    }
    struct stat info {};
    stat(gJobs.outputPath.c_str(), &info);
    job->results.push_back(PageResult{gJobs.outputPath, job->settings.format,
                                      static_cast<int64_t>(info.st_size), pages, gJobs.firstWidth,
                                      gJobs.firstHeight});
    return true;
}

// Starts the next page. false when the job ended instead (the feeder is
// empty after the last page, or the start failed).
bool BeginPage(PageJob* job) {
    const PageJobSettings& s = job->settings;
    // The virtual scanner's log of commands would grow with every page of a
    // server that runs for days; nothing here reads it.
    ForgetVirtualCommands();
    if (s.feeder) {
        int32_t feeder = KOR_SCAN_IfADFWork();
        if (feeder < 0 || feeder == KOR_MIRROR_OUT_OF_MEMORY) {
            FailDriver(job, feeder, "asking the document feeder");
            return false;
        }
        if (feeder == 0) {
            if (job->page == 0) {
                Fail(job, "no-paper", "the document feeder is empty");
                return false;
            }
            if (gJobs.output && !CloseOutput(job, job->page)) return false;
            job->state = kPageJobDone;
            return false;
        }
    }
    JobScanParam param;
    BuildJobScanParam(ScanOf(s), &param);
    int32_t result = KOR_SCAN_SetParam(&param.param);
    if (result != 0) {
        FailDriver(job, result, "setting the scan parameters");
        return false;
    }
    ScanInfo info{};
    result = KOR_SCAN_GetInfo(s.feeder ? 1 : 0, &info);
    if (result != 0) {
        FailDriver(job, result, "working out the image size");
        return false;
    }
    if (info.imageWidth <= 0 || info.imageHeight <= 0) {
        Fail(job, "bad-request", "the area is smaller than one pixel at this resolution");
        return false;
    }
    ScanStartInfo start{};
    result = KOR_SCAN_StartScan(0, 0, &start);
    gJobs.scanning = true;
    if (result != 0) {
        FailDriver(job, result, "starting the scan");
        return false;
    }
    PageImage image{start.imageWidth, start.imageHeight, BitsPerPixel(s.scanMode),
                    info.xDpi,        info.yDpi,         s.feeder};
    if (start.imageHeight <= 0 ||
        start.rowStride < (start.imageWidth * image.bitsPerPixel + 7) / 8) {
        Fail(job, "device-error", "the scanner announced an image of no size");
        return false;
    }
    gJobs.stride = start.rowStride;
    gJobs.chunk = kChunkBytes / gJobs.stride;
    if (gJobs.chunk < 1) gJobs.chunk = 1;
    if (gJobs.chunk > 65535) gJobs.chunk = 65535;
    gJobs.rows = static_cast<uint8_t*>(
        std::malloc(static_cast<size_t>(gJobs.chunk) * static_cast<size_t>(gJobs.stride)));
    if (!gJobs.rows) {
        Fail(job, "out-of-memory", "out of memory");
        return false;
    }
    if (!gJobs.output && !OpenOutput(job)) return false;
    std::string error;
    if (!BeginOutputPage(gJobs.output, image, &error)) {
        Fail(job, "server-error", error);
        return false;
    }
    gJobs.pageOpen = true;
    ++job->page;
    job->lines = 0;
    job->height = start.imageHeight;
    if (job->page == 1 || !PageOutputTakesManyPages(s.format)) {
        gJobs.firstWidth = start.imageWidth;
        gJobs.firstHeight = start.imageHeight;
    }
    return true;
}

// The page under way is complete (height rows, or the device ended it).
bool FinishPage(PageJob* job) {
    KOR_SCAN_EndScan();
    gJobs.scanning = false;
    std::free(gJobs.rows);
    gJobs.rows = nullptr;
    gJobs.pageOpen = false;
    std::string error;
    if (job->lines == 0) {
        // A feeder that had nothing more to give after all.
        if (job->page > 1) {
            --job->page;
            if (!PageOutputTakesManyPages(job->settings.format)) {
                EndPage(); // the empty page's own file goes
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
        if (!PageOutputTakesManyPages(job->settings.format)) gJobs.firstHeight = job->lines;
    }
    if (!EndOutputPage(gJobs.output, &error)) {
        Fail(job, "server-error", error);
        return false;
    }
    bool manyPages = job->settings.feeder && PageOutputTakesManyPages(job->settings.format);
    if (!manyPages && !CloseOutput(job, 1)) return false;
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
    if (!gJobs.folder.empty()) rmdir(gJobs.folder.c_str());
    gJobs.folder.clear();
}

namespace {

// What the lease asks of the page job that holds the scanner. Between pages
// or before the first one, with no event stream open, it is held until its
// client goes quiet.
bool Scanning() {
    return gJobs.scanning;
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
        int32_t feeder = KOR_SCAN_IfADFWork();
        if (feeder == 0) {
            *refusal = {409, "no-paper", "the document feeder is empty"};
            return false;
        }
        if (feeder < 0 || feeder == KOR_MIRROR_OUT_OF_MEMORY) {
            *refusal = {500, "device-error",
                        DescribeDriverFailure(feeder, "asking the document feeder")};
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
    int32_t left = job->height - job->lines;
    int32_t wanted = left < gJobs.chunk ? left : gJobs.chunk;
    int32_t got = KOR_SCAN_GetData(gJobs.rows, 0, 0, wanted);
    if (got < 0) {
        FailDriver(job, got, "reading the image");
        return false;
    }
    if (got > wanted) got = wanted; // never take more rows than the buffer was asked for
    std::string error;
    if (!WriteOutputRows(gJobs.output, gJobs.rows, got, gJobs.stride, &error)) {
        Fail(job, "server-error", error);
        return false;
    }
    job->lines += got;
    if (job->lines < job->height && got == wanted) return true;
    return FinishPage(job);
}

} // namespace

bool AdvancePageJob(PageJob* job) {
    if (job != gJobs.job.get() || job->state != kPageJobScanning) return false;
    job->lastActivity = time(nullptr);
    if (ScanStep(job)) return true;
    // Whatever way the job ended, nothing of a page is left under way. The
    // files of pages completed before a failure stay.
    EndPage();
    ReleaseScanner(ScannerUser::kPage);
    return false;
}

void StopPageJob(PageJob* job, PageJobState state, const char* code, const char* message) {
    if (job != gJobs.job.get() || job->state != kPageJobScanning) return;
    EndPage();
    ReleaseScanner(ScannerUser::kPage);
    job->state = state;
    if (code) job->errorCode = code;
    if (message) job->errorMessage = message;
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
