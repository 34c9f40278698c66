// The Host allow-list: this machine's names and addresses, and the check
// of a Host header against them.
#include "http/host_check.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>

namespace {

// Only the shape is checked: one to five digits, so 99999 passes and the empty port of "host:"
// does not.
bool IsPort(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Only a is lowered, so b must be given in lower case already.
bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// Gives the form HostAllowList::names is kept in: "Printer.Local." becomes "printer.local". One
// final dot goes, no more.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

bool Listed(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Keeps the list free of duplicates and of empty entries; MachineHostAllowList counts on the
// latter for interfaces that yield no text.
void Add(std::vector<std::string>* list, const std::string& text) {
    if (!text.empty() && !Listed(*list, text)) list->push_back(text);
}

// An interface name after '%': letters, digits and "-._~" (what a URL
// takes unescaped), up to the kernel's length of a name.
bool IsZone(std::string_view zone) {
    if (zone.empty() || zone.size() > 15) return false;
    for (char c : zone)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
              c == '~'))
            return false;
    return true;
}

} // namespace

HostAllowList MachineHostAllowList(const std::vector<std::string>& extraNames) {
    HostAllowList list;
    // The array is zeroed and gethostname is told of one byte less, so the name ends in a zero
    // even when it was cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) == 0 && ValidHostName(name)) {
        std::string host = Lower(name);
        // A host called scan.example.org is listed as that and, below, as scan.local. Without a
        // dot, find gives npos and substr takes the whole name.
        Add(&list.names, host);
        // The name DNS-SD gives the machine: its first label in .local.
        Add(&list.names, host.substr(0, host.find('.')) + ".local");
    }
    // These are not checked here. They may be addresses too, which is why HostAllowed looks for
    // addresses in names as well.
    for (const std::string& extra : extraNames)
        Add(&list.names, Lower(extra));
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
        for (ifaddrs* at = interfaces; at; at = at->ifa_next) {
            // getifaddrs lists interfaces without an address as well, with a null pointer here.
            if (!at->ifa_addr) continue;
            char text[INET6_ADDRSTRLEN] = {};
            if (at->ifa_addr->sa_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(at->ifa_addr)->sin_addr, text,
                          sizeof text);
            else if (at->ifa_addr->sa_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(at->ifa_addr)->sin6_addr, text,
                          sizeof text);
            // Another address family leaves text empty, and Add passes over it. The list is a
            // snapshot: an address the machine gains later is matched only through HostAllowed's
            // local.
            Add(&list.addresses, text);
        }
        freeifaddrs(interfaces);
    }
    return list;
}

// A host in brackets is settled wholly in the first branch, as IPv6. Anything else is tried as
// localhost, then as IPv4, then as a name.
bool HostAllowed(const HostAllowList& list, std::string_view host, std::string_view local) {
    std::string_view name = host;
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view rest = host.substr(close + 1);
        // After the bracket comes nothing or a colon and a port; "[::1]x" is refused.
        if (!rest.empty() && (rest[0] != ':' || !IsPort(rest.substr(1)))) return false;
        std::string inside(host.substr(1, close - 1));
        // A link-local address's interface, as clients send it: %eth0, or
        // %25eth0 as a URL writes it. Which one it is matters not here.
        size_t percent = inside.find('%');
        // inet_pton takes no interface name, so it is checked and cut off first: "fe80::1%eth0" is
        // parsed as "fe80::1".
        if (percent != std::string::npos) {
            if (!IsZone(std::string_view(inside).substr(percent + 1))) return false;
            inside.resize(percent);
        }
        in6_addr address{};
        if (inet_pton(AF_INET6, inside.c_str(), &address) != 1) return false;
        // An interface makes sense on a link-local address only. This stands before the loopback
        // test, so "[::1%eth0]" is refused.
        if (percent != std::string::npos && !IN6_IS_ADDR_LINKLOCAL(&address)) return false;
        if (IN6_IS_ADDR_LOOPBACK(&address) ||
            (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127))
            return true;
        // Writing the address back gives one spelling for all its forms, the one the list holds:
        // "FE80:0:0::1" becomes "fe80::1".
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &address, text, sizeof text);
        // Names given by the operator keep their brackets, so they are put back for that look-up.
        std::string bracketed(1, '[');
        bracketed.append(text).push_back(']');
        return text == local || Listed(list.addresses, text) || Listed(list.names, bracketed);
    }
    // The first colon must start the port. An IPv6 address without brackets fails here: after the
    // first colon of "fe80::1" comes ":1", which is no port.
    size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        if (!IsPort(host.substr(colon + 1))) return false;
        name = host.substr(0, colon);
    }
    // A bare ":8090" ends here.
    if (name.empty()) return false;
    if (SameLetters(name, "localhost") || SameLetters(name, "localhost.")) return true;
    // Dotted decimal only: inet_pton takes no shortened or octal forms.
    std::string text(name);
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) == 1)
        return (ntohl(address.s_addr) >> 24) == 127 || text == local ||
               Listed(list.addresses, text) || Listed(list.names, text);
    return Listed(list.names, Lower(name));
}

bool IsLinkLocalHost(std::string_view host) {
    if (host.empty() || host[0] != '[') return false;
    // Stopping at either character drops an interface name: "[fe80::1%eth0]:8090" leaves
    // "fe80::1". What follows is not looked at; HostAllowed checks that.
    size_t end = host.find_first_of("%]");
    if (end == std::string_view::npos) return false;
    std::string inside(host.substr(1, end - 1));
    in6_addr address{};
    return inet_pton(AF_INET6, inside.c_str(), &address) == 1 && IN6_IS_ADDR_LINKLOCAL(&address);
}

bool ValidHostName(std::string_view name) {
    if (!name.empty() && name.front() == '[' && name.back() == ']') {
        std::string inside(name.substr(1, name.size() - 2));
        in6_addr address{};
        return inet_pton(AF_INET6, inside.c_str(), &address) == 1;
    }
    // name is a view of its own, so the caller's text is untouched. The dot goes before the length
    // is measured, so 253 characters and a dot still pass.
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-')
        return false;
    // IPv4 addresses need no case of their own, being digits and dots.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
    // Two dots in a row would make an empty label.
    return name.find("..") == std::string_view::npos;
}

bool IsXmlMediaType(std::string_view contentType) {
    // Without a ';' find gives npos, and the whole header is the type.
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    if (SameLetters(type, "text/xml") || SameLetters(type, "application/xml")) return true;
    size_t slash = type.find('/');
    // At least one character must stand between the slash and "+xml": "image/svg+xml" has 13
    // characters, more than 5 + 5, while "image/+xml" has just 10 and fails.
    return slash != std::string_view::npos && slash > 0 && type.size() > slash + 5 &&
           SameLetters(type.substr(type.size() - 4), "+xml") &&
           type.find_first_of(" \t/", slash + 1) == std::string_view::npos;
}
