// Which Host headers qv70d answers. On the loopback, with nothing guarded
// by the access token, only the loopback's own names: a page of another
// site that reaches the server through a name rebound to 127.0.0.1 sends
// its own name and gets nothing.
#pragma once

#include <netinet/in.h>

#include <string_view>

enum HostRule {
    kAnyHost,              // shared on a network, or everything needs the token
    kLoopbackHosts,        // every request needs a loopback Host
    kLoopbackHostsForEscl, // eSCL (open without the token) needs one; the page has the token
};

// The rule for a server listening on address, with or without a token, and
// with eSCL left open when there is one.
HostRule HostRuleFor(const in_addr& address, bool hasToken, bool esclWithoutToken);

// Whether contentType (a Content-Type header) declares XML: text/xml,
// application/xml or a type ending in +xml, parameters aside. eSCL clients
// send their settings so; a form or a script of another site that sends
// without the browser asking first cannot.
bool IsXmlMediaType(std::string_view contentType);

// Whether host (a Host header) names the loopback: localhost, an address of
// 127.0.0.0/8 or [::1], each with a port or without.
bool IsLoopbackHost(std::string_view host);
