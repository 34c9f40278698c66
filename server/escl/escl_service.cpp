// The eSCL routes and their handlers: the job list, the page under way and
// its stream, and the scanner taken through the lease.
#include "escl/escl_service.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "escl/escl_documents.h"
#include "escl/escl_icon.h"
#include "escl/escl_jobs.h"
#include "escl/escl_page.h"
#include "escl/escl_settings.h"
#include "http/host_check.h"
#include "scanner.h"
#include "scanner_lease.h"

namespace {

// Bytes handed to a page's connection at a time.
constexpr size_t kPageBlock = 64 * 1024;

struct EsclService {
    ScannerModel model;
    EsclPage page;
    std::string pageJob; // uuid of the job whose page is under way
    uint64_t pageNumber; // counts pages started, so a stale stream is recognised
    uint32_t idleBlocks; // driver memory blocks held between scans
    bool tokenGuards;    // every eSCL request shows the access token
};

EsclService gService;

void Xml(HttpReply* reply, std::string body) {
    reply->status = 200;
    reply->contentType = "text/xml";
    reply->body = std::move(body);
}

void Busy(HttpReply* reply, const std::string& reason) {
    PlainReply(reply, 503, reason);
    reply->headers.emplace_back("Retry-After", kRetryAfterSeconds);
}

// Whether a Host header may go into a Location: a name or address and a
// port, but no link-local address (its interface is not in it).
bool PlainHost(const std::string& host) {
    if (host.empty() || host.size() > 255 || IsLinkLocalHost(host)) return false;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
              c == '[' || c == ']'))
            return false;
    return true;
}

bool PageOf(const EsclJob& job) {
    return gService.page.active && gService.pageJob == job.uuid;
}

// Ends a job; the scanner is free once no job is left unfinished.
void FinishJob(EsclJob* job, JobState state, const char* reason) {
    EndJob(job, state, reason);
    if (!UnfinishedJob()) ReleaseScanner(ScannerUser::kEscl);
}

void GiveUpPage();

time_t LastActivity() {
    EsclJob* running = UnfinishedJob();
    return running ? running->lastActivity : 0;
}

// What the lease asks of the eSCL job that holds the scanner. A page whose
// client took no bytes for the job timeout counts as under way no longer:
// the lease drops its job then.
bool Scanning() {
    return gService.page.active && time(nullptr) - LastActivity() <= LeaseJobTimeout();
}

void Dropped() {
    EsclJob* running = UnfinishedJob();
    if (!running) return;
    std::fprintf(stderr, "qv70d: job %s dropped: its client went quiet\n", running->uuid.c_str());
    if (PageOf(*running)) GiveUpPage();
    EndJob(running, kJobAborted, "AbortedBySystem");
}

constexpr LeaseHolder kHolder{Scanning, nullptr, LastActivity, Dropped};

// Between scans the scan module holds only what lives from module open to
// close; a page that left more behind leaked it.
void CheckDriverMemory() {
    uint32_t blocks = DriverMemoryBlocks();
    if (blocks != gService.idleBlocks)
        std::fprintf(stderr, "qv70d: warning: %d blocks of driver memory were not given back\n",
                     static_cast<int>(blocks) - static_cast<int>(gService.idleBlocks));
}

void GiveUpPage() {
    bool active = gService.page.active;
    AbandonEsclPage(&gService.page);
    gService.pageJob.clear();
    if (active) CheckDriverMemory();
}

// The next bytes of page: a count, 0 when the page is complete, -1 when it
// failed or was given up.
ssize_t StreamPage(uint64_t page, char* out, size_t max) {
    if (page != gService.pageNumber || !gService.page.active) return -1;
    std::string error;
    ssize_t count = TakeEsclPageBytes(&gService.page, out, max, &error);
    EsclJob* job = FindJob(gService.pageJob);
    if (count > 0) {
        if (job) job->lastActivity = time(nullptr);
        return count;
    }
    if (count == 0) {
        if (job) {
            ++job->pagesDone;
            job->pageWidth = gService.page.scan.image.width;
            job->pageHeight = gService.page.scan.rowsDone;
            job->pageBytesPerLine = ImageRowBytes(gService.page.scan.image);
            job->lastActivity = time(nullptr);
            if (!job->settings.feeder) FinishJob(job, kJobCompleted, "JobCompletedSuccessfully");
        }
        gService.pageJob.clear();
        CheckDriverMemory();
        return 0;
    }
    std::fprintf(stderr, "qv70d: the page failed: %s\n", error.c_str());
    if (job) FinishJob(job, kJobAborted, "AbortedBySystem");
    gService.pageJob.clear();
    CheckDriverMemory();
    return -1;
}

