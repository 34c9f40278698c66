// The route table: which handler a request reaches, the 404 and 405 of each
// group, and where the token and Host checks apply.
#include "http/routes.h"

#include <gtest/gtest.h>
#include <iterator>

namespace {

// Runs the routing code over a small made-up table of three groups whose routes share one Handler.
// RouteRequest is tested for dispatch, the token and the 404 and 405 fallbacks; RefuseBeforeBody
// is tested on its own for what can be refused from the request line and headers, and its reply
// counts only when it returns true. Handler leaves its trace in gCalled, which is shared by the
// tests, so a test must clear it before a request whose trace, or lack of one, it checks.
std::string gCalled;

// Overwrites the trace, then adds each captured segment in brackets: DELETE /api/jobs/9 leaves
// "DELETE /api/jobs/9 [9]". One string thus shows the request and what the braces took.
void Handler(const HttpRequest& request, const RouteParts& parts, HttpReply* reply) {
    gCalled = request.method + " " + request.path;
    for (const std::string& part : parts)
        gCalled += " [" + part + "]";
    reply->status = 200;
}

void Text404(HttpReply* reply) {
    PlainReply(reply, 404, "text");
}
// The allow list becomes the body, so a test can see what the router passed in. Nothing here names
// the Allow header, which the test expects in the reply as well.
void Text405(HttpReply* reply, const std::string& allow) {
    PlainReply(reply, 405, allow);
}
void Text401(HttpReply* reply) {
    PlainReply(reply, 401, "token");
}

// The prefix includes its closing slash, so "/api" alone is not owned. A path shorter than five
// characters is no problem: substr from 0 just gives a shorter view. Owning a path does not mean
// having a route for it: "/api/nothing" is owned and gets this group's 404.
bool OwnsApi(std::string_view path) {
    return path.substr(0, 5) == "/api/";
}
bool OwnsFiles(std::string_view path) {
    return path == "/";
}

// The last field is true on the routes that the cross-site test expects to be closed to pages of
// other sites. Two entries with one pattern and different methods give the 405 its "GET, DELETE",
// in table order.
constexpr Route kApi[] = {
    {"GET", "/api/jobs/{}", Handler, false},
    {"DELETE", "/api/jobs/{}", Handler, true},
    {"GET", "/api/jobs/{}/results/{}", Handler, false},
};
constexpr Route kFiles[] = {{"GET", "/", Handler, false}};
// NextDocument is a GET with the flag set, so a cross-site request for it is refused with 403,
// while the same header on ScannerStatus goes on.
constexpr Route kEscl[] = {
    {"POST", "/eSCL/ScanJobs", Handler, true},
    {"GET", "/eSCL/ScannerStatus", Handler, false},
    {"GET", "/eSCL/ScanJobs/{}/NextDocument", Handler, true},
};

// The fields go by position, and the table's pointer and its length are separate: both must name
// the same array.
constexpr RouteGroup kApiGroup{OwnsApi,         kTokenRoutes, nullptr, kApi,
                               std::size(kApi), Text404,      Text405, Text401};
constexpr RouteGroup kFileGroup{OwnsFiles,         kOpenRoutes, nullptr, kFiles,
                                std::size(kFiles), Text404,     Text405, Text401};
// A null owner test makes this the group for paths nobody claimed. It is also the one group with a
// third field that is not null, and the one whose POSTs are expected to get 415 without an XML
// type.
constexpr RouteGroup kEsclGroup{
    nullptr, kTokenUnlessEsclOpen, "forms", kEscl, std::size(kEscl), Text404, Text405, Text401};

// A server on a network address, known by one name besides the loopback's.
const HostAllowList kHosts{{"scanhost.local"}, {"192.168.1.20"}};

// The group without an owner test stands last, where the tests expect unclaimed paths to end up.
// An empty token means no request needs one.
Router MakeRouter(const char* token = "", bool esclOpen = false) {
    return Router{{&kFileGroup, &kApiGroup, &kEsclGroup}, kHosts, token, esclOpen};
}

// Version and local address keep HttpRequest's defaults; tests that depend on them set them
// afterwards.
HttpRequest Request(const char* method, const char* path, HttpHeaders headers = {}) {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.headers = std::move(headers);
    return request;
}

TEST(Routes, PatternsTakeOneSegmentPerBrace) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
        RouteParts parts;
    };
    // A brace takes exactly one segment that is not empty: "/api/jobs/" leaves it nothing, and
    // "7/events" or "../index.html" would need two.
    const Case cases[] = {
        {"/api/jobs/{}", "/api/jobs/7-ab", true, {"7-ab"}},
        {"/api/jobs/{}/results/{}", "/api/jobs/7/results/12", true, {"7", "12"}},
        {"/api/jobs/{}", "/api/jobs/", false, {}},
        {"/api/jobs/{}", "/api/jobs/7/events", false, {}},
        {"/js/{}", "/js/../index.html", false, {}},
        {"/eSCL/ScanJobs", "/eSCL/ScanJobs/", false, {}},
        {"/eSCL/ScanJobs", "/eSCL/ScanJob", false, {}},
    };
    for (const Case& c : cases) {
        RouteParts parts;
        EXPECT_EQ(MatchRoute(c.pattern, c.path, &parts), c.matches) << c.pattern << " " << c.path;
        // What a failed match leaves in parts is not laid down here.
        if (c.matches) {
            EXPECT_EQ(parts, c.parts) << c.path;
        }
    }
}

