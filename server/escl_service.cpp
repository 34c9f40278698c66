// The eSCL resources: capabilities, status, job creation, pages, image info
// and cancelling, with one job at a time.
#include "escl_service.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "escl_documents.h"
#include "page_jobs.h"
#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_host.h"
#include "scan_jobs.h"
#include "scan_settings.h"

namespace {

constexpr const char* kJobsPath = "/eSCL/ScanJobs";
// Seconds a client is told to wait while the scanner is busy.
constexpr const char* kRetryAfter = "5";

// The state of the whole service. It has no lock, because every call comes from the one HTTP
// thread.
struct EsclService {
    ScannerModel model;
    int jobTimeout;
    PageScan page;
    std::string pageJob; // uuid of the job whose page is under way
    uint64_t pageNumber; // counts pages started, so a stale stream is recognised
    int feederLoaded;    // the last feeder answer: -1 unknown, 0 empty, 1 loaded
    uint32_t idleBlocks; // driver memory blocks held between scans
};

// Static storage starts zeroed, so pageNumber is 0 until the first page, which becomes number 1.
EsclService gService;

void Plain(EsclReply* reply, int status, const std::string& reason) {
    reply->status = status;
    reply->contentType = "text/plain; charset=utf-8";
    reply->body = reason + "\n";
}

void Xml(EsclReply* reply, std::string body) {
    reply->status = 200;
    reply->contentType = "text/xml";
    reply->body = std::move(body);
}

void NotAllowed(EsclReply* reply, const char* allow) {
    Plain(reply, 405, "method not allowed");
    reply->headers.emplace_back("Allow", allow);
}

void Busy(EsclReply* reply, const std::string& reason) {
    Plain(reply, 503, reason);
    reply->headers.emplace_back("Retry-After", kRetryAfter);
}

// Whether a Host header may go into a Location: a name or address and a port.
bool PlainHost(const std::string& host) {
    // The header comes from the client and would be copied into a reply header, so blanks, slashes
    // and line breaks are refused. Brackets and colons let "[::1]:8080" through. On false,
    // CreateJob sends the path alone.
    if (host.empty() || host.size() > 255) return false;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
              c == '[' || c == ']'))
            return false;
    return true;
}

int QueryFeeder() {
    if (!gService.model.hasFeeder) return -1;
    // During a page the answer of the last query stands: the scan owns the device.
    if (gService.page.active || PageJobScanning()) return gService.feederLoaded;
    int32_t result = KOR_SCAN_IfADFWork();
    // Any answer other than 0 or 1 becomes -1, unknown. CreateJob refuses only on 0, so an unknown
    // feeder does not stop a job.
    gService.feederLoaded = result == 0 ? 0 : result == 1 ? 1 : -1;
    return gService.feederLoaded;
}

bool PageOf(const ScanJob& job) {
    // Both tests are needed: the first says that a page is under way, the second that it belongs
    // to this job and not to another one.
    return gService.page.active && gService.pageJob == job.uuid;
}

// Between scans the scan module holds only what lives from module open to
// close; a page that left more behind leaked it.
void CheckDriverMemory() {
    uint32_t blocks = PlatformLiveBlocks();
    // The baseline is not moved after a difference, so blocks left behind once are reported again
    // after later pages. The signed casts let a count below the baseline print as a negative
    // number.
    if (blocks != gService.idleBlocks)
        std::fprintf(stderr, "qv70d: warning: %d blocks of driver memory were not given back\n",
                     static_cast<int>(blocks) - static_cast<int>(gService.idleBlocks));
}

void GiveUpPage() {
    // Noted before the page is abandoned, so that the memory check runs only when a scan was
    // really stopped. The job itself is not ended here; callers do that, and they must find it
    // before pageJob is cleared.
    bool active = gService.page.active;
    AbandonPage(&gService.page);
    gService.pageJob.clear();
    if (active) CheckDriverMemory();
}