// The connection that carried page is done; a page not yet complete is
// given up (its scan ended) and its job aborted.
void EndPageStream(uint64_t page) {
    if (page != gService.pageNumber || !gService.page.active) return;
    std::fprintf(stderr, "qv70d: the client went away during a page; the scan is ended\n");
    if (EsclJob* job = FindJob(gService.pageJob)) FinishJob(job, kJobAborted, "AbortedBySystem");
    GiveUpPage();
}

void Capabilities(const HttpRequest& request, const RouteParts&, HttpReply* reply) {
    std::string host = HeaderOr(request, "Host");
    Xml(reply, ScannerCapabilitiesXml(gService.model, PlainHost(host) ? "http://" + host : ""));
}

void Icon(const HttpRequest&, const RouteParts&, HttpReply* reply) {
    const std::string& png = ScannerIconPng();
    if (png.empty()) return PlainReply(reply, 500, "the icon could not be made");
    reply->status = 200;
    reply->contentType = "image/png";
    reply->body = png;
}

void Status(const HttpRequest&, const RouteParts&, HttpReply* reply) {
    // Busy whenever a new job would be refused: a job waiting for its
    // client holds the scanner as much as a page under way.
    bool busy = ScannerBusy();
    Xml(reply, ScannerStatusXml(busy, FeederState(), Jobs(), time(nullptr)));
}

void CreateJob(const HttpRequest& request, const RouteParts&, HttpReply* reply) {
    if (request.bodyTooLarge) return PlainReply(reply, 413, "the scan settings are too large");
    if (ScannerBusy()) return Busy(reply, kBusyReason);
    EsclJobSettings settings{};
    SettingsRefusal refusal{};
    if (!ParseScanSettings(request.body.data(), request.body.size(), gService.model, &settings,
                           &refusal))
        return PlainReply(reply, refusal.status, refusal.reason);
    if (settings.feeder && FeederState() == 0)
        return PlainReply(reply, 409, "the document feeder is empty");
    EsclJob* job = AddJob(settings);
    job->owner = request.peer;
    TakeScanner(ScannerUser::kEscl, &kHolder);
    reply->status = 201;
    std::string path = JobPath(*job);
    std::string host = HeaderOr(request, "Host");
    reply->headers.emplace_back("Location", PlainHost(host) ? "http://" + host + path : path);
    std::fprintf(stderr, "qv70d: job %s: %s, mode %d, %d x %d dpi, %s\n", job->uuid.c_str(),
                 settings.feeder ? "feeder" : "platen", settings.scanMode, settings.xResolution,
                 settings.yResolution, settings.format.c_str());
}

// The job a route's {} names, its client's activity noted; null with a 404,
// also for a job another address created.
EsclJob* JobOf(const HttpRequest& request, const RouteParts& parts, HttpReply* reply) {
    EsclJob* job = FindJob(parts[0]);
    if (!job || (!gService.tokenGuards && job->owner != request.peer)) {
        PlainReply(reply, 404, "no such job");
        return nullptr;
    }
    job->lastActivity = time(nullptr);
    return job;
}

void CancelJob(const HttpRequest& request, const RouteParts& parts, HttpReply* reply) {
    EsclJob* job = JobOf(request, parts, reply);
    if (!job) return;
    if (PageOf(*job)) GiveUpPage();
    if (!JobEnded(*job)) FinishJob(job, kJobCanceled, "JobCanceledByUser");
    reply->status = 200;
}

