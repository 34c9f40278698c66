// libmicrohttpd glue: a request's headers, peer and body (size-limited)
// gathered, the early checks made before the body, replies queued as
// texts, files or streams with chunked encoding, and the connection guard
// applied to the sockets (a watchdog thread shuts the overdue ones).
#include "http/http_daemon.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <unistd.h>

#include <sys/stat.h>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "http/connection_guard.h"
#include "listen_address.h"

namespace {

// Seconds a connection is kept while its answer does not move.
constexpr unsigned kConnectionTimeout = 60;
// Connections the library takes at once: the guard's limit, and room for
// those the guard has shut and the library not yet closed.
constexpr unsigned kLibraryConnectionLimit = kConnectionLimit + 32;

MHD_Daemon* gDaemon = nullptr;
Router gRouter;

// The guard's view of the connections; the library's thread and the
// watchdog take the lock. A connection's entry goes before its socket is
// closed, so a socket shut under the lock is always still its own.
std::mutex gGuardLock;
std::vector<GuardedConnection> gConnections;
std::condition_variable gWatchdogWake;
bool gWatchdogStop = false;
std::thread gWatchdog;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int SocketOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

// The entry of fd; null when the guard does not know it. Under gGuardLock.
GuardedConnection* Guarded(int fd) {
    for (GuardedConnection& c : gConnections)
        if (c.fd == fd) return &c;
    return nullptr;
}

// Ends a connection the guard gives up: reading and writing stop, so the
// library sees its end at once and closes it. Under gGuardLock.
void Shut(GuardedConnection* c) {
    shutdown(c->fd, SHUT_RDWR);
    c->dropped = true;
}

// An address as the allow-lists and the guard hold it: an IPv4 client of
// a socket serving both families (::ffff:a.b.c.d) as plain a.b.c.d.
std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address && address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else if (address && address->sa_family == AF_INET6) {
        const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&six))
            inet_ntop(AF_INET, &six.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &six, text, sizeof text);
    }
    return text;
}

std::string PeerAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return AddressText(info ? info->client_addr : nullptr);
}

// A new connection from address: in, after a stalled one is shut when the
// limits are reached; refused when none may be.
MHD_Result Admit(void*, const sockaddr* address, socklen_t) {
    std::lock_guard<std::mutex> lock(gGuardLock);
    int shut = ConnectionToShut(gConnections, AddressText(address));
    if (shut == kRefuse) return MHD_NO;
    if (shut != kAdmit) Shut(&gConnections[static_cast<size_t>(shut)]);
    return MHD_YES;
}

void NotifyConnection(void*, MHD_Connection* connection, void**,
                      MHD_ConnectionNotificationCode code) {
    int fd = SocketOf(connection);
    std::lock_guard<std::mutex> lock(gGuardLock);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        GuardedConnection c;
        c.fd = fd;
        c.address = PeerAddress(connection);
        c.since = Now();
        gConnections.push_back(std::move(c));
        return;
    }
    for (size_t i = 0; i < gConnections.size(); ++i)
        if (gConnections[i].fd == fd) {
            gConnections.erase(gConnections.begin() + static_cast<long>(i));
            break;
        }
}

// A request line is in: its header and body have the deadline from now.
void* RequestLineIn(void*, const char*, MHD_Connection* connection) {
    int fd = SocketOf(connection);
    std::lock_guard<std::mutex> lock(gGuardLock);
    if (GuardedConnection* c = Guarded(fd)) c->since = Now();
    return nullptr;
}

void SetAnswering(MHD_Connection* connection) {
    int fd = SocketOf(connection);
    std::lock_guard<std::mutex> lock(gGuardLock);
    if (GuardedConnection* c = Guarded(fd)) c->answering = true;
}

