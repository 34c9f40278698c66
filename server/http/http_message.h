// One HTTP request and its reply as qv70d's handlers see them, apart from
// the library that carries them: every header, the peer's address and the
// body in; a text, an open file or a stream made as it is sent out.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Request bodies above this many bytes are refused with 413 before they are read.
constexpr size_t kMaxRequestBody = 64 * 1024;

// Longer paths are refused with 414 (what qv70d serves needs a few dozen bytes).
constexpr size_t kMaxPathLength = 8 * 1024;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string path;
    std::string version; // "HTTP/1.1", "HTTP/1.0"
    std::string local;   // the address the client reached ("" when unknown)
    HttpHeaders headers; // as they came, in their order
    std::string peer;    // the client's address ("" when unknown)
    std::string body;
    bool bodyTooLarge = false; // the body went past kMaxRequestBody and was dropped
};

// Whether a and b are the same but for ASCII case: header names, and the
// values HTTP compares without case (codings, expectations, schemes).
bool SameText(std::string_view a, std::string_view b);

// The first header of that name (the case of its letters aside), null when none.
const std::string* FindHeader(const HttpRequest& request, std::string_view name);
// The header's value, "" when there is none.
std::string HeaderOr(const HttpRequest& request, std::string_view name);

// A reply body made while it is sent. read copies the next bytes to out and
// returns their count, 0 at the end, -1 on a failure (the connection is then
// cut); done is called once, when the connection is through with the stream
// whatever way it ended (or when the reply is never sent).
struct HttpStream {
    std::function<ssize_t(char* out, size_t max)> read;
    std::function<void()> done;
    size_t blockSize = 16 * 1024; // bytes asked of read at a time
};

enum class HttpBody {
    kText,   // body as it stands
    kFile,   // the open file fd, which the reply then owns
    kStream, // stream
};

struct HttpReply {
    int status = 200;
    std::string contentType;
    std::string body;
    HttpHeaders headers;
    HttpBody kind = HttpBody::kText;
    int fd = -1;
    HttpStream stream;
};

// A short text/plain reply: reason and a line end.
void PlainReply(HttpReply* reply, int status, const std::string& reason);