void CreateJob(const EsclRequest& request, EsclReply* reply) {
    if (request.bodyTooLarge) return Plain(reply, 413, "the scan settings are too large");
    // The busy test comes before parsing and before the feeder is asked, so the device is not
    // touched for a job that could not start anyway. EsclHoldsScanner may drop a quiet job here
    // and so make room for this one.
    if (EsclHoldsScanner() || PageJobHoldsScanner())
        return Busy(reply, "the scanner is busy with another job");
    JobSettings settings{};
    SettingsRefusal refusal{};
    if (!ParseScanSettings(request.body->data(), request.body->size(), gService.model, &settings,
                           &refusal))
        return Plain(reply, refusal.status, refusal.reason);
    if (settings.feeder && QueryFeeder() == 0)
        return Plain(reply, 409, "the document feeder is empty");
    ScanJob* job = AddJob(settings);
    reply->status = 201;
    std::string path = JobPath(*job);
    reply->headers.emplace_back("Location",
                                PlainHost(request.host) ? "http://" + request.host + path : path);
    std::fprintf(stderr, "qv70d: job %s: %s, mode %d, %d x %d dpi, %s\n", job->uuid.c_str(),
                 settings.feeder ? "feeder" : "platen", settings.scanMode, settings.xResolution,
                 settings.yResolution, settings.format.c_str());
}

void NextDocument(ScanJob* job, EsclReply* reply) {
    if (JobEnded(*job)) return Plain(reply, 404, "the job has no more pages");
    if (gService.page.active) return Busy(reply, "a page is being scanned");
    // The platen gives one page per job, so asking again ends the job instead of scanning the same
    // sheet twice.
    if (!job->settings.feeder && job->pagesDone > 0) {
        EndJob(job, kJobCompleted, "JobCompletedSuccessfully");
        return Plain(reply, 404, "the job has no more pages");
    }
    PageRefusal refusal{};
    if (!BeginPage(&gService.page, job->settings, &refusal)) {
        // A 404 from BeginPage after at least one page is the normal end of a feeder job: with
        // three sheets, the fourth request gets 404 and the job counts as completed. A 404 on the
        // first page, or any other status, aborts it.
        if (refusal.status == 404 && job->pagesDone > 0)
            EndJob(job, kJobCompleted, "JobCompletedSuccessfully");
        else
            EndJob(job, kJobAborted, "AbortedBySystem");
        if (refusal.status == 404) gService.feederLoaded = 0;
        CheckDriverMemory();
        std::fprintf(stderr, "qv70d: job %s: %s\n", job->uuid.c_str(), refusal.reason.c_str());
        return Plain(reply, refusal.status, refusal.reason);
    }
    job->state = kJobProcessing;
    // Set only once BeginPage has succeeded, so a page that never started leaves no job marked as
    // its owner.
    gService.pageJob = job->uuid;
    reply->status = 200;
    reply->contentType = job->settings.format;
    reply->streamsPage = true;
    // The new number goes out with the reply, and StreamPage and EndPageStream compare it, so
    // calls for an earlier page can no longer touch this one.
    reply->page = ++gService.pageNumber;
}

void JobResource(const EsclRequest& request, const std::string& rest, EsclReply* reply) {
    // "uuid/NextDocument" splits at the first slash. Without a slash, substr takes the whole text
    // and sub is empty, so "uuid" and "uuid/" both mean the job itself.
    size_t slash = rest.find('/');
    std::string uuid = rest.substr(0, slash);
    std::string sub = slash == std::string::npos ? "" : rest.substr(slash + 1);
    ScanJob* job = FindJob(uuid);
    if (!job) return Plain(reply, 404, "no such job");
    // Any request that names the job restarts its timeout, even one refused below for its method.
    job->lastActivity = time(nullptr);
    if (sub.empty()) {
        if (request.method != "DELETE") return NotAllowed(reply, "DELETE");
        // The scan is stopped before the job is ended. Deleting a job that has already ended
        // leaves its state alone and still answers 200.
        if (PageOf(*job)) GiveUpPage();
        if (!JobEnded(*job)) EndJob(job, kJobCanceled, "JobCanceledByUser");
        reply->status = 200;
        return;
    }
    if (sub == "NextDocument") {
        if (request.method != "GET") return NotAllowed(reply, "GET");
        return NextDocument(job, reply);
    }
    if (sub == "ScanImageInfo") {
        if (request.method != "GET") return NotAllowed(reply, "GET");
        // The page sizes are filled in by StreamPage when a page completes, so before that there
        // is nothing to report.
        if (job->pagesDone == 0) return Plain(reply, 404, "no page has been scanned yet");
        return Xml(reply, ScanImageInfoXml(*job));
    }
    Plain(reply, 404, "not found");
}

} // namespace