void NextDocument(const HttpRequest& request, const RouteParts& parts, HttpReply* reply) {
    EsclJob* job = JobOf(request, parts, reply);
    if (!job) return;
    if (JobEnded(*job)) return PlainReply(reply, 404, "the job has no more pages");
    if (gService.page.active) return Busy(reply, "a page is being scanned");
    if (!job->settings.feeder && job->pagesDone > 0) {
        FinishJob(job, kJobCompleted, "JobCompletedSuccessfully");
        return PlainReply(reply, 404, "the job has no more pages");
    }
    EsclPageRefusal refusal{};
    if (!BeginEsclPage(&gService.page, job->settings, &refusal)) {
        if (refusal.status == 404 && job->pagesDone > 0)
            FinishJob(job, kJobCompleted, "JobCompletedSuccessfully");
        else
            FinishJob(job, kJobAborted, "AbortedBySystem");
        if (refusal.status == 404) NoteFeederEmpty();
        CheckDriverMemory();
        std::fprintf(stderr, "qv70d: job %s: %s\n", job->uuid.c_str(), refusal.reason.c_str());
        return PlainReply(reply, refusal.status, refusal.reason);
    }
    job->state = kJobProcessing;
    gService.pageJob = job->uuid;
    uint64_t page = ++gService.pageNumber;
    reply->status = 200;
    reply->contentType = job->settings.format;
    reply->kind = HttpBody::kStream;
    reply->stream.read = [page](char* out, size_t max) { return StreamPage(page, out, max); };
    reply->stream.done = [page] { EndPageStream(page); };
    reply->stream.blockSize = kPageBlock;
}

void ImageInfo(const HttpRequest& request, const RouteParts& parts, HttpReply* reply) {
    EsclJob* job = JobOf(request, parts, reply);
    if (!job) return;
    if (job->pagesDone == 0) return PlainReply(reply, 404, "no page has been scanned yet");
    Xml(reply, ScanImageInfoXml(*job));
}

void NotFound(HttpReply* reply) {
    PlainReply(reply, 404, "not found");
}

void NotAllowed(HttpReply* reply, const std::string&) {
    PlainReply(reply, 405, "method not allowed");
}

void Unauthorized(HttpReply* reply) {
    PlainReply(reply, 401, "this scanner needs its access token");
}

// HEAD answers as GET does, without the body, for the documents and the
// icon (clients probe them so); a page is not scanned for a HEAD.
constexpr Route kRoutes[] = {
    {"GET", "/eSCL/ScannerCapabilities", Capabilities, false},
    {"HEAD", "/eSCL/ScannerCapabilities", Capabilities, false},
    {"GET", "/eSCL/ScannerStatus", Status, false},
    {"HEAD", "/eSCL/ScannerStatus", Status, false},
    {"GET", kIconPath, Icon, false},
    {"HEAD", kIconPath, Icon, false},
    {"POST", "/eSCL/ScanJobs", CreateJob, true},
    {"POST", "/eSCL/ScanJobs/", CreateJob, true},
    {"DELETE", "/eSCL/ScanJobs/{}", CancelJob, true},
    {"GET", "/eSCL/ScanJobs/{}/NextDocument", NextDocument, true},
    {"GET", "/eSCL/ScanJobs/{}/ScanImageInfo", ImageInfo, false},
};

constexpr RouteGroup kGroup{
    .owns = nullptr,
    .guard = kTokenUnlessEsclOpen,
    .xmlRefusal = "scan settings are sent as XML (text/xml or application/xml)",
    .routes = kRoutes,
    .routeCount = std::size(kRoutes),
    .notFound = NotFound,
    .notAllowed = NotAllowed,
    .unauthorized = Unauthorized,
};

} // namespace

void StartEsclService(const ScannerModel& model, bool tokenGuardsEscl) {
    gService.model = model;
    gService.tokenGuards = tokenGuardsEscl;
    gService.idleBlocks = DriverMemoryBlocks();
}

void StopEsclService() {
    GiveUpPage();
    ClearJobs();
    ReleaseScanner(ScannerUser::kEscl);
}

const RouteGroup& EsclRoutes() {
    return kGroup;
}
