// The scan page's files and JSON API: routes, the token check, and the
// documents the API answers with.
#include "page_api.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "access_token.h"
#include "escl_service.h"
#include "page_jobs.h"
#include "page_settings.h"
#include "qv70_32.h"
#include "static_files.h"

namespace {

using nlohmann::json;

// Answers the requests of the scan page: the JSON API goes through a token check and then to a
// handler by path, and other paths are looked up among the page's files. Handlers fill a PageReply
// and send nothing themselves; the HTTP layer turns it into a response. A job is created by POST,
// then its event stream drives it: NextPageEvent advances the scan, and EndPageEvents must follow
// when the stream closes. The handlers share the one gApi, which StartPageApi has to fill first.
constexpr const char* kRetryAfter = "5";
constexpr const char* kJobsPath = "/api/jobs";

struct PageApi {
    ScannerModel model;
    std::string webDir;
    std::string token;
    bool esclWithoutToken;
    int feederLoaded; // the last feeder answer: -1 unknown, 0 empty, 1 loaded
};

// Used without a lock, since calls come from the one thread that serves HTTP. A second thread
// calling in would race on feederLoaded.
PageApi gApi;

// A reply's text. Reasons may quote a request's bytes cut short in the
// middle of a character: those are replaced rather than thrown about.
std::string Text(const json& body) {
    // The indent of -1 keeps the text on one line, and line breaks inside strings are escaped.
    // NextPageEvent needs that, as a raw line break would end its data field early.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Sets no kind: it counts on the PageReply{} reset in HandlePageRequest, which leaves kReplyBody.
// Headers are appended, so callers add their own after this call.
void Json(PageReply* reply, int status, const json& body) {
    reply->status = status;
    reply->contentType = "application/json";
    reply->body = Text(body);
    reply->headers.emplace_back("Cache-Control", "no-store");
}

void Error(PageReply* reply, int status, const std::string& code, const std::string& message) {
    Json(reply, status, json{{"error", code}, {"message", message}});
}

void NotAllowed(PageReply* reply, const char* allow) {
    Error(reply, 405, "method-not-allowed", "this path takes " + std::string(allow));
    reply->headers.emplace_back("Allow", allow);
}

bool TokenMatches(const std::string& authorization) {
    return gApi.token.empty() || AuthorizationMatches(authorization, gApi.token);
}

std::string Trimmed(const std::string& text) {
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

bool ScannerBusy() {
    return PageJobHoldsScanner() || EsclHoldsScanner();
}

// The feeder, asked only while no page is under way (the scan owns the
// device then); meanwhile the last answer stands.
int QueryFeeder() {
    if (PageJobScanning() || EsclPageActive()) return gApi.feederLoaded;
    int32_t result = KOR_SCAN_IfADFWork();
    // Only 0 and 1 count as answers; another result is kept as -1, and ScannerJson then leaves the
    // feeder field out.
    gApi.feederLoaded = result == 0 ? 0 : result == 1 ? 1 : -1;
    return gApi.feederLoaded;
}

json ScannerJson() {
    const ScannerModel& m = gApi.model;
    json formats = json::array();
    for (PageFormat f : {kPagePdf, kPageJpeg, kPagePng, kPageTiff})
        formats.push_back(PageFormatName(f));
    json sources = json::array({"flatbed"});
    if (m.hasFeeder) sources.push_back("adf");
    json info = {{"product", Trimmed(m.product)},
                 {"name", m.name},
                 {"model", m.modelCode},
                 {"bed", {{"width", m.bedWidth}, {"height", m.bedLength}}},
                 {"resolutions", PageResolutions(m)},
                 {"modes", {"lineart", "halftone", "gray", "color"}},
                 {"sources", sources},
                 {"formats", formats},
                 {"state", ScannerBusy() ? "busy" : "idle"}};
    if (m.hasFeeder) {
        int feeder = QueryFeeder();
        if (feeder >= 0) info["feeder"] = feeder ? "loaded" : "empty";
    }
    return info;
}

json JobJson(const PageJob& job) {
    json results = json::array();
    for (size_t i = 0; i < job.results.size(); ++i) {
        const PageResult& r = job.results[i];
        // The number in the URL counts from 1, as JobResource takes it: results[0] is found under
        // results/1.
        results.push_back(
            {{"url", std::string(kJobsPath) + "/" + job.id + "/results/" + std::to_string(i + 1)},
             {"format", PageFormatName(r.format)},
             {"type", PageFormatMime(r.format)},
             {"extension", PageFormatExtension(r.format)},
             {"bytes", r.bytes},
             {"pages", r.pages},
             {"width", r.width},
             {"height", r.height}});
    }
    json error = nullptr;
    if (job.state == kPageJobFailed)
        error = {{"code", job.errorCode}, {"message", job.errorMessage}};
    const PageJobSettings& s = job.settings;
    return {{"id", job.id},
            {"state", PageJobStateName(job.state)},
            {"preview", s.preview},
            {"area", {{"left", s.left}, {"top", s.top}, {"width", s.width}, {"height", s.height}}},
            {"page", job.page},
            {"lines", job.lines},
            {"height", job.height},
            {"progress", PageJobProgress(job)},
            {"error", error},
            {"results", results}};
}

void CreateJob(const PageRequest& request, PageReply* reply) {
    if (request.bodyTooLarge || request.body->size() > kMaxPageBody)
        return Error(reply, 413, "too-large",
                     "the body is larger than " + std::to_string(kMaxPageBody) + " bytes");
    // A JSON type, which a form of another site cannot send without the
    // browser asking this server first.
    const std::string& type = request.contentType;
    // Character 16 is the one after the type, so "application/json; charset=utf-8" passes while
    // "application/jsonp" gets the 415. The comparison is case-sensitive, and a missing header
    // fails it.
    if (type.compare(0, 16, "application/json") != 0 ||
        (type.size() > 16 && type[16] != ';' && type[16] != ' '))
        return Error(reply, 415, "unsupported-media-type", "the body must be application/json");
    PageJobSettings settings{};
    std::string reason;
    if (!ParsePageJob(request.body->data(), request.body->size(), gApi.model, &settings, &reason))
        return Error(reply, 400, "bad-request", reason);
    PageJob* job = nullptr;
    PageJobRefusal refusal{};
    if (!CreatePageJob(settings, &job, &refusal)) {
        Error(reply, refusal.status, refusal.code, refusal.message);
        if (refusal.status == 503) reply->headers.emplace_back("Retry-After", kRetryAfter);
        // The refusal is itself news about the feeder: kept here, it is what QueryFeeder returns
        // while a page is under way.
        if (refusal.code == "no-paper") gApi.feederLoaded = 0;
        return;
    }
    Json(reply, 201, JobJson(*job));
    reply->headers.emplace_back("Location", std::string(kJobsPath) + "/" + job->id);
}

// Serves what lies below /api/jobs/: "7/results/2" splits into the id "7" and the sub-path
// "results/2". With no slash, substr takes the whole text as the id and the sub-path is empty,
// which addresses the job itself, as does a single trailing slash.
void JobResource(const PageRequest& request, const std::string& rest, PageReply* reply) {
    size_t slash = rest.find('/');
    std::string id = rest.substr(0, slash);
    std::string sub = slash == std::string::npos ? "" : rest.substr(slash + 1);
    PageJob* job = FindPageJob(id);
    if (!job) return Error(reply, 404, "not-found", "no such job");
    if (sub.empty()) {
        if (request.method == "GET") return Json(reply, 200, JobJson(*job));
        if (request.method != "DELETE") return NotAllowed(reply, "GET, DELETE");
        // A DELETE during the scan stops the job and answers with its JSON. ForgetPageJob is
        // reached just for a job that is not scanning, so the first DELETE does not drop a running
        // one.
        if (job->state == kPageJobScanning) {
            StopPageJob(job, kPageJobCancelled, nullptr, nullptr);
            return Json(reply, 200, JobJson(*job));
        }
        ForgetPageJob(job);
        reply->status = 204;
        return;
    }
    if (request.method != "GET") return NotAllowed(reply, "GET");
    if (sub == "events") {
        // One stream at a time, because a stream advances the scan and its closing ends it.
        // EndPageEvents clears the flag, so a finished job's events can be read again.
        if (job->followed)
            return Error(reply, 409, "already-followed", "the job's events are read already");
        job->followed = true;
        reply->status = 200;
        reply->contentType = "text/event-stream";
        reply->headers.emplace_back("Cache-Control", "no-store");
        reply->kind = kReplyEvents;
        reply->jobId = job->id;
        return;
    }
    const std::string results = "results/";
    if (sub.compare(0, results.size(), results) == 0) {
        std::string number = sub.substr(results.size());
        size_t index = 0;
        // The order matters: the length and digit tests come before std::stoul, which would throw
        // on text such as "abc" or on a number too large. With 2 results, "2" picks results[1],
        // while "0" and "3" get the 404.
        if (number.empty() || number.size() > 4 ||
            number.find_first_not_of("0123456789") != std::string::npos ||
            (index = std::stoul(number)) < 1 || index > job->results.size())
            return Error(reply, 404, "not-found", "no such result");
        const PageResult& r = job->results[index - 1];
        reply->status = 200;
        reply->kind = kReplyFile;
        reply->filePath = r.path;
        reply->contentType = PageFormatMime(r.format);
        reply->headers.emplace_back("Cache-Control", "no-store");
        reply->headers.emplace_back("Content-Disposition",
                                    "attachment; filename=\"scan-" + job->id + "-" + number + "." +
                                        PageFormatExtension(r.format) + "\"");
        return;
    }
    Error(reply, 404, "not-found", "not found");
}

void Api(const PageRequest& request, PageReply* reply) {
    // Checked before the path, so without the token unknown API paths get 401 as well, not 404.
    if (!TokenMatches(request.authorization)) {
        Error(reply, 401, "unauthorized", "this scanner needs its access token");
        reply->headers.emplace_back("WWW-Authenticate", "Bearer");
        return;
    }
    const std::string& path = request.path;
    if (path == "/api/scanner") {
        if (request.method != "GET") return NotAllowed(reply, "GET");
        return Json(reply, 200, ScannerJson());
    }
    if (path == kJobsPath) {
        if (request.method != "POST") return NotAllowed(reply, "POST");
        return CreateJob(request, reply);
    }
    std::string prefix = std::string(kJobsPath) + "/";
    if (path.compare(0, prefix.size(), prefix) == 0)
        return JobResource(request, path.substr(prefix.size()), reply);
    Error(reply, 404, "not-found", "not found");
}

} // namespace

void StartPageApi(const ScannerModel& model, const std::string& webDir, const std::string& token,
                  bool esclWithoutToken) {
    gApi.model = model;
    gApi.webDir = webDir;
    gApi.token = token;
    gApi.esclWithoutToken = esclWithoutToken;
    gApi.feederLoaded = -1;
}

void StopPageApi() {
    // Overwrites the characters before clear(), which by itself would just set the length to zero
    // and leave them in the buffer.
    gApi.token.assign(gApi.token.size(), '\0');
    gApi.token.clear();
}

// Claims the whole of /js/ and /api/, so an unknown path there gets its error from
// HandlePageRequest and does not fall through to the eSCL side.
bool IsPagePath(const std::string& path) {
    return path == "/" || path == "/index.html" || path == "/style.css" ||
           path.compare(0, 4, "/js/") == 0 || path == "/api" || path.compare(0, 5, "/api/") == 0;
}

bool EsclRequestAllowed(const std::string& authorization) {
    return gApi.esclWithoutToken || TokenMatches(authorization);
}

void RefuseWithoutToken(PageReply* reply) {
    *reply = PageReply{};
    reply->status = 401;
    reply->contentType = "text/plain; charset=utf-8";
    reply->body = "this scanner needs its access token\n";
    reply->headers.emplace_back("WWW-Authenticate", "Bearer");
}

// Only /api and the paths below it meet the token check; the page's files are served without one.
// The reset comes first because the caller's PageReply is uninitialised: it gives status and kind
// defined values.
void HandlePageRequest(const PageRequest& request, PageReply* reply) {
    *reply = PageReply{};
    if (request.path == "/api" || request.path.compare(0, 5, "/api/") == 0)
        return Api(request, reply);
    if (request.method != "GET" && request.method != "HEAD") {
        reply->status = 405;
        reply->contentType = "text/plain; charset=utf-8";
        reply->body = "method not allowed\n";
        reply->headers.emplace_back("Allow", "GET, HEAD");
        return;
    }
    StaticFile file;
    bool found = false;
    if (!ReadStaticFile(gApi.webDir, request.path, &file, &found)) {
        // found separates the two failures: a listed file that cannot be read is the server's
        // trouble (500, and logged), an unlisted path is a 404.
        reply->status = found ? 500 : 404;
        reply->contentType = "text/plain; charset=utf-8";
        reply->body = found ? "the page's files are missing\n" : "not found\n";
        if (found)
            std::fprintf(stderr, "qv70d: cannot read the page's files in %s\n",
                         gApi.webDir.c_str());
        return;
    }
    reply->status = 200;
    reply->contentType = file.contentType;
    reply->body = std::move(file.body);
    reply->headers.emplace_back("Cache-Control", "no-cache");
    reply->headers.emplace_back("X-Content-Type-Options", "nosniff");
    reply->headers.emplace_back("Content-Security-Policy",
                                "default-src 'self'; img-src 'self' blob:; object-src 'none'; "
                                "frame-ancestors 'none'");
}

std::string NextPageEvent(const std::string& jobId, bool* last) {
    PageJob* job = FindPageJob(jobId);
    if (!job) {
        *last = true;
        return "event: gone\ndata: {}\n\n";
    }
    if (job->state == kPageJobScanning) {
        int32_t progress = PageJobProgress(*job);
        int32_t page = job->page;
        // Scan on until there is something new to tell, but hand the thread
        // back now and then so other requests are answered.
        for (int step = 0; step < 16; ++step) {
            if (!AdvancePageJob(job)) break;
            if (PageJobProgress(*job) != progress || job->page != page) break;
        }
    }
    *last = job->state != kPageJobScanning;
    // Sent even when 16 steps brought nothing new, so ReadEvents always has bytes to hand on and
    // never returns 0.
    return "data: " + Text(JobJson(*job)) + "\n\n";
}

// Also runs after a normal end, when it just frees the job for another stream. A job still
// scanning at that point is failed as "disconnected", and one already forgotten is skipped.
void EndPageEvents(const std::string& jobId) {
    PageJob* job = FindPageJob(jobId);
    if (!job) return;
    job->followed = false;
    if (job->state == kPageJobScanning)
        StopPageJob(job, kPageJobFailed, "disconnected", "the page went away during the scan");
}