bool EsclHoldsScanner() {
    ScanJob* running = UnfinishedJob();
    if (!running) return false;
    // A job whose client went quiet does not hold the scanner for ever.
    if (!PageOf(*running) && time(nullptr) - running->lastActivity > gService.jobTimeout) {
        std::fprintf(stderr, "qv70d: job %s dropped: its client went quiet\n",
                     running->uuid.c_str());
        EndJob(running, kJobAborted, "AbortedBySystem");
        return false;
    }
    return true;
}

bool EsclPageActive() {
    return gService.page.active;
}

void StartEsclService(const ScannerModel& model, int jobTimeout) {
    gService.model = model;
    gService.jobTimeout = jobTimeout;
    gService.feederLoaded = -1;
    // The baseline for CheckDriverMemory, so this must run while no scan is under way; blocks held
    // by a scan would count as normal from then on.
    gService.idleBlocks = PlatformLiveBlocks();
}

void StopEsclService() {
    // The page goes first, so that no scan is left running for a job that has been forgotten.
    GiveUpPage();
    ClearJobs();
}

void HandleEsclRequest(const EsclRequest& request, EsclReply* reply) {
    *reply = EsclReply{};
    const std::string& path = request.path;
    if (path == "/eSCL/ScannerCapabilities") {
        if (request.method != "GET") return NotAllowed(reply, "GET");
        return Xml(reply, ScannerCapabilitiesXml(gService.model));
    }
    if (path == "/eSCL/ScannerStatus") {
        if (request.method != "GET") return NotAllowed(reply, "GET");
        // Busy whenever a new job would be refused: a job waiting for its
        // client holds the scanner as much as a page under way.
        bool busy = EsclHoldsScanner() || PageJobHoldsScanner();
        // busy has been worked out before Jobs() is read, so a job dropped for being quiet already
        // shows as aborted in this same answer.
        return Xml(reply, ScannerStatusXml(busy, QueryFeeder(), Jobs(), time(nullptr)));
    }
    if (path == kJobsPath || path == std::string(kJobsPath) + "/") {
        if (request.method != "POST") return NotAllowed(reply, "POST");
        return CreateJob(request, reply);
    }
    // The bare path, with or without its slash, was handled above, so what follows the prefix here
    // is not empty.
    std::string prefix = std::string(kJobsPath) + "/";
    if (path.compare(0, prefix.size(), prefix) == 0)
        return JobResource(request, path.substr(prefix.size()), reply);
    Plain(reply, 404, "not found");
}

ssize_t StreamPage(uint64_t page, char* out, size_t max) {
    if (page != gService.pageNumber || !gService.page.active) return -1;
    std::string error;
    ssize_t count = TakePageBytes(&gService.page, out, max, &error);
    // Looked up before pageJob is cleared below. The result is tested before each use, so the page
    // can finish even when no job is found.
    ScanJob* job = FindJob(gService.pageJob);
    if (count > 0) return count;
    if (count == 0) {
        if (job) {
            ++job->pagesDone;
            job->pageWidth = gService.page.image.width;
            job->pageHeight = gService.page.rowsDone;
            // Bits are rounded up to whole bytes: 2550 pixels at 1 bit give (2550 + 7) / 8 = 319,
            // and at 24 bits 61207 / 8 = 7650.
            job->pageBytesPerLine =
                (gService.page.image.width * gService.page.image.bitsPerPixel + 7) / 8;
            job->lastActivity = time(nullptr);
            // A feeder job stays open, since only the next NextDocument can tell whether another
            // sheet follows.
            if (!job->settings.feeder) EndJob(job, kJobCompleted, "JobCompletedSuccessfully");
        }
        gService.pageJob.clear();
        CheckDriverMemory();
        return 0;
    }
    std::fprintf(stderr, "qv70d: the page failed: %s\n", error.c_str());
    if (job) EndJob(job, kJobAborted, "AbortedBySystem");
    gService.pageJob.clear();
    CheckDriverMemory();
    return -1;
}

void EndPageStream(uint64_t page) {
    // A stream that ended normally, or one whose page has been replaced, changes nothing here.
    if (page != gService.pageNumber || !gService.page.active) return;
    std::fprintf(stderr, "qv70d: the client went away during a page; the scan is ended\n");
    // The job must be found before GiveUpPage, which clears pageJob.
    if (ScanJob* job = FindJob(gService.pageJob)) EndJob(job, kJobAborted, "AbortedBySystem");
    GiveUpPage();
}
