// The session of pages over the JSON API: documents of the session, the
// bodies the changes take, and the files they answer with.
#include "page/page_session_api.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "page/page_jobs.h"
#include "page/page_session.h"
#include "page/page_settings.h"

namespace {

using nlohmann::json;

// Translates HTTP requests into calls on the page session, and their outcome into status codes and
// replies. Handlers that take a body pass it through BodyOf first; when that returns false the
// reply is already filled in and the handler just returns. Changes that succeed answer with the
// whole session from SessionJson, so a client can refresh its view from any of them. The page
// image and the document are answered with an open file descriptor instead of a body in memory.
void Json(HttpReply* reply, int status, const json& body) {
    reply->status = status;
    reply->contentType = "application/json";
    // With the replace handler, invalid UTF-8 in a string becomes the replacement character; the
    // library's default would throw while the reply is being made.
    reply->body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    reply->headers.emplace_back("Cache-Control", "no-store");
}

void Error(HttpReply* reply, int status, const std::string& code, const std::string& message) {
    Json(reply, status, json{{"error", code}, {"message", message}});
}

// Reading the session also restarts its expiry, through CurrentSession. Width and height are those
// before turning, so a client has to apply quarterTurns itself. File paths are left out; the url
// stands in for them.
json SessionJson() {
    const PageSession& session = CurrentSession(time(nullptr));
    json pages = json::array();
    for (const SessionPage& p : session.pages) {
        pages.push_back({{"id", p.id},
                         {"width", p.width},
                         {"height", p.height},
                         {"dpi", p.dpi},
                         {"quarterTurns", p.quarterTurns},
                         {"url", "/api/session/pages/" + p.id}});
    }
    return json{{"pages", pages},
                {"bytes", session.bytes},
                {"maxBytes", kSessionMaxBytes},
                {"maxPages", kSessionMaxPages},
                {"expirySeconds", kSessionExpirySeconds}};
}

// The request's JSON object; false with the reply made.
bool BodyOf(const HttpRequest& request, HttpReply* reply, json* body) {
    if (request.bodyTooLarge || request.body.size() > kMaxPageBody) {
        Error(reply, 413, "too-large", "the body is too large");
        return false;
    }
    std::string type = HeaderOr(request, "Content-Type");
    // The character after the 16 of the type is tested too: "application/json; charset=utf-8"
    // passes, while "application/jsonp" is refused.
    if (type.compare(0, 16, "application/json") != 0 ||
        (type.size() > 16 && type[16] != ';' && type[16] != ' ')) {
        Error(reply, 415, "unsupported-media-type", "the body must be application/json");
        return false;
    }
    *body = json::parse(request.body, nullptr, false);
    // Parsing without exceptions yields a discarded value for broken JSON, which is not an object
    // either, so this one test catches bad syntax as well as arrays and plain values.
    if (!body->is_object()) {
        Error(reply, 400, "bad-request", "the body must be a JSON object");
        return false;
    }
    return true;
}

} // namespace

void GetSession(const HttpRequest&, const RouteParts&, HttpReply* reply) {
    Json(reply, 200, SessionJson());
}

void ClearSessionRoute(const HttpRequest&, const RouteParts&, HttpReply* reply) {
    ClearSession();
    Json(reply, 200, SessionJson());
}

void AddSessionPages(const HttpRequest& request, const RouteParts&, HttpReply* reply) {
    json body;
    if (!BodyOf(request, reply, &body)) return;
    if (!body.contains("job") || !body["job"].is_string())
        return Error(reply, 400, "bad-request", "job must be a job's id");
    PageJob* job = FindPageJob(body["job"].get<std::string>());
    if (!job) return Error(reply, 404, "not-found", "no such job");
    int status = 0;
    std::string reason;
    // Status 507 gets a code of its own, so that a client can tell a full session, which the user
    // can make room in, from a job that cannot be taken.
    if (!AddJobToSession(job, &status, &reason))
        return Error(reply, status, status == 507 ? "session-full" : "conflict", reason);
    Json(reply, 201, SessionJson());
}