TEST(Routes, MethodAndPathPickTheHandlerElse404Or405WithAllow) {
    Router router = MakeRouter();
    HttpReply reply;
    gCalled.clear();
    RouteRequest(router, Request("DELETE", "/api/jobs/9"), &reply);
    EXPECT_EQ(gCalled, "DELETE /api/jobs/9 [9]");

    // Cleared once for the four requests that follow; the check at the end then proves that none
    // of them reached the handler.
    gCalled.clear();
    RouteRequest(router, Request("PUT", "/api/jobs/9"), &reply);
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.body, "GET, DELETE\n");
    // The reply is reused from request to request, so the header count is checked here, right
    // after the first refusal.
    ASSERT_EQ(reply.headers.size(), 1u);
    EXPECT_EQ(reply.headers[0], (std::pair<std::string, std::string>{"Allow", "GET, DELETE"}));

    RouteRequest(router, Request("GET", "/api/nothing"), &reply);
    EXPECT_EQ(reply.status, 404);
    // Paths no group owns go to the last group.
    RouteRequest(router, Request("GET", "/favicon.ico"), &reply);
    EXPECT_EQ(reply.status, 404);
    RouteRequest(router, Request("GET", "/eSCL/ScanJobs"), &reply);
    EXPECT_EQ(reply.status, 405);
    EXPECT_TRUE(gCalled.empty());
}

TEST(Routes, TheTokenGuardsTheApiAlwaysEsclUnlessLeftOpenTheFilesNever) {
    // The lower-case name shows that header names match in any case. The bad token has the right
    // length and differs in its last character, so comparing lengths or a prefix would not pass.
    const HttpHeaders good = {{"authorization", "Bearer 0123456789abcdef"}};
    const HttpHeaders bad = {{"Authorization", "Bearer 0123456789abcdeX"}};
    struct Case {
        bool esclOpen;
        const char* method;
        const char* path;
        const HttpHeaders* headers;
        int status;
    };
    // "/favicon.ico" has no route, yet a bad token gets 401 and not 404: the token is checked
    // before the route is looked up.
    const Case cases[] = {
        {false, "GET", "/api/jobs/1", &good, 200},
        {false, "GET", "/api/jobs/1", &bad, 401},
        {true, "GET", "/api/jobs/1", &bad, 401},
        {false, "POST", "/eSCL/ScanJobs", &bad, 401},
        {true, "POST", "/eSCL/ScanJobs", &bad, 200},
        {false, "POST", "/eSCL/ScanJobs", &good, 200},
        {false, "GET", "/", &bad, 200},
        {false, "GET", "/favicon.ico", &bad, 401},
    };
    for (const Case& c : cases) {
        Router router = MakeRouter("0123456789abcdef", c.esclOpen);
        HttpReply reply;
        RouteRequest(router, Request(c.method, c.path, *c.headers), &reply);
        EXPECT_EQ(reply.status, c.status) << c.path << " escl open " << c.esclOpen;
        if (c.status == 401) {
            // back() on an empty vector is undefined, so this has to be an ASSERT that ends the
            // test.
            ASSERT_FALSE(reply.headers.empty());
            EXPECT_EQ(reply.headers.back().first, "WWW-Authenticate");
        }
    }
    // Without a token nothing is guarded.
    HttpReply reply;
    RouteRequest(MakeRouter(), Request("GET", "/api/jobs/1", bad), &reply);
    EXPECT_EQ(reply.status, 200);
}

