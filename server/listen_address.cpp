// --listen parsed into a socket address, and the address shown in URLs.
#include "listen_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>

namespace {

// A host name ("localhost") whose first IPv4 address is a loopback one
// (127.0.0.0/8). Names of other addresses are not taken: which interface
// they stand for is better said with the address itself.
bool ResolveLoopbackName(const std::string& host, in_addr* address) {
    addrinfo hints{};
    // IPv4 only, which is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    // Copied out first, because freeaddrinfo releases the memory it lies in.
    in_addr first = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    if ((ntohl(first.s_addr) >> 24) != 127) return false;
    *address = first;
    return true;
}

// An IPv6 literal, with %INTERFACE (a name or an index) after a link-local
// one; a link-local address needs it, others take none.
bool ParseIpv6(const std::string& text, sockaddr_in6* address) {
    size_t percent = text.find('%');
    // Without a '%' the position is npos, and substr then takes the whole text.
    std::string plain = text.substr(0, percent);
    sockaddr_in6 parsed{};
    parsed.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, plain.c_str(), &parsed.sin6_addr) != 1) return false;
    bool linkLocal = IN6_IS_ADDR_LINKLOCAL(&parsed.sin6_addr);
    if (percent == std::string::npos) {
        if (linkLocal) return false;
    } else {
        std::string zone = text.substr(percent + 1);
        // A name as long as IF_NAMESIZE is refused because that size counts the terminating zero.
        if (!linkLocal || zone.empty() || zone.size() >= IF_NAMESIZE) return false;
        unsigned index = if_nametoindex(zone.c_str());
        // The name is tried first, so an interface that is really called "2" wins over the one
        // with index 2.
        if (index == 0 && zone.find_first_not_of("0123456789") == std::string::npos) {
            char name[IF_NAMESIZE] = {};
            unsigned number = static_cast<unsigned>(std::strtoul(zone.c_str(), nullptr, 10));
            // Taken only if an interface has that index; otherwise index stays 0 and the address
            // is refused.
            if (if_indextoname(number, name)) index = number;
        }
        if (index == 0) return false;
        parsed.sin6_scope_id = index;
    }
    *address = parsed;
    return true;
}

} // namespace

bool ParseListenAddress(const std::string& text, sockaddr_storage* address) {
    // The last colon is the one before the port: "[::1]:8080" splits into "[::1]" and "8080",
    // whatever colons the address holds.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    std::string host = text.substr(0, colon);
    std::string port = text.substr(colon + 1);
    // At most five digits, so strtol cannot overflow; 99999 still gets through here and is refused
    // by the range check below. A sign or a blank is refused as well.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    long number = std::strtol(port.c_str(), nullptr, 10);
    if (number > 65535) return false;
    uint16_t networkPort = htons(static_cast<uint16_t>(number));
    // Filled apart from the caller's record, which stays as it was when parsing fails.
    sockaddr_storage parsed{};
    if (host.front() == '[') {
        // The shortest text let through is one character between the brackets; "[]" is refused.
        if (host.size() < 3 || host.back() != ']') return false;
        auto* six = reinterpret_cast<sockaddr_in6*>(&parsed);
        if (!ParseIpv6(host.substr(1, host.size() - 2), six)) return false;
        six->sin6_port = networkPort;
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&parsed);
        four->sin_family = AF_INET;
        four->sin_port = networkPort;
        // The resolver is asked only when the text is not a dotted address, so numeric addresses
        // need no lookup.
        if (inet_pton(AF_INET, host.c_str(), &four->sin_addr) != 1 &&
            !ResolveLoopbackName(host, &four->sin_addr))
            return false;
    }
    *address = parsed;
    return true;
}

uint16_t ListenPort(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// The port plays no part: only the address is compared, in the form of its family.
bool IsWildcardAddress(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6)
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr);
    return reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr == htonl(INADDR_ANY);
}

std::string UrlHost(const sockaddr_storage& address) {
    // Large enough for either family's text.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family != AF_INET6) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text,
                  sizeof text);
        return text;
    }
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text);
    std::string host = std::string("[") + text;
    // If the interface has gone since the address was parsed, the lookup fails and the host is
    // shown without it.
    char name[IF_NAMESIZE] = {};
    // The interface of a link-local address, '%' written %25 as in a URL.
    if (six->sin6_scope_id && if_indextoname(six->sin6_scope_id, name))
        host += std::string("%25") + name;
    return host + "]";
}