// The answer is through: the connection waits for its next request, with
// the deadline from now; a client that has closed its side gets no more
// and the connection ends.
void AnswerDone(MHD_Connection* connection) {
    int fd = SocketOf(connection);
    std::lock_guard<std::mutex> lock(gGuardLock);
    GuardedConnection* c = Guarded(fd);
    if (!c) return;
    c->answering = false;
    c->since = Now();
    char byte;
    if (!c->dropped && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) Shut(c);
}

void Watch() {
    std::unique_lock<std::mutex> lock(gGuardLock);
    while (!gWatchdogStop) {
        gWatchdogWake.wait_for(lock, std::chrono::milliseconds(200));
        for (size_t i : OverdueConnections(gConnections, Now()))
            Shut(&gConnections[i]);
    }
}

// What a connection's request collects while its body arrives.
struct Pending {
    HttpRequest request;
    bool answered; // refused before the body; what comes of it is dropped
};

// Request lines as they may be logged: printable, and not too long.
std::string Loggable(const std::string& text) {
    std::string out = text.substr(0, 200);
    for (char& c : out)
        if (c < 0x20 || c > 0x7e) c = '?';
    return text.size() > 200 ? out + "..." : out;
}

ssize_t ReadStream(void* context, uint64_t, char* out, size_t max) {
    ssize_t count = static_cast<HttpStream*>(context)->read(out, max);
    if (count > 0) return count;
    return count == 0 ? MHD_CONTENT_READER_END_OF_STREAM : MHD_CONTENT_READER_END_WITH_ERROR;
}

void FreeStream(void* context) {
    auto* stream = static_cast<HttpStream*>(context);
    if (stream->done) stream->done();
    delete stream;
}

// The libmicrohttpd response of a reply; null when none could be made (the
// reply's stream is done and its file closed then).
MHD_Response* MakeResponse(HttpReply* reply) {
    if (reply->kind == HttpBody::kStream) {
        auto* stream = new (std::nothrow) HttpStream(std::move(reply->stream));
        if (!stream) {
            if (reply->stream.done) reply->stream.done();
            return nullptr;
        }
        MHD_Response* response = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, stream->blockSize, ReadStream, stream, FreeStream);
        if (!response) FreeStream(stream);
        return response;
    }
    if (reply->kind == HttpBody::kFile) {
        struct stat info {};
        MHD_Response* response = nullptr;
        if (fstat(reply->fd, &info) == 0)
            response = MHD_create_response_from_fd(static_cast<uint64_t>(info.st_size), reply->fd);
        if (!response) close(reply->fd);
        reply->fd = -1;
        return response;
    }
    return MHD_create_response_from_buffer(
        reply->body.size(), const_cast<char*>(reply->body.data()), MHD_RESPMEM_MUST_COPY);
}

