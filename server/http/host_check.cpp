// The Host rule of a loopback server and the loopback's names.
#include "http/host_check.h"

#include <arpa/inet.h>

#include <cctype>
#include <string>

namespace {

bool IsPort(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

} // namespace

HostRule HostRuleFor(const in_addr& address, bool hasToken, bool esclWithoutToken) {
    if ((ntohl(address.s_addr) >> 24) != 127) return kAnyHost;
    if (!hasToken) return kLoopbackHosts;
    return esclWithoutToken ? kLoopbackHostsForEscl : kAnyHost;
}

bool IsLoopbackHost(std::string_view host) {
    std::string_view name = host;
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !IsPort(rest.substr(1)))) return false;
        std::string inside(host.substr(1, close - 1));
        in6_addr address{};
        if (inet_pton(AF_INET6, inside.c_str(), &address) != 1) return false;
        return IN6_IS_ADDR_LOOPBACK(&address) ||
               (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
    }
    size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        if (!IsPort(host.substr(colon + 1))) return false;
        name = host.substr(0, colon);
    }
    if (SameLetters(name, "localhost")) return true;
    // Dotted decimal only: inet_pton takes no shortened or octal forms.
    std::string text(name);
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool IsXmlMediaType(std::string_view contentType) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    if (SameLetters(type, "text/xml") || SameLetters(type, "application/xml")) return true;
    size_t slash = type.find('/');
    return slash != std::string_view::npos && slash > 0 && type.size() > slash + 5 &&
           SameLetters(type.substr(type.size() - 4), "+xml") &&
           type.find_first_of(" \t/", slash + 1) == std::string_view::npos;
}
