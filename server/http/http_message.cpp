// Header look-up and the plain reply.
#include "http/http_message.h"

#include <cctype>

// The casts matter: tolower is undefined for a negative char, which bytes above 0x7f can be.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The pointer leads into request.headers and is lost when they change.
const std::string* FindHeader(const HttpRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
        if (SameText(key, name)) return &value;
    return nullptr;
}

// An empty header and a missing one look alike here; FindHeader tells them apart.
std::string HeaderOr(const HttpRequest& request, std::string_view name) {
    const std::string* value = FindHeader(request, name);
    return value ? *value : std::string();
}

// headers, kind and fd stay as they were, so start from a fresh reply.
void PlainReply(HttpReply* reply, int status, const std::string& reason) {
    reply->status = status;
    reply->contentType = "text/plain; charset=utf-8";
    reply->body = reason + "\n";
}
