// Finding a request's route and the checks made before its handler runs.
#include "http/routes.h"

#include <cstdlib>

#include "http/access_token.h"

namespace {

// Whether the Host check applies to the group: every request of a loopback
// server that no token guards, and on a loopback server with a token the
// requests that go without it (eSCL left open; the page's files).
bool HostChecked(const Router& router, const RouteGroup& group) {
    if (router.hosts == kAnyHost) return false;
    if (router.hosts == kLoopbackHosts) return true;
    return group.guard == kTokenUnlessEsclOpen;
}

bool TokenAllows(const Router& router, const RouteGroup& group, const HttpRequest& request) {
    if (group.guard == kOpenRoutes || router.token.empty()) return true;
    if (group.guard == kTokenUnlessEsclOpen && router.esclWithoutToken) return true;
    return AuthorizationMatches(HeaderOr(request, "Authorization"), router.token);
}

} // namespace

const RouteGroup& GroupFor(const Router& router, std::string_view path) {
    for (const RouteGroup* group : router.groups)
        if (group->owns && group->owns(path)) return *group;
    return *router.groups.back();
}

bool MatchRoute(std::string_view pattern, std::string_view path, RouteParts* parts) {
    parts->clear();
    size_t at = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 2, "{}") == 0) {
            size_t end = path.find('/', at);
            if (end == std::string_view::npos) end = path.size();
            if (end == at) return false;
            parts->emplace_back(path.substr(at, end - at));
            at = end;
            ++i;
            continue;
        }
        if (at >= path.size() || path[at] != pattern[i]) return false;
        ++at;
    }
    return at == path.size();
}

bool RefuseBeforeBody(const Router& router, const HttpRequest& request, HttpReply* reply) {
    const RouteGroup& group = GroupFor(router, request.path);
    // A request without a Host header comes from no browser and may pass.
    const std::string* host = FindHeader(request, "Host");
    if (host && HostChecked(router, group) && !IsLoopbackHost(*host)) {
        PlainReply(reply, 421,
                   "this scanner answers requests for localhost, 127.0.0.1 and [::1] only");
        return true;
    }
    const std::string* type = FindHeader(request, "Content-Type");
    if (type && group.formRefusal && IsFormMediaType(*type)) {
        PlainReply(reply, 415, group.formRefusal);
        return true;
    }
    const std::string* length = FindHeader(request, "Content-Length");
    if (length && std::strtoull(length->c_str(), nullptr, 10) > kMaxRequestBody) {
        PlainReply(reply, 413, "the request body is too large");
        return true;
    }
    return false;
}

void RouteRequest(const Router& router, const HttpRequest& request, HttpReply* reply) {
    *reply = HttpReply{};
    const RouteGroup& group = GroupFor(router, request.path);
    if (!TokenAllows(router, group, request)) {
        group.unauthorized(reply);
        reply->status = 401;
        reply->headers.emplace_back("WWW-Authenticate", "Bearer");
        return;
    }
    std::string allow;
    RouteParts parts;
    for (size_t i = 0; i < group.routeCount; ++i) {
        const Route& route = group.routes[i];
        if (!MatchRoute(route.pattern, request.path, &parts)) continue;
        if (request.method == route.method) return route.handler(request, parts, reply);
        if (allow.find(route.method) == std::string::npos)
            allow += (allow.empty() ? "" : ", ") + std::string(route.method);
    }
    if (allow.empty()) return group.notFound(reply);
    group.notAllowed(reply, allow);
    reply->status = 405;
    reply->headers.emplace_back("Allow", allow);
}

void ForgetToken(Router* router) {
    router->token.assign(router->token.size(), '\0');
    router->token.clear();
}
