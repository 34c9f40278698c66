// Which Host headers qv70d answers, on every address it listens on: the
// names and addresses of this machine and the names the operator gives. A
// page of another site that reaches the server through a name rebound to
// one of its addresses sends its own name and gets nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct HostAllowList {
    std::vector<std::string> names;     // lower case, without a final dot
    std::vector<std::string> addresses; // as inet_ntop writes them, IPv4 and IPv6
};

// This machine's host name, NAME.local and the addresses of its network
// interfaces, with extraNames (--host-name) added.
HostAllowList MachineHostAllowList(const std::vector<std::string>& extraNames);

// Whether host (a Host header) names this server: localhost, a loopback
// address (127.0.0.0/8, [::1]), local (the address the request reached,
// "" when unknown), or one of list's addresses and names; each with a port
// or without. Addresses are taken in their plain forms only (dotted
// decimal, bracketed IPv6); a link-local IPv6 one may name its interface
// as [fe80::1%eth0] or [fe80::1%25eth0].
bool HostAllowed(const HostAllowList& list, std::string_view host, std::string_view local);

// Whether host (a Host header) names a link-local IPv6 address, as
// [fe80::1]:8090: clients leave its interface out, so a URL built from it
// reaches nothing; such a client is given paths without the host.
bool IsLinkLocalHost(std::string_view host);

// Whether name may be given to --host-name: letters, digits, '-' and '.'
// (a final dot aside), up to 253 characters; or an IPv4 or a bracketed
// IPv6 address.
bool ValidHostName(std::string_view name);

// Whether contentType (a Content-Type header) declares XML: text/xml,
// application/xml or a type ending in +xml, parameters aside. eSCL clients
// send their settings so; a form or a script of another site that sends
// without the browser asking first cannot.
bool IsXmlMediaType(std::string_view contentType);