MHD_Result Queue(MHD_Connection* connection, const HttpRequest& request, HttpReply* reply) {
    SetAnswering(connection);
    MHD_Response* response = MakeResponse(reply);
    if (!response) return MHD_NO;
    if (!reply->contentType.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply->contentType.c_str());
    for (const auto& [name, value] : reply->headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    // The path only: the token never travels in it, and headers are not logged.
    std::fprintf(stderr, "qv70d: %s %s -> %d\n", Loggable(request.method).c_str(),
                 Loggable(request.path).c_str(), reply->status);
    MHD_Result result =
        MHD_queue_response(connection, static_cast<unsigned>(reply->status), response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result AddHeader(void* context, MHD_ValueKind, const char* key, const char* value) {
    static_cast<HttpHeaders*>(context)->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

// The address of this machine that the connection reached.
std::string LocalAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) return "";
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return "";
    return AddressText(reinterpret_cast<const sockaddr*>(&address));
}

MHD_Result Access(void*, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, const char* upload, size_t* uploadSize, void** state) {
    auto* pending = static_cast<Pending*>(*state);
    if (!pending) {
        pending = new (std::nothrow) Pending{};
        if (!pending) return MHD_NO;
        *state = pending;
        HttpRequest& request = pending->request;
        request.method = method;
        request.path = url;
        request.version = version ? version : "";
        MHD_get_connection_values(connection, MHD_HEADER_KIND, AddHeader, &request.headers);
        request.peer = PeerAddress(connection);
        request.local = LocalAddress(connection);
        // Refused on its headers alone: the connection closes after the
        // answer, and nothing of the body is kept meanwhile.
        HttpReply reply;
        if (RefuseBeforeBody(gRouter, request, &reply)) {
            pending->answered = true;
            reply.headers.emplace_back("Connection", "close");
            request.bodyTooLarge = true;
            return Queue(connection, request, &reply);
        }
        return MHD_YES;
    }
    HttpRequest& request = pending->request;
    if (*uploadSize != 0) {
        if (!request.bodyTooLarge && request.body.size() + *uploadSize <= kMaxRequestBody)
            request.body.append(upload, *uploadSize);
        else {
            request.bodyTooLarge = true;
            std::string().swap(request.body);
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    if (pending->answered) return MHD_YES;
    // The request is in whole; its handler may take its time.
    SetAnswering(connection);
    HttpReply reply;
    RouteRequest(gRouter, request, &reply);
    return Queue(connection, request, &reply);
}

void Completed(void*, MHD_Connection* connection, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Pending*>(*state);
    *state = nullptr;
    AnswerDone(connection);
}

void LogError(void*, const char* format, va_list arguments) {
    std::fprintf(stderr, "qv70d: http: ");
    std::vfprintf(stderr, format, arguments);
}

// Whether this machine can make IPv6 sockets (the kernel has it, and the
// service may use it).
bool HasIpv6() {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

} // namespace

bool StartHttpDaemon(const sockaddr_storage& address, Router router, uint16_t* port,
                     bool* bothFamilies, std::string* error) {
    gRouter = std::move(router);
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
    // The wildcard of either family serves both over one IPv6 socket, or
    // IPv4 alone where there is no IPv6.
    sockaddr_storage bound = address;
    *bothFamilies = false;
    if (IsWildcardAddress(address) && HasIpv6()) {
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons(ListenPort(address));
        bound = sockaddr_storage{};
        std::memcpy(&bound, &any, sizeof any);
        flags |= MHD_USE_DUAL_STACK;
        *bothFamilies = true;
    } else if (IsWildcardAddress(address)) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(ListenPort(address));
        bound = sockaddr_storage{};
        std::memcpy(&bound, &any, sizeof any);
    } else if (address.ss_family == AF_INET6) {
        flags |= MHD_USE_IPv6;
    }
    gDaemon = MHD_start_daemon(
        flags, ListenPort(address), Admit, nullptr, Access, nullptr, MHD_OPTION_EXTERNAL_LOGGER,
        LogError, nullptr, MHD_OPTION_SOCK_ADDR, &bound, MHD_OPTION_NOTIFY_COMPLETED, Completed,
        nullptr, MHD_OPTION_NOTIFY_CONNECTION, NotifyConnection, nullptr,
        MHD_OPTION_URI_LOG_CALLBACK, RequestLineIn, nullptr, MHD_OPTION_CONNECTION_TIMEOUT,
        kConnectionTimeout, MHD_OPTION_CONNECTION_LIMIT, kLibraryConnectionLimit, MHD_OPTION_END);
    if (!gDaemon) {
        ForgetToken(&gRouter);
        *error = "cannot serve on that address (in use, or not this machine's)";
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(gDaemon, MHD_DAEMON_INFO_BIND_PORT);
    *port = info ? info->port : ListenPort(address);
    gWatchdogStop = false;
    gWatchdog = std::thread(Watch);
    return true;
}

void StopHttpDaemon() {
    if (gWatchdog.joinable()) {
        {
            std::lock_guard<std::mutex> lock(gGuardLock);
            gWatchdogStop = true;
        }
        gWatchdogWake.notify_all();
        gWatchdog.join();
    }
    if (gDaemon) MHD_stop_daemon(gDaemon);
    gDaemon = nullptr;
    ForgetToken(&gRouter);
}
