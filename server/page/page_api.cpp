// The scan page's routes: its files, and the JSON API's handlers with the
// documents they answer with.
#include "page/page_api.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>

#include "document_finder.h"
#include "ocr_languages.h"
#include "page/page_jobs.h"
#include "page/page_session_api.h"
#include "page/page_settings.h"
#include "page/png_pixels.h"
#include "page/static_files.h"
#include "page_recognition.h"
#include "scanner_lease.h"

namespace {

using nlohmann::json;

// Used to build the Location header and the results' URLs; it has to agree with the patterns in
// kApiRoutes, which spell the path out themselves.
constexpr const char* kJobsPath = "/api/jobs";
// Bytes handed to an event stream's connection at a time.
constexpr size_t kEventBlock = 16 * 1024;

struct PageApi {
    ScannerModel model;
    std::string webDir;
};

// Filled by StartPageApi and only read by the handlers.
PageApi gApi;

// A reply's text. Reasons may quote a request's bytes cut short in the
// middle of a character: those are replaced rather than thrown about.
std::string Text(const json& body) {
    // The -1 keeps the document on one line. NextPageEvent depends on that: a line break inside
    // the text would end the event's data line early.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Headers are appended, so a handler may add its own after this call, as CreateJob does with
// Location.
void Json(HttpReply* reply, int status, const json& body) {
    reply->status = status;
    reply->contentType = "application/json";
    reply->body = Text(body);
    reply->headers.emplace_back("Cache-Control", "no-store");
}

void Error(HttpReply* reply, int status, const std::string& code, const std::string& message) {
    Json(reply, status, json{{"error", code}, {"message", message}});
}

std::string Trimmed(const std::string& text) {
    // Only blanks at the end go: "AB  " becomes "AB", and a text of blanks alone becomes empty.
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

json ScannerJson() {
    const ScannerModel& m = gApi.model;
    json formats = json::array();
    // The modes each format can hold, so that the page offers only the
    // formats that can take the chosen mode (no JPEG for black and white).
    json formatModes = json::object();
    for (const FormatInfo* f : PageFormats()) {
        formats.push_back(f->apiName);
        json modes = json::array();
        // Both one-bit modes come from the same depth, so a format offers both or neither.
        if (f->depths & kDepth1) {
            modes.push_back("lineart");
            modes.push_back("halftone");
        }
        if (f->depths & kDepth8) modes.push_back("gray");
        if (f->depths & kDepth24) modes.push_back("color");
        formatModes[f->apiName] = modes;
    }
    json sources = json::array({"flatbed"});
    if (m.hasFeeder) sources.push_back("adf");
    // nlohmann::json makes an object of a braced list only if each element is a pair that starts
    // with a string, so every entry has to stay a pair. The four mode names are no such pairs and
    // become an array.
    json info = {
        {"product", Trimmed(m.product)},
        {"name", m.name},
        {"model", m.modelCode},
        {"bed", {{"width", m.bedWidth}, {"height", m.bedLength}}},
        {"resolutions", PageResolutions(m)},
        {"modes", {"lineart", "halftone", "gray", "color"}},
        {"sources", sources},
        {"formats", formats},
        {"formatModes", formatModes},
        {"ocrLanguages", OcrAvailable() ? InstalledOcrLanguages() : std::vector<std::string>()},
        {"state", ScannerBusy() ? "busy" : "idle"}};
    if (m.hasFeeder) {
        int feeder = FeederState();
        // A negative state means that the feeder gave no answer; the key is then left out instead
        // of claiming "empty".
        if (feeder >= 0) info["feeder"] = feeder ? "loaded" : "empty";
    }
    return info;
}

json JobJson(const PageJob& job) {
    json results = json::array();
    for (size_t i = 0; i < job.results.size(); ++i) {
        const PageResult& r = job.results[i];
        // Results are numbered from 1 in URLs: the first one ends in /results/1, and JobResult
        // subtracts the 1 again.
        results.push_back(
            {{"url", std::string(kJobsPath) + "/" + job.id + "/results/" + std::to_string(i + 1)},
             {"format", PageFormatName(r.format)},
             {"type", FindFormat(r.format)->mimeType},
             {"extension", FormatExtension(r.format)},
             {"bytes", r.bytes},
             {"pages", r.pages},
             {"width", r.width},
             {"height", r.height}});
    }
    // Stays null for every state but failed, a cancelled job included, so the key is there in each
    // reply.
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
            {"blankPages", job.blankPages},
            {"progress", PageJobProgress(job)},
            {"error", error},
            {"results", results}};
}

// The next event of a job's stream: scans on until there is progress to
// tell; *last is set with the event that ends the stream.
std::string NextPageEvent(const std::string& jobId, bool* last) {
    // Looked up anew for each event, since the job may have been deleted between two reads.
    PageJob* job = FindPageJob(jobId);
    if (!job) {
        *last = true;
        // The blank line ends the event; the empty object is there because browsers do not deliver
        // an event without data.
        return "event: gone\ndata: {}\n\n";
    }
    if (job->state == kPageJobScanning) {
        int32_t progress = PageJobProgress(*job);
        int32_t page = job->page;
        // Scan on until there is something new to tell, but hand the thread
        // back now and then so other requests are answered.
        for (int step = 0; step < 16; ++step) {
            // When the job cannot go on, its state by then is what the event below reports.
            if (!AdvancePageJob(job)) break;
            // The page is compared too, so that the start of another page is told even if the
            // progress value happens to be the same.
            if (PageJobProgress(*job) != progress || job->page != page) break;
        }
    }
    *last = job->state != kPageJobScanning;
    // Sent even if 16 steps brought nothing new: the reader must get some bytes, as a count of 0
    // would end the stream. A job that is already over gets this one event, with its final state,
    // and the stream ends.
    return "data: " + Text(JobJson(*job)) + "\n\n";
}

// The stream of the job closed; a job still scanning is ended.
void EndPageEvents(const std::string& jobId) {
    PageJob* job = FindPageJob(jobId);
    if (!job) return;
    // Cleared for a finished job too, so its events can be asked for again.
    job->followed = false;
    if (job->state == kPageJobScanning)
        StopPageJob(job, kPageJobFailed, "disconnected", "the page went away during the scan");
}

// A job's event stream, an event at a time.
struct EventStream {
    // The id and not a pointer, because the job can be forgotten while the stream is still open.
    std::string jobId;
    std::string pending;
    // How much of pending has been handed out; it never passes pending's size, and when the two
    // are equal the next event is due.
    size_t taken;
    // Set while the final event is still waiting in pending, so the stream ends only after that
    // text is handed out.
    bool last;
};

// Asking for the next event is what moves the scan on, so a client that stops reading also holds
// up its job.
ssize_t ReadEvents(EventStream* stream, char* out, size_t max) {
    if (stream->taken == stream->pending.size()) {
        if (stream->last) return 0;
        stream->pending = NextPageEvent(stream->jobId, &stream->last);
        stream->taken = 0;
    }
    size_t count = stream->pending.size() - stream->taken;
    // An event larger than the room is handed out in parts: 20000 bytes with room for 16384 go out
    // as 16384 and then 3616.
    if (count > max) count = max;
    std::memcpy(out, stream->pending.data() + stream->taken, count);
    stream->taken += count;
    return static_cast<ssize_t>(count);
}

void Scanner(const HttpRequest&, const RouteParts&, HttpReply* reply) {
    Json(reply, 200, ScannerJson());
}

void CreateJob(const HttpRequest& request, const RouteParts&, HttpReply* reply) {
    if (request.bodyTooLarge || request.body.size() > kMaxPageBody)
        return Error(reply, 413, "too-large",
                     "the body is larger than " + std::to_string(kMaxPageBody) + " bytes");
    // A JSON type, which a form of another site cannot send without the
    // browser asking this server first.
    std::string type = HeaderOr(request, "Content-Type");
    // The character after the 16 of the type must end it: "application/json; charset=utf-8"
    // passes, while "application/jsonp" is refused.
    if (type.compare(0, 16, "application/json") != 0 ||
        (type.size() > 16 && type[16] != ';' && type[16] != ' '))
        return Error(reply, 415, "unsupported-media-type", "the body must be application/json");
    PageJobSettings settings{};
    std::string reason;
    if (!ParsePageJob(request.body.data(), request.body.size(), gApi.model, &settings, &reason))
        return Error(reply, 400, "bad-request", reason);
    PageJob* job = nullptr;
    PageJobRefusal refusal{};
    if (!CreatePageJob(settings, &job, &refusal)) {
        Error(reply, refusal.status, refusal.code, refusal.message);
        // Only a 503 says when to try again; the other refusals go out without that header.
        if (refusal.status == 503) reply->headers.emplace_back("Retry-After", kRetryAfterSeconds);
        if (refusal.code == "no-paper") NoteFeederEmpty();
        return;
    }
    Json(reply, 201, JobJson(*job));
    reply->headers.emplace_back("Location", std::string(kJobsPath) + "/" + job->id);
}

// The job a route's {} names; null with a 404.
PageJob* JobOf(const RouteParts& parts, HttpReply* reply) {
    // parts[0] exists because each route whose handler calls this has a {} in its pattern.
    PageJob* job = FindPageJob(parts[0]);
    if (!job) Error(reply, 404, "not-found", "no such job");
    return job;
}

void GetJob(const HttpRequest&, const RouteParts& parts, HttpReply* reply) {
    if (PageJob* job = JobOf(parts, reply)) Json(reply, 200, JobJson(*job));
}

void DeleteJob(const HttpRequest&, const RouteParts& parts, HttpReply* reply) {
    PageJob* job = JobOf(parts, reply);
    if (!job) return;
    // Deleting takes two steps for a running job: the first request cancels it and answers 200
    // with its state, and the job stays known; a second one forgets it and answers 204.
    if (job->state == kPageJobScanning) {
        StopPageJob(job, kPageJobCancelled, nullptr, nullptr);
        return Json(reply, 200, JobJson(*job));
    }
    ForgetPageJob(job);
    reply->status = 204;
}

void JobEvents(const HttpRequest&, const RouteParts& parts, HttpReply* reply) {
    PageJob* job = JobOf(parts, reply);
    if (!job) return;
    // One reader at a time: two would both move the same scan on, and the first to leave would end
    // it for the other.
    if (job->followed)
        return Error(reply, 409, "already-followed", "the job's events are read already");
    job->followed = true;
    reply->status = 200;
    reply->contentType = "text/event-stream";
    reply->headers.emplace_back("Cache-Control", "no-store");
    // Shared by the two functions below; it is freed when the reply has let go of both.
    auto stream = std::make_shared<EventStream>(EventStream{job->id, "", 0, false});
    reply->kind = HttpBody::kStream;
    reply->stream.read = [stream](char* out, size_t max) {
        return ReadEvents(stream.get(), out, max);
    };
    // Clears followed again and fails a job that is still scanning.
    reply->stream.done = [stream] { EndPageEvents(stream->jobId); };
    reply->stream.blockSize = kEventBlock;
}

void JobResult(const HttpRequest&, const RouteParts& parts, HttpReply* reply) {
    PageJob* job = JobOf(parts, reply);
    if (!job) return;
    const std::string& number = parts[1];
    size_t index = 0;
    // The order of the tests matters: only digits, and at most four of them, reach stoul, which
    // therefore cannot throw. With two results "2" gives index 2 and is served from results[1];
    // "0" and "3" get the 404.
    if (number.size() > 4 || number.find_first_not_of("0123456789") != std::string::npos ||
        (index = std::stoul(number)) < 1 || index > job->results.size())
        return Error(reply, 404, "not-found", "no such result");
    const PageResult& r = job->results[index - 1];
    // Opened now, so that the bytes stay readable through the descriptor even if the file is
    // removed while the reply is being sent.
    int fd = open(r.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error(reply, 404, "not-found", "the result file is gone");
    reply->status = 200;
    reply->kind = HttpBody::kFile;
    // Handed on with the reply; this handler does not close it.
    reply->fd = fd;
    reply->contentType = FindFormat(r.format)->mimeType;
    reply->headers.emplace_back("Cache-Control", "no-store");
    // The number was checked to be digits only, so nothing from the request's path can break out
    // of the quoted file name.
    reply->headers.emplace_back("Content-Disposition", "attachment; filename=\"scan-" + job->id +
                                                           "-" + number + "." +
                                                           FormatExtension(r.format) + "\"");
}

// The document on the glass in a finished preview, as an area of the bed.
void JobDocument(const HttpRequest&, const RouteParts& parts, HttpReply* reply) {
    PageJob* job = JobOf(parts, reply);
    if (!job) return;
    // A 409 and not a 404, as the job exists but is of the wrong kind or not done yet.
    if (!job->settings.preview || job->state != kPageJobDone || job->results.empty())
        return Error(reply, 409, "conflict", "only a finished preview shows the document");
    PngPixels pixels;
    std::string error;
    if (!ReadPngPixels(job->results[0].path, false, &pixels, &error))
        return Error(reply, 500, "server-error", error);
    PixelBox box{};
    if (!FindDocument(pixels.data.data(), pixels.width, pixels.height, 1, pixels.width, &box))
        return Error(reply, 404, "no-document",
                     "no document stands out from the lid's white in the preview");
    int32_t area[4];
    // The area counts from the preview's own corner, so the job's left and top are added below to
    // get a place on the bed, and the size is cut at the bed's edge. With left 100, area[0] 250
    // and a bed 8500 wide, the document starts at 350 and is at most 8150 wide.
    DocumentArea(box, job->settings.resolution, area);
    Json(reply, 200,
         json{{"area",
               {{"left", job->settings.left + area[0]},
                {"top", job->settings.top + area[1]},
                {"width", std::min(area[2], gApi.model.bedWidth - job->settings.left - area[0])},
                {"height",
                 std::min(area[3], gApi.model.bedLength - job->settings.top - area[1])}}}});
}

void ApiNotFound(HttpReply* reply) {
    Error(reply, 404, "not-found", "not found");
}

void ApiNotAllowed(HttpReply* reply, const std::string& allow) {
    Error(reply, 405, "method-not-allowed", "this path takes " + allow);
}

void ApiUnauthorized(HttpReply* reply) {
    Error(reply, 401, "unauthorized", "this scanner needs its access token");
}

bool OwnsApi(std::string_view path) {
    // The slash in the second test keeps a path like "/apis" out of the group, while "/api" alone
    // still gets the JSON refusals.
    return path == "/api" || path.substr(0, 5) == "/api/";
}

// The last value of a row decides whether the origin check guards it. Here it is true for each
// POST and DELETE and false for each GET; a new route that changes something has to set it,
// whatever its method.
constexpr Route kApiRoutes[] = {
    {"GET", "/api/scanner", Scanner, false},
    {"POST", "/api/jobs", CreateJob, true},
    {"GET", "/api/jobs/{}", GetJob, false},
    {"DELETE", "/api/jobs/{}", DeleteJob, true},
    {"GET", "/api/jobs/{}/events", JobEvents, false},
    {"GET", "/api/jobs/{}/results/{}", JobResult, false},
    {"GET", "/api/jobs/{}/document", JobDocument, false},
    {"GET", "/api/session", GetSession, false},
    {"DELETE", "/api/session", ClearSessionRoute, true},
    {"POST", "/api/session/pages", AddSessionPages, true},
    {"GET", "/api/session/pages/{}", SessionPageImage, false},
    {"DELETE", "/api/session/pages/{}", RemoveSessionPageRoute, true},
    {"POST", "/api/session/pages/{}/turn", TurnSessionPageRoute, true},
    {"POST", "/api/session/order", OrderSessionRoute, true},
    {"POST", "/api/session/document", SessionDocument, true},
};

// No XML is asked for, since these routes take JSON; CreateJob checks the type of its body itself.
constexpr RouteGroup kApiGroup{
    .owns = OwnsApi,
    .guard = kTokenRoutes,
    .xmlRefusal = nullptr,
    .routes = kApiRoutes,
    .routeCount = std::size(kApiRoutes),
    .notFound = ApiNotFound,
    .notAllowed = ApiNotAllowed,
    .unauthorized = ApiUnauthorized,
};

void File(const HttpRequest& request, const RouteParts&, HttpReply* reply) {
    StaticFile file;
    bool found = false;
    // When reading fails, found tells an unknown name (404) from one of the page's own files that
    // cannot be read (500, with a line in the log for whoever installed it).
    if (!ReadStaticFile(gApi.webDir, request.path, &file, &found)) {
        PlainReply(reply, found ? 500 : 404, found ? "the page's files are missing" : "not found");
        if (found)
            std::fprintf(stderr, "qv70d: cannot read the page's files in %s\n",
                         gApi.webDir.c_str());
        return;
    }
    reply->status = 200;
    reply->contentType = file.contentType;
    reply->body = std::move(file.body);
    // The browser may keep the files but has to ask again before using them, so a page from before
    // an update is not mixed with newer scripts.
    reply->headers.emplace_back("Cache-Control", "no-cache");
    reply->headers.emplace_back("X-Content-Type-Options", "nosniff");
    // Scripts and styles come from this server alone; blob: is allowed for images that the page's
    // scripts make themselves. No other page may show this one in a frame.
    reply->headers.emplace_back("Content-Security-Policy",
                                "default-src 'self'; img-src 'self' blob:; object-src 'none'; "
                                "frame-ancestors 'none'");
}

void FileNotFound(HttpReply* reply) {
    PlainReply(reply, 404, "not found");
}

void FileNotAllowed(HttpReply* reply, const std::string&) {
    PlainReply(reply, 405, "method not allowed");
}

// Wider than the routes below: "/js/" and "/js/a/b" belong to this group but match none of its
// patterns, so they get its plain 404.
bool OwnsFiles(std::string_view path) {
    return path == "/" || path == "/index.html" || path == "/style.css" || path == "/favicon.ico" ||
           path.substr(0, 4) == "/js/";
}

// File does not look at the method, so a HEAD request gets the same status and headers as a GET.
constexpr Route kFileRoutes[] = {
    {"GET", "/", File, false},
    {"HEAD", "/", File, false},
    {"GET", "/index.html", File, false},
    {"HEAD", "/index.html", File, false},
    {"GET", "/style.css", File, false},
    {"HEAD", "/style.css", File, false},
    {"GET", "/js/{}", File, false},
    {"HEAD", "/js/{}", File, false},
    {"GET", "/favicon.ico", File, false},
    {"HEAD", "/favicon.ico", File, false},
};

// Never asked: the files need no token.
void FileUnauthorized(HttpReply* reply) {
    // Filled in all the same, so that each member of the group points to a function.
    PlainReply(reply, 401, "this scanner needs its access token");
}

constexpr RouteGroup kFileGroup{
    .owns = OwnsFiles,
    .guard = kOpenRoutes,
    .xmlRefusal = nullptr,
    .routes = kFileRoutes,
    .routeCount = std::size(kFileRoutes),
    .notFound = FileNotFound,
    .notAllowed = FileNotAllowed,
    .unauthorized = FileUnauthorized,
};

} // namespace

// Has to run before the first request is answered: until then the model is blank and the directory
// empty. Both are copied, so the caller's own may go.
void StartPageApi(const ScannerModel& model, const std::string& webDir) {
    gApi.model = model;
    gApi.webDir = webDir;
}

// The group is a constant of the program, so a Router may keep its address for as long as it
// likes.
const RouteGroup& PageFileRoutes() {
    return kFileGroup;
}

const RouteGroup& PageApiRoutes() {
    return kApiGroup;
}
