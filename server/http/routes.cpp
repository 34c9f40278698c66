// Finding a request's route and the checks made before its handler runs.
#include "http/routes.h"

#include <cctype>
#include <cstdlib>

#include "http/access_token.h"

namespace {

// An empty token switches the check off for every group. A missing Authorization header is
// compared as empty text.
bool TokenAllows(const Router& router, const RouteGroup& group, const HttpRequest& request) {
    if (group.guard == kOpenRoutes || router.token.empty()) return true;
    if (group.guard == kTokenUnlessEsclOpen && router.esclWithoutToken) return true;
    return AuthorizationMatches(HeaderOr(request, "Authorization"), router.token);
}

std::string_view WithoutPort(std::string_view host, std::string_view port) {
    // The port comes with its colon, so "scan:80" loses ":80" but "scan:8080" keeps its port. The
    // size must be greater, not equal, so a host is never cut down to nothing.
    if (host.size() > port.size() && host.substr(host.size() - port.size()) == port)
        host.remove_suffix(port.size());
    return host;
}

// What HTTP/1.1 itself says of a request's line and headers.
bool RefuseMalformed(const HttpRequest& request, HttpReply* reply) {
    size_t hosts = 0;
    // Counted by hand, since FindHeader stops at the first and would hide a second one.
    for (const auto& [name, value] : request.headers)
        hosts += SameText(name, "Host") ? 1 : 0;
    // An HTTP/1.0 request may come without a Host, but two are refused in any version.
    if (hosts > 1 || (hosts == 0 && request.version == "HTTP/1.1")) {
        PlainReply(reply, 400, "an HTTP/1.1 request carries one Host header");
        return true;
    }
    if (request.path.size() > kMaxPathLength) {
        PlainReply(reply, 414, "the path is too long");
        return true;
    }
    // Chunked is the one transfer coding understood; a body in another
    // cannot be read, nor where it ends found.
    const std::string* coding = FindHeader(request, "Transfer-Encoding");
    // The whole value is compared, so a list such as "gzip, chunked" is refused too.
    if (coding && !SameText(*coding, "chunked")) {
        PlainReply(reply, 501, "only the chunked transfer coding is understood");
        return true;
    }
    // With both there would be two answers to where the body ends.
    if (coding && FindHeader(request, "Content-Length")) {
        PlainReply(reply, 400, "a request has a length or a transfer coding, not both");
        return true;
    }
    const std::string* expect = FindHeader(request, "Expect");
    if (expect && !SameText(*expect, "100-continue")) {
        PlainReply(reply, 417, "only 100-continue is expected");
        return true;
    }
    return false;
}

} // namespace

// The groups are asked in order and the first owner wins. The last one also takes the paths nobody
// owns, so router.groups must not be empty and the catch-all belongs at its end.
const RouteGroup& GroupFor(const Router& router, std::string_view path) {
    for (const RouteGroup* group : router.groups)
        if (group->owns && group->owns(path)) return *group;
    return *router.groups.back();
}

// Null means either an unknown path or a known one with another method; RouteRequest tells the two
// apart.
const Route* FindRoute(const RouteGroup& group, std::string_view method, std::string_view path) {
    RouteParts parts;
    for (size_t i = 0; i < group.routeCount; ++i)
        if (method == group.routes[i].method && MatchRoute(group.routes[i].pattern, path, &parts))
            return &group.routes[i];
    return nullptr;
}

bool FromAnotherOrigin(const HttpRequest& request) {
    const std::string* site = FindHeader(request, "Sec-Fetch-Site");
    // Other values do not settle it: the Origin header is still compared below.
    if (site && (SameText(*site, "cross-site") || SameText(*site, "same-site"))) return true;
    const std::string* origin = FindHeader(request, "Origin");
    // Clients that are not browsers usually send no Origin, and pass.
    if (!origin) return false;
    // The page's own origin: the name it was reached by, over http or (a
    // proxy in front that adds TLS) https; the scheme's port may be left out.
    const std::string* host = FindHeader(request, "Host");
    // With no Host there is nothing to compare the origin with, so it counts as foreign.
    if (!host) return true;
    std::string_view sent = *origin;
    for (auto [scheme, port] :
         {std::pair<std::string_view, std::string_view>{"http://", ":80"}, {"https://", ":443"}}) {
        if (sent.size() < scheme.size() || !SameText(sent.substr(0, scheme.size()), scheme))
            continue;
        return !SameText(WithoutPort(sent.substr(scheme.size()), port), WithoutPort(*host, port));
    }
    return true;
}