TEST(Routes, BeforeTheBodyTheHostTheBodyTypeAndTheLengthAreChecked) {
    struct Case {
        const char* token;
        const char* path;
        HttpHeaders headers;
        int status; // 0: goes on to the body
    };
    // The third case has a token set and sends none, and still expects 421: the Host is judged
    // before the token. A declared length of 65536 is the largest that goes on.
    const Case cases[] = {
        // A name rebound to the server's address reaches nothing, token or not.
        {"", "/", {{"Host", "evil.example"}}, 421},
        {"", "/api/jobs/1", {{"Host", "evil.example:8090"}}, 421},
        {"0123456789abcdef", "/api/jobs/1", {{"Host", "evil.example"}}, 421},
        {"", "/", {{"Host", "localhost:8090"}}, 0},
        {"", "/api/jobs/1", {{"Host", "scanhost.local:8090"}}, 0},
        {"", "/api/jobs/1", {{"Host", "192.168.1.20:8090"}}, 0},
        {"", "/eSCL/ScanJobs", {{"Content-Type", "text/xml"}}, 0}, // no Host: no browser
        {"", "/eSCL/ScanJobs", {{"content-type", "text/plain"}}, 415},
        {"", "/eSCL/ScanJobs", {}, 415}, // a no-cors fetch of a Blob declares nothing
        {"", "/eSCL/ScanJobs", {{"Content-Type", "text/xml"}}, 0},
        {"", "/api/jobs/1", {{"Content-Type", "text/plain"}}, 0},
        {"", "/api/jobs/1", {{"Content-Length", "65537"}}, 413},
        {"", "/api/jobs/1", {{"Content-Length", "65536"}}, 0},
    };
    for (const Case& c : cases) {
        Router router = MakeRouter(c.token);
        HttpReply reply;
        // Everything is sent as POST, even to paths without a POST route. Those still go on, since
        // 404 and 405 are left to RouteRequest.
        HttpRequest request = Request("POST", c.path, c.headers);
        // Under HTTP/1.1 the cases without a Host would get 400 and never show their 415 or 413.
        request.version = "HTTP/1.0";
        bool refused = RefuseBeforeBody(router, request, &reply);
        EXPECT_EQ(refused ? reply.status : 0, c.status) << c.path;
    }
    // The address the request reached is the server's own, whatever the list.
    HttpRequest reached = Request("GET", "/", {{"Host", "10.0.0.7:8090"}});
    HttpReply reply;
    EXPECT_TRUE(RefuseBeforeBody(MakeRouter(), reached, &reply));
    reached.local = "10.0.0.7";
    EXPECT_FALSE(RefuseBeforeBody(MakeRouter(), reached, &reply));
}

