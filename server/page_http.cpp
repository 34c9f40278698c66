// The scan page's replies as libmicrohttpd responses.
#include "page_http.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "page_api.h"

namespace {

// Bytes handed to an event stream's connection at a time.
constexpr size_t kEventBlock = 16 * 1024;

// Belongs to the response and is deleted by FreeEvents. pending is the event being sent and taken
// how much of it has gone out, so taken == pending.size() means a new event is due.
struct EventStream {
    std::string jobId;
    std::string pending;
    size_t taken;
    bool last;
};

ssize_t ReadEvents(void* context, uint64_t, char* out, size_t max) {
    auto* stream = static_cast<EventStream*>(context);
    // An event larger than max goes out in parts: with max 16384, one of 20000 bytes leaves as
    // 16384 and then 3616. last is looked at only once pending is used up, so the closing event is
    // sent whole before the stream ends.
    if (stream->taken == stream->pending.size()) {
        if (stream->last) return MHD_CONTENT_READER_END_OF_STREAM;
        stream->pending = NextPageEvent(stream->jobId, &stream->last);
        stream->taken = 0;
    }
    size_t count = stream->pending.size() - stream->taken;
    if (count > max) count = max;
    std::memcpy(out, stream->pending.data() + stream->taken, count);
    stream->taken += count;
    return static_cast<ssize_t>(count);
}

// Called by libmicrohttpd when the response is destroyed, whether the stream ended or the client
// left, so the job's followed flag is cleared in both cases.
void FreeEvents(void* context) {
    auto* stream = static_cast<EventStream*>(context);
    EndPageEvents(stream->jobId);
    delete stream;
}

MHD_Response* MakeResponse(PageReply* reply) {
    if (reply->kind == kReplyEvents) {
        auto* stream = new (std::nothrow) EventStream{reply->jobId, "", 0, false};
        if (!stream) {
            // JobResource has marked the job as followed already, so a stream that cannot start
            // must still be ended, or later requests for its events get 409.
            EndPageEvents(reply->jobId);
            return nullptr;
        }
        MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kEventBlock,
                                                                   ReadEvents, stream, FreeEvents);
        if (!response) FreeEvents(stream);
        return response;
    }
    if (reply->kind == kReplyFile) {
        int fd = open(reply->filePath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && fstat(fd, &info) == 0) {
            MHD_Response* response =
                MHD_create_response_from_fd(static_cast<uint64_t>(info.st_size), fd);
            // A response that was created owns fd and closes it; only on failure is it still ours
            // to close.
            if (!response) close(fd);
            return response;
        }
        if (fd >= 0) close(fd);
        *reply = PageReply{};
        reply->status = 404;
        reply->contentType = "application/json";
        reply->body = R"({"error":"not-found","message":"the result file is gone"})";
    }
    // Copied because reply is a local of ServePageRequest and may be gone before the body has been
    // sent.
    return MHD_create_response_from_buffer(
        reply->body.size(), const_cast<char*>(reply->body.data()), MHD_RESPMEM_MUST_COPY);
}

// Request lines as they may be logged: printable, and not too long.
std::string Loggable(const char* text) {
    std::string out = std::string(text).substr(0, 200);
    // A plain char may be signed: bytes from 0x80 up are then negative and meet the first test,
    // otherwise the second, so they become '?' either way.
    for (char& c : out)
        if (c < 0x20 || c > 0x7e) c = '?';
    return std::strlen(text) > 200 ? out + "..." : out;
}

} // namespace

// Returns false, with *result untouched, only for a path that is not the page's and may go ahead:
// the caller then has to serve it.
bool ServePageRequest(MHD_Connection* connection, const char* method, const char* url,
                      const std::string& body, bool bodyTooLarge, MHD_Result* result) {
    PageRequest request;
    request.method = method;
    request.path = url;
    const char* authorization =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    request.authorization = authorization ? authorization : "";
    const char* contentType =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    request.contentType = contentType ? contentType : "";
    request.body = &body;
    request.bodyTooLarge = bodyTooLarge;
    PageReply reply;
    if (IsPagePath(request.path))
        HandlePageRequest(request, &reply);
    else if (!EsclRequestAllowed(request.authorization))
        RefuseWithoutToken(&reply);
    else
        return false;

    MHD_Response* response = MakeResponse(&reply);
    if (!response) {
        *result = MHD_NO;
        return true;
    }
    if (!reply.contentType.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    for (const auto& [name, value] : reply.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    // The path only: the token never travels in it, and headers are not logged.
    std::fprintf(stderr, "qv70d: %s %s -> %d\n", Loggable(method).c_str(), Loggable(url).c_str(),
                 reply.status);
    *result = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    // Drops this function's reference; a queued response keeps its own until it is sent.
    MHD_destroy_response(response);
    return true;
}