// Sends the kept PNG as scanned; turns are not applied to it.
void SessionPageImage(const HttpRequest&, const RouteParts& parts, HttpReply* reply) {
    const SessionPage* page = FindSessionPage(parts[0]);
    if (!page) return Error(reply, 404, "not-found", "no such page");
    int fd = open(page->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error(reply, 404, "not-found", "the page's file is gone");
    // The descriptor is left open here because the reply carries it on. An open file outlives its
    // name, so removing the page later does not cut off a reply that already holds it.
    reply->status = 200;
    reply->kind = HttpBody::kFile;
    reply->fd = fd;
    reply->contentType = "image/png";
    reply->headers.emplace_back("Cache-Control", "no-store");
}

void RemoveSessionPageRoute(const HttpRequest&, const RouteParts& parts, HttpReply* reply) {
    if (!RemoveSessionPage(parts[0])) return Error(reply, 404, "not-found", "no such page");
    Json(reply, 200, SessionJson());
}

void TurnSessionPageRoute(const HttpRequest& request, const RouteParts& parts, HttpReply* reply) {
    json body;
    if (!BodyOf(request, reply, &body)) return;
    // The tests run from left to right: presence and type must be settled before get, which throws
    // on a value that is no number. A value written as 1.0 is refused, since it is parsed as a
    // float.
    if (!body.contains("quarters") || !body["quarters"].is_number_integer() ||
        body["quarters"].get<int64_t>() < -3 || body["quarters"].get<int64_t>() > 3)
        return Error(reply, 400, "bad-request", "quarters must be a whole number from -3 to 3");
    if (!TurnSessionPage(parts[0], body["quarters"].get<int>()))
        return Error(reply, 404, "not-found", "no such page");
    Json(reply, 200, SessionJson());
}

void OrderSessionRoute(const HttpRequest& request, const RouteParts&, HttpReply* reply) {
    json body;
    if (!BodyOf(request, reply, &body)) return;
    std::vector<std::string> ids;
    if (body.contains("pages") && body["pages"].is_array())
        for (const auto& id : body["pages"])
            if (id.is_string()) ids.push_back(id.get<std::string>());
    // Entries that are not strings were skipped above, so the sizes differ when there were some:
    // ["p1", 5] gives one id against two entries and is refused before OrderSession sees it.
    if (!body.contains("pages") || !body["pages"].is_array() ||
        ids.size() != body["pages"].size() || !OrderSession(ids))
        return Error(reply, 400, "bad-request", "pages must name every page of the session once");
    Json(reply, 200, SessionJson());
}

void SessionDocument(const HttpRequest& request, const RouteParts&, HttpReply* reply) {
    json body;
    if (!BodyOf(request, reply, &body)) return;
    OutputFormat format = kFormatNone;
    std::string name = body.value("format", "");
    if (!PageFormatFromName(name, &format) || !FormatTakesManyPages(format))
        return Error(reply, 400, "bad-request", "format must be pdf or tiff");
    // Tested here so that an empty session is answered as a conflict; WriteSessionDocument would
    // refuse it too, but its failures go out as status 500.
    if (CurrentSession(time(nullptr)).pages.empty())
        return Error(reply, 409, "conflict", "the session has no pages");
    // One fixed name per format is enough as long as requests are handled one at a time: the file
    // is made, opened and unlinked within this call. Handling them in parallel would need a name
    // for each request, as the file must not exist beforehand.
    std::string path = PageResultsFolder() + "/session-document." + FormatExtension(format);
    std::string error;
    if (!WriteSessionDocument(format, path, &error))
        return Error(reply, 500, "server-error", error);
    // The writer's own descriptor was closed when the document was finished, so the file is opened
    // anew, read-only and at its start.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The open file is all the reply needs; the name goes at once.
    unlink(path.c_str());
    if (fd < 0) return Error(reply, 500, "server-error", "the document is gone");
    reply->status = 200;
    reply->kind = HttpBody::kFile;
    reply->fd = fd;
    reply->contentType = FindFormat(format)->mimeType;
    reply->headers.emplace_back("Cache-Control", "no-store");
    reply->headers.emplace_back("Content-Disposition",
                                std::string("attachment; filename=\"pages.") +
                                    FormatExtension(format) + "\"");
}