// What HTTP/1.1 says of a request's line and headers, before anything else.
TEST(Routes, RequestsHttpRefusesAreAnsweredAsItSays) {
    const std::pair<std::string, std::string> host{"Host", "127.0.0.1:8090"};
    struct Case {
        const char* what;
        const char* version;
        std::string path;
        HttpHeaders headers;
        int status; // 0: goes on
    };
    // Two Hosts are refused even when equal. The long path is six characters over the limit, as
    // "/eSCL/" comes on top of kMaxPathLength; the longest one meets it exactly and goes on
    // although no route matches it. "gzip, chunked" is refused although it ends in chunked.
    const Case cases[] = {
        {"no Host in 1.1", "HTTP/1.1", "/eSCL/ScannerStatus", {}, 400},
        {"no Host in 1.0", "HTTP/1.0", "/eSCL/ScannerStatus", {}, 0},
        {"two Hosts", "HTTP/1.1", "/eSCL/ScannerStatus", {host, {"host", "evil.example"}}, 400},
        {"two good Hosts", "HTTP/1.1", "/eSCL/ScannerStatus", {host, host}, 400},
        {"path too long", "HTTP/1.1", "/eSCL/" + std::string(kMaxPathLength, 'A'), {host}, 414},
        {"longest path", "HTTP/1.1", std::string(kMaxPathLength, '/'), {host}, 0},
        {"gzip coding",
         "HTTP/1.1",
         "/eSCL/ScannerStatus",
         {host, {"Transfer-Encoding", "gzip"}},
         501},
        {"codings in a row",
         "HTTP/1.1",
         "/eSCL/ScannerStatus",
         {host, {"Transfer-Encoding", "gzip, chunked"}},
         501},
        {"chunked", "HTTP/1.1", "/eSCL/ScannerStatus", {host, {"transfer-encoding", "Chunked"}}, 0},
        {"length and coding",
         "HTTP/1.1",
         "/eSCL/ScannerStatus",
         {host, {"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}},
         400},
        {"bogus Expect", "HTTP/1.1", "/eSCL/ScannerStatus", {host, {"Expect", "999-bogus"}}, 417},
        {"100-continue", "HTTP/1.1", "/eSCL/ScannerStatus", {host, {"Expect", "100-Continue"}}, 0},
    };
    for (const Case& c : cases) {
        HttpRequest request = Request("GET", c.path.c_str(), c.headers);
        request.version = c.version;
        HttpReply reply;
        bool refused = RefuseBeforeBody(MakeRouter(), request, &reply);
        EXPECT_EQ(refused ? reply.status : 0, c.status) << c.what;
    }
}

TEST(Routes, PagesOfOtherSitesChangeNothing) {
    const HttpHeaders xml = {{"Host", "127.0.0.1:8090"}, {"Content-Type", "text/xml"}};
    auto with = [&](HttpHeaders extra) {
        HttpHeaders all = xml;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    struct Case {
        const char* method;
        const char* path;
        HttpHeaders headers;
        int status; // 0: goes on to the body
    };
    const Case cases[] = {
        // eSCL clients send neither Origin nor Sec-Fetch-Site.
        {"POST", "/eSCL/ScanJobs", xml, 0},
        {"POST", "/eSCL/ScanJobs",
         with({{"Origin", "https://other.example"}, {"Sec-Fetch-Site", "cross-site"}}), 403},
        {"POST", "/eSCL/ScanJobs", with({{"Sec-Fetch-Site", "same-site"}}), 403},
        {"POST", "/eSCL/ScanJobs", with({{"Origin", "null"}}), 403},
        {"POST", "/eSCL/ScanJobs", with({{"Origin", "http://127.0.0.1:8091"}}), 403},
        {"POST", "/eSCL/ScanJobs", with({{"Origin", "ftp://127.0.0.1:8090"}}), 403},
        {"POST", "/eSCL/ScanJobs", with({{"Origin", "https://127.0.0.1"}}), 403},
        {"POST", "/eSCL/ScanJobs", with({{"Origin", "http://127.0.0.1:8090.evil.example"}}), 403},
        {"DELETE", "/api/jobs/7", with({{"Origin", "http://evil.example"}}), 403},
        {"GET", "/eSCL/ScanJobs/7/NextDocument", with({{"Sec-Fetch-Site", "cross-site"}}), 403},
        // The page itself, and what changes nothing.
        {"POST", "/eSCL/ScanJobs",
         with({{"Origin", "http://127.0.0.1:8090"}, {"Sec-Fetch-Site", "same-origin"}}), 0},
        {"DELETE", "/api/jobs/7", with({{"origin", "HTTP://127.0.0.1:8090"}}), 0},
        {"DELETE", "/api/jobs/7", with({{"Origin", "https://127.0.0.1:8090"}}), 0}, // a TLS proxy
        {"POST", "/eSCL/ScanJobs", with({{"Sec-Fetch-Site", "none"}}), 0},
        {"GET", "/eSCL/ScannerStatus", with({{"Sec-Fetch-Site", "cross-site"}}), 0},
        {"GET", "/api/jobs/7", with({{"Origin", "http://evil.example"}}), 0},
    };
    Router router = MakeRouter();
    for (const Case& c : cases) {
        HttpReply reply;
        bool refused = RefuseBeforeBody(router, Request(c.method, c.path, c.headers), &reply);
        EXPECT_EQ(refused ? reply.status : 0, c.status) << c.method << " " << c.path;
    }
    // The Origin must name the Host that was asked, port and all.
    HttpReply reply;
    // The Host gives no port and the Origin gives 80, http's default, so the two are equal.
    EXPECT_FALSE(RefuseBeforeBody(
        router,
        Request("DELETE", "/api/jobs/7",
                {{"Host", "scanhost.local"}, {"Origin", "http://scanhost.local:80"}}),
        &reply));
    // Without a Host there is nothing for the Origin to equal. The refusal is checked, not its
    // status.
    EXPECT_TRUE(RefuseBeforeBody(
        router, Request("DELETE", "/api/jobs/7", {{"Origin", "http://scanner.local"}}), &reply));
}

} // namespace
