// The route table of qv70d: which handler answers a request (method and
// path pattern), and the checks every request passes in one place: the
// Host header, the request's origin, the body's media type and size
// before the body is read, the access token after.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "http/host_check.h"
#include "http/http_message.h"

// What the {} of a route's pattern took from the path, in order.
using RouteParts = std::vector<std::string>;
using RouteHandler = void (*)(const HttpRequest& request, const RouteParts& parts,
                              HttpReply* reply);

struct Route {
    const char* method;
    // A path; each {} in it takes one segment of the request's path (one
    // byte or more, no '/').
    const char* pattern;
    RouteHandler handler;
    // The route changes what the server holds (starts, cancels or removes
    // a job): the routes that checks of a request's origin are to guard.
    bool changesState;
};

// Whether a group's requests need the access token (when one is set).
enum RouteGuard {
    kOpenRoutes,          // never: the page's own files, which hold nothing
    kTokenRoutes,         // always: the page's API
    kTokenUnlessEsclOpen, // unless eSCL is left open (--escl-without-token)
};

// The routes under one part of the path space, with the checks they share
// and the shape of their refusals (text or JSON).
struct RouteGroup {
    // Whether the path is the group's; null for the group that takes every
    // path the groups before it do not.
    bool (*owns)(std::string_view path);
    RouteGuard guard;
    // Non-null: a POST whose body is not declared XML (no Content-Type, or
    // another type, as a form or a script of another site sends unasked) is
    // refused with 415 and this reason.
    const char* xmlRefusal;
    const Route* routes;
    size_t routeCount;
    void (*notFound)(HttpReply* reply);
    // The Allow header is added after.
    void (*notAllowed)(HttpReply* reply, const std::string& allow);
    // The WWW-Authenticate header is added after.
    void (*unauthorized)(HttpReply* reply);
};

struct Router {
    std::vector<const RouteGroup*> groups; // the last one takes the paths no other owns
    HostAllowList hosts;                   // the Host headers answered
    std::string token;                     // "" = none
    bool esclWithoutToken;
};

// The group that answers path.
const RouteGroup& GroupFor(const Router& router, std::string_view path);

// The route of group that takes method and path; null when none does.
const Route* FindRoute(const RouteGroup& group, std::string_view method, std::string_view path);

// Whether a browser marks the request as sent by a page of another origin:
// Sec-Fetch-Site cross-site or same-site, or an Origin that is not
// http:// or https:// and the request's own Host. eSCL clients send
// neither header.
bool FromAnotherOrigin(const HttpRequest& request);

// Whether the pattern matches path; *parts receives what each {} took.
bool MatchRoute(std::string_view pattern, std::string_view path, RouteParts* parts);

// The checks made on the request line and headers alone (the body is not
// read yet): what HTTP/1.1 refuses (400 for a missing or second Host, 414
// for a path past kMaxPathLength, 501 for a transfer coding other than
// chunked, 417 for an Expect other than 100-continue), a Host this server does not answer (421), a
// request that a browser sent from another site to a route that changes state (403), a body not
// declared XML where the group wants XML (415), a Content-Length past kMaxRequestBody (413). true
// with the refusal. Every check of the request line and headers belongs here, where it holds for
// every route (the route's group and changesState are known by then).
bool RefuseBeforeBody(const Router& router, const HttpRequest& request, HttpReply* reply);

// Answers a whole request: the token check, then the route of its method
// and path (404 when no pattern matches, 405 with Allow when none of those
// that match takes the method).
void RouteRequest(const Router& router, const HttpRequest& request, HttpReply* reply);

// Wipes the token from memory.
void ForgetToken(Router* router);
