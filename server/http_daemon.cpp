// libmicrohttpd glue: request bodies (size-limited), replies, and pages
// streamed with chunked encoding through a content reader.
#include "http_daemon.h"

#include <microhttpd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "escl_service.h"
#include "page_api.h"
#include "page_http.h"

namespace {

// Seconds an idle connection is kept.
constexpr unsigned kConnectionTimeout = 60;
// Connections served at once, and from one address; more wait in the
// kernel's queue.
constexpr unsigned kConnectionLimit = 64;
// A quarter of the 64 served at once, so one client that holds its connections open cannot take
// every place; it takes four addresses at their limit to fill the server.
constexpr unsigned kConnectionsPerAddress = 16;
// Bytes handed to a page's connection at a time.
constexpr size_t kPageBlock = 64 * 1024;

// Null whenever nothing is served: before the start, after a failed start, and after
// StopHttpDaemon.
MHD_Daemon* gDaemon = nullptr;
// Set before the daemon's thread exists and only read by that thread afterwards, so it needs no
// lock.
HostRule gHostRule = kAnyHost;

// What a request collects while its body arrives.
struct RequestBody {
    // Never grows past kMaxRequestBody: Access checks the sum before it appends.
    std::string data;
    // Once set, later pieces of the body are dropped; Refuse sets it too, for requests turned away
    // on their headers.
    bool tooLarge;
};

// The page's handle travels in the context pointer itself, not in memory behind it. The position
// is ignored because a page is only read forwards. Ending with an error makes libmicrohttpd cut
// the connection without the closing chunk, so the client can tell a broken page from a complete
// one.
ssize_t ReadPage(void* context, uint64_t, char* out, size_t max) {
    ssize_t count = StreamPage(reinterpret_cast<uintptr_t>(context), out, max);
    if (count > 0) return count;
    return count == 0 ? MHD_CONTENT_READER_END_OF_STREAM : MHD_CONTENT_READER_END_WITH_ERROR;
}

// Called when libmicrohttpd destroys the response, after the last byte or after the client has
// gone, so a page's stream is ended in both cases.
void FreePage(void* context) {
    EndPageStream(reinterpret_cast<uintptr_t>(context));
}

// Request lines as they may be logged: printable, and not too long.
std::string Loggable(const std::string& text) {
    // A 300-byte path is logged as its first 200 bytes and three dots; each byte outside 0x20 to
    // 0x7e, line breaks included, becomes one '?', so a request cannot forge a log line.
    std::string out = text.substr(0, 200);
    for (char& c : out)
        if (c < 0x20 || c > 0x7e) c = '?';
    return text.size() > 200 ? out + "..." : out;
}

MHD_Result Queue(MHD_Connection* connection, const EsclRequest& request, const EsclReply& reply) {
    MHD_Response* response;
    if (reply.streamsPage) {
        // From here the response owns the page and ends it through FreePage. The unknown size is
        // what makes HTTP/1.1 replies chunked.
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kPageBlock, ReadPage,
                                                     reinterpret_cast<void*>(reply.page), FreePage);
    } else {
        // The copy is needed because the reply is a local of the caller and is gone before the
        // library sends the bytes.
        response = MHD_create_response_from_buffer(
            reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    }
    if (!response) {
        // No response took the page over, so FreePage will never run for it.
        if (reply.streamsPage) EndPageStream(reply.page);
        return MHD_NO;
    }
    if (!reply.contentType.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    for (const auto& [name, value] : reply.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    std::fprintf(stderr, "qv70d: %s %s -> %d\n", Loggable(request.method).c_str(),
                 Loggable(request.path).c_str(), reply.status);
    MHD_Result result =
        MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    // Gives up only this function's reference: a queued response lives on until it is sent, while
    // one that could not be queued is freed here, with its page.
    MHD_destroy_response(response);
    return result;
}

// Whether the Host header keeps the request from being served. A request
// without one comes from no browser and may pass.
bool HostRefused(const char* url, const char* host) {
    if (gHostRule == kAnyHost || !host) return false;
    // Under this rule page paths pass with any Host, and the others need a loopback one.
    if (gHostRule == kLoopbackHostsForEscl && IsPagePath(url)) return false;
    return !IsLoopbackHost(host);
}

// A short plain answer queued before the body is read; the connection
// closes after it, and nothing of the body is kept meanwhile.
MHD_Result Refuse(MHD_Connection* connection, const char* method, const char* url,
                  RequestBody* body, int status, const char* reason) {
    // Makes Access discard whatever still arrives of this request's body.
    body->tooLarge = true;
    EsclRequest request{method, url, "", &body->data, true};
    EsclReply reply{};
    reply.status = status;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = std::string(reason) + "\n";
    return Queue(connection, request, reply);
}

// Called several times for a request: first with a null state, when only the headers are known,
// then for each piece of the body, and last with a size of 0, when the answer is due.
MHD_Result Access(void*, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char* upload, size_t* uploadSize, void** state) {
    auto* body = static_cast<RequestBody*>(*state);
    if (!body) {
        body = new (std::nothrow) RequestBody{};
        if (!body) return MHD_NO;
        *state = body;
        const char* host =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
        if (HostRefused(url, host))
            return Refuse(connection, method, url, body, 421,
                          "this scanner answers requests for localhost, 127.0.0.1 and [::1] only");
        const char* type =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
        if (type && !IsPagePath(url) && IsFormMediaType(type))
            return Refuse(connection, method, url, body, 415,
                          "scan settings are sent as XML (text/xml or application/xml)");
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        // An overflowing number is read as the largest value and so refused too. A chunked body
        // announces no length; it is measured as it arrives.
        if (length && std::strtoull(length, nullptr, 10) > kMaxRequestBody)
            return Refuse(connection, method, url, body, 413, "the request body is too large");
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        if (!body->tooLarge && body->data.size() + *uploadSize <= kMaxRequestBody)
            body->data.append(upload, *uploadSize);
        else {
            body->tooLarge = true;
            // Clearing the string would keep its memory; swapping it with an empty one gives the
            // memory back at once.
            std::string().swap(body->data);
        }
        *uploadSize = 0;
        // The size set to 0 tells the library that the whole piece was taken; what is left in it
        // would be offered again.
        return MHD_YES;
    }
    MHD_Result pageResult;
    // The page's routes are asked first; what they do not take goes to eSCL.
    if (ServePageRequest(connection, method, url, body->data, body->tooLarge, &pageResult))
        return pageResult;
    EsclRequest request;
    request.method = method;
    request.path = url;
    const char* host =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    request.host = host ? host : "";
    request.body = &body->data;
    request.bodyTooLarge = body->tooLarge;
    EsclReply reply;
    HandleEsclRequest(request, &reply);
    return Queue(connection, request, reply);
}

// Runs at the end of a request however it ended, so a body cut off halfway is freed as well.
void Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<RequestBody*>(*state);
    *state = nullptr;
}

void LogError(void*, const char* format, va_list arguments) {
    std::fprintf(stderr, "qv70d: http: ");
    std::vfprintf(stderr, format, arguments);
}

} // namespace

bool StartHttpDaemon(const sockaddr_in& address, HostRule hosts, uint16_t* port,
                     std::string* error) {
    // Must come before the start, as the thread may call Access at once.
    gHostRule = hosts;
    // The logger is the first option so that complaints about the options after it already reach
    // it.
    gDaemon = MHD_start_daemon(
        MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG, ntohs(address.sin_port), nullptr, nullptr,
        Access, nullptr, MHD_OPTION_EXTERNAL_LOGGER, LogError, nullptr, MHD_OPTION_SOCK_ADDR,
        &address, MHD_OPTION_NOTIFY_COMPLETED, Completed, nullptr, MHD_OPTION_CONNECTION_TIMEOUT,
        kConnectionTimeout, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerAddress, MHD_OPTION_END);
    if (!gDaemon) {
        *error = "cannot serve on that address (in use, or not this machine's)";
        return false;
    }
    // With port 0 the kernel picks the port, so the bound one has to be asked for.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(gDaemon, MHD_DAEMON_INFO_BIND_PORT);
    *port = info ? info->port : ntohs(address.sin_port);
    return true;
}

void StopHttpDaemon() {
    // Returns once the thread has ended, so no callback runs after it.
    if (gDaemon) MHD_stop_daemon(gDaemon);
    gDaemon = nullptr;
}