// at walks the path while i walks the pattern. "/a/{}/b" on "/a/12/b" gives the one part "12".
// After a false return parts may hold pieces of the failed try.
bool MatchRoute(std::string_view pattern, std::string_view path, RouteParts* parts) {
    parts->clear();
    size_t at = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 2, "{}") == 0) {
            size_t end = path.find('/', at);
            if (end == std::string_view::npos) end = path.size();
            // A placeholder takes at least one character, so "/a//b" does not fit "/a/{}/b".
            if (end == at) return false;
            parts->emplace_back(path.substr(at, end - at));
            at = end;
            // Skips the '{'; the loop's own step then skips the '}'.
            ++i;
            continue;
        }
        if (at >= path.size() || path[at] != pattern[i]) return false;
        ++at;
    }
    // A path that goes on after the pattern ends is no match.
    return at == path.size();
}

// Works from the headers alone; true means reply holds the refusal. The token is not looked at
// here but in RouteRequest, once the body is in.
bool RefuseBeforeBody(const Router& router, const HttpRequest& request, HttpReply* reply) {
    if (RefuseMalformed(request, reply)) return true;
    const RouteGroup& group = GroupFor(router, request.path);
    // A request without a Host header comes from no browser and may pass.
    const std::string* host = FindHeader(request, "Host");
    if (host && !HostAllowed(router.hosts, *host, request.local)) {
        PlainReply(reply, 421,
                   "this scanner answers for localhost, its machine's names and addresses "
                   "and the names given to it with --host-name only");
        return true;
    }
    // A page of another site may send a POST, DELETE or GET unasked, and
    // does not read the answer: what changes state is never done for it.
    const Route* route = FindRoute(group, request.method, request.path);
    // Without a route nothing is refused here; RouteRequest answers 404 or 405 later.
    if (route && route->changesState && FromAnotherOrigin(request)) {
        PlainReply(reply, 403, "this scanner takes no requests from pages of other sites");
        return true;
    }
    const std::string* type = FindHeader(request, "Content-Type");
    // A POST with no Content-Type at all is refused as well. A group whose xmlRefusal is null
    // takes any type.
    if (route && group.xmlRefusal && request.method == "POST" && !(type && IsXmlMediaType(*type))) {
        PlainReply(reply, 415, group.xmlRefusal);
        return true;
    }
    const std::string* length = FindHeader(request, "Content-Length");
    // A number too big for the type comes back as its maximum and is refused too. A chunked body
    // declares no length; the daemon counts its bytes as they arrive.
    if (length && std::strtoull(length->c_str(), nullptr, 10) > kMaxRequestBody) {
        PlainReply(reply, 413, "the request body is too large");
        return true;
    }
    return false;
}

void RouteRequest(const Router& router, const HttpRequest& request, HttpReply* reply) {
    *reply = HttpReply{};
    const RouteGroup& group = GroupFor(router, request.path);
    // This comes before the look-up, so a client without the token gets 401 for unknown paths as
    // well and does not learn which exist.
    if (!TokenAllows(router, group, request)) {
        group.unauthorized(reply);
        // Set after the group has written its reply, so the status is 401 whatever it put there;
        // the 405 below works the same way.
        reply->status = 401;
        reply->headers.emplace_back("WWW-Authenticate", "Bearer");
        return;
    }
    // Collects the methods of routes that fit the path but not the method. A path served for GET
    // and DELETE answers a PUT with "GET, DELETE", in route order.
    std::string allow;
    RouteParts parts;
    for (size_t i = 0; i < group.routeCount; ++i) {
        const Route& route = group.routes[i];
        if (!MatchRoute(route.pattern, request.path, &parts)) continue;
        if (request.method == route.method) return route.handler(request, parts, reply);
        if (allow.find(route.method) == std::string::npos)
            allow += (allow.empty() ? "" : ", ") + std::string(route.method);
    }
    // No method was collected, so no pattern fitted the path.
    if (allow.empty()) return group.notFound(reply);
    group.notAllowed(reply, allow);
    reply->status = 405;
    reply->headers.emplace_back("Allow", allow);
}

void ForgetToken(Router* router) {
    // Overwritten first, because clear only has to reset the length and may leave the characters
    // in memory. An empty token makes TokenAllows pass everything, so call this only once requests
    // are no longer served, as StopHttpDaemon does after stopping the daemon.
    router->token.assign(router->token.size(), '\0');
    router->token.clear();
}
