// Sends malformed and half-finished HTTP requests to a running qv70d for a
// bounded time: broken request lines and headers, lying lengths, damaged
// ScanSettings, pages abandoned half-read. At the end the server must still
// answer and scan a page.
//
//   request_fuzzer PORT SECONDS [SEED]
//
// Exit status 0 when the server came through, 1 otherwise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Shared by the whole run: main sets the port and seeds the generator before the first request,
// and Connect and Pick rely on that.
int gPort = 0;
std::mt19937 gRandom;
// Oldest first, at most 20 after each request. A path stays listed even if a later request deletes
// that job, so entries may be stale.
std::vector<std::string> gJobs; // job paths the server handed out

// Yields 0 to count - 1. The count must be positive, since zero would divide by zero, so callers
// check for empty containers first. Used as a condition, Pick(n) is true in n - 1 of n cases:
// Pick(4) holds three times out of four.
int Pick(int count) {
    return static_cast<int>(gRandom() % static_cast<unsigned>(count));
}

// Returns a connected socket that the caller must close, or -1. The timeouts keep a run bounded: a
// request that promises more bytes than it sends can leave both sides waiting, and recv would then
// block for good. 300 ms becomes {0, 300000}, 60000 ms becomes {60, 0}.
int Connect(int milliseconds = 300) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(gPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // The server may hang up on a malformed request while it is still being sent. Without
        // MSG_NOSIGNAL the resulting SIGPIPE would end the fuzzer.
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        // A timeout or a closed peer is not reported; the caller still goes on to read whatever
        // answer came.
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Reads the answer until the server closes or limit bytes came.
std::string Receive(int fd, size_t limit) {
    std::string answer;
    char buffer[16384];
    // The limit is checked only between reads, so the answer can exceed it by almost one buffer. A
    // limit of 0 reads nothing.
    while (answer.size() < limit) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close, negative an error or the receive timeout. Either way the bytes
        // gathered so far are returned.
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    return answer;
}

// Mostly good values, so that jobs are made and pages started.
const char* Either(const char* good, const char* const* bad, int badCount) {
    // badCount must match the length of the array passed in.
    return Pick(4) ? good : bad[Pick(badCount)];
}

// The XML is well formed here, only its values may be bad; breaking the markup is left to Damage.
std::string Settings() {
    static const char* const modes[] = {"RGB24", "BlackAndWhite1", "RGB48", ""};
    static const char* const sources[] = {"Feeder", "Camera", "x"};
    static const char* const dpis[] = {"100", "75", "0", "-1", "4294967296", "600"};
    std::string region;
    if (Pick(2))
        region = "<pwg:ScanRegions><pwg:ScanRegion><pwg:XOffset>" + std::to_string(Pick(3000)) +
                 "</pwg:XOffset><pwg:YOffset>" + std::to_string(Pick(4000)) +
                 "</pwg:YOffset><pwg:Width>" + std::to_string(Pick(600)) +
                 "</pwg:Width><pwg:Height>" + std::to_string(Pick(600)) +
                 "</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>";
    // Drawn once so that both resolutions usually agree; the vertical one is drawn anew in one of
    // eight cases. 4294967296 is 2^32, which wraps to 0 in 32 bits.
    const char* dpi = Either("50", dpis, 6);
    return std::string("<?xml version=\"1.0\"?><scan:ScanSettings "
                       "xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
                       "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\">") +
           region + "<pwg:InputSource>" + Either("Platen", sources, 3) +
           "</pwg:InputSource><scan:ColorMode>" + Either("Grayscale8", modes, 4) +
           "</scan:ColorMode><scan:XResolution>" + dpi + "</scan:XResolution><scan:YResolution>" +
           (Pick(8) ? dpi : Either("50", dpis, 6)) + "</scan:YResolution></scan:ScanSettings>";
}

// Applies up to five edits, possibly none, to its own copy. Each edit works on the result of the
// one before, so damage piles up.
std::string Damage(std::string text) {
    int edits = Pick(6);
    // The truncating edit can leave nothing when it hits position 0, and Pick must not be called
    // with a size of 0.
    for (int i = 0; i < edits && !text.empty(); ++i) {
        size_t at = static_cast<size_t>(Pick(static_cast<int>(text.size())));
        switch (Pick(5)) {
        case 0:
            // Any byte can result, NUL included; it still goes out because SendAll works by size
            // and not by terminator.
            text[at] = static_cast<char>(gRandom());
            break;
        case 1:
            // Erases from here to the end: "abcdef" at 2 leaves "ab".
            text.erase(at);
            break;
        case 2:
            // Repeats up to 199 characters in place; substr stops at the end of the text by
            // itself.
            text.insert(at, text.substr(at, static_cast<size_t>(Pick(200))));
            break;
        case 3:
            text.insert(at, std::string(static_cast<size_t>(Pick(3000)), '<'));
            break;
        default:
            text.insert(at, "&#x0;&amp;&lt;<![CDATA[x]]><!-- -->");
            break;
        }
    }
    return text;
}

std::string Path() {
    static const char* const paths[] = {"/eSCL/ScannerCapabilities",
                                        "/eSCL/ScannerStatus",
                                        "/eSCL/ScanJobs",
                                        "/eSCL/ScanJobs/",
                                        "/eSCL/",
                                        "/",
                                        "/eSCL/ScanJobs/x/NextDocument",
                                        "/eSCL/ScanJobs/../../etc/passwd",
                                        "/eSCL/ScannerStatus?x=%00%ff",
                                        "/eSCL/icon.png",
                                        "*"};
    // 0 to 10 index the table above, 11 gives an overlong path, and 12 to 14 use a known job. The
    // bounds must follow the table's length when paths are added.
    int choice = Pick(15);
    if (choice < 11) return paths[choice];
    if (choice == 11) return "/eSCL/" + std::string(static_cast<size_t>(Pick(9000)), 'A');
    if (gJobs.empty()) return "/eSCL/ScanJobs";
    const std::string& job = gJobs[static_cast<size_t>(Pick(static_cast<int>(gJobs.size())))];
    static const char* const tails[] = {"", "/NextDocument", "/ScanImageInfo", "/NextDocument/x"};
    return job + tails[Pick(4)];
}

// Method and path are drawn at random first, then often overridden so that enough requests reach
// job creation and page delivery. The answer feeds gJobs, which later calls draw on.
void OneRequest() {
    static const char* const methods[] = {"GET",  "POST",    "DELETE", "PUT",
                                          "HEAD", "OPTIONS", "G\x01T", ""};
    std::string method = methods[Pick(8)];
    std::string path = Path();
    // A third of the requests make jobs, a third fetch pages of them.
    int kind = Pick(3);
    if (kind == 0 || (path == "/eSCL/ScanJobs" && Pick(2))) {
        method = "POST";
        path = "/eSCL/ScanJobs";
    } else if (kind == 1 && !gJobs.empty()) {
        method = "GET";
        // The newest job is the likeliest to still have a page. With no jobs known, the random
        // method and path stand.
        path = gJobs.back() + "/NextDocument";
    }
    // One in four requests has no body, whatever the method; Damage leaves an empty one empty.
    std::string body = Pick(4) ? Settings() : std::string();
    if (Pick(2)) body = Damage(body);
    std::string request = method + " " + path + (Pick(10) ? " HTTP/1.1\r\n" : " HTTP/9\r\n");
    // Mostly the loopback, sometimes a damaged name of it, sometimes none.
    int host = Pick(16);
    if (host == 0)
        request += "Host: " + Damage(Pick(2) ? "[::1]:8090" : "localhost:8090") + "\r\n";
    else if (host > 2)
        request += "Host: 127.0.0.1\r\n";
    // Settings are declared XML, as eSCL clients send them; now and then not.
    if (Pick(8)) request += Pick(2) ? "Content-Type: text/xml\r\n" : "Content-Type: x/y+xml\r\n";
    // Mostly one request per connection, so an answer ends with the connection.
    if (Pick(6)) request += "Connection: close\r\n";
    // The declared length is up to 49 bytes too long, negative, beyond 64 bits, replaced by
    // chunking, or, in two of six cases, right.
    switch (Pick(6)) {
    case 0:
        request += "Content-Length: " + std::to_string(body.size() + Pick(50)) + "\r\n";
        break;
    case 1:
        request += "Content-Length: -5\r\n";
        break;
    case 2:
        request += "Content-Length: 99999999999999999999\r\n";
        break;
    case 3:
        // The blank line ends the headers already here, so the body is cleared and the search for
        // "chunked" below keeps a second blank line from being added.
        request += "Transfer-Encoding: chunked\r\n\r\n";
        request += Pick(2) ? "zz\r\n" : "5\r\nabcde\r\n0\r\n\r\n";
        body.clear();
        break;
    default:
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        break;
    }
    if (Pick(10) == 0)
        request += "X-Long: " + std::string(static_cast<size_t>(Pick(20000)), 'h') + "\r\n";
    if (request.find("chunked") == std::string::npos) request += "\r\n" + body;
    // Works on the finished request, so the request line, the header names and the blank line can
    // be hit too.
    if (Pick(10) == 0) request = Damage(request);
    int fd = Connect();
    // A refused connection is no failure yet; main judges the server after the run.
    if (fd < 0) return;
    // Sometimes only part of the request goes out.
    SendAll(fd, Pick(8) ? request
                        : request.substr(
                              0, static_cast<size_t>(Pick(static_cast<int>(request.size()) + 1))));
    // Sometimes the answer is left half-read (a page abandoned mid-way).
    std::string answer = Receive(fd, Pick(3) ? 1 << 24 : static_cast<size_t>(Pick(5000)));
    close(fd);
    // Only a created job is remembered. The path runs from its first appearance to the line end:
    // "Location: /eSCL/ScanJobs/7" stores "/eSCL/ScanJobs/7". An answer cut off before that line
    // end stores nothing.
    if (answer.rfind("HTTP/1.1 201", 0) == 0) {
        size_t at = answer.find("/eSCL/ScanJobs/");
        size_t end = answer.find("\r\n", at);
        if (at != std::string::npos && end != std::string::npos)
            gJobs.push_back(answer.substr(at, end - at));
        if (gJobs.size() > 20) gJobs.erase(gJobs.begin());
    }
}

// One plain request; the status code, 0 when none came.
int Status(const std::string& method, const std::string& path, const std::string& body,
           std::string* answer) {
    // The page may take its time (a sanitizer build).
    int fd = Connect(60000);
    // The caller's answer is left as it was in this case.
    if (fd < 0) return 0;
    // Receive reads until the server closes, so without "Connection: close" a kept-open connection
    // would cost the whole 60 second timeout.
    SendAll(fd, method + " " + path +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                    "Content-Type: text/xml\r\n" +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    *answer = Receive(fd, 1 << 26);
    close(fd);
    // In "HTTP/1.1 200 OK" the code starts at offset 9. Shorter answers count as none.
    return answer->size() > 12 ? std::atoi(answer->c_str() + 9) : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: request_fuzzer PORT SECONDS [SEED]\n");
        return 2;
    }
    gPort = std::atoi(argv[1]);
    int seconds = std::atoi(argv[2]);
    // The seed is printed so a run can be repeated with the same draws, though server answers and
    // timing also steer what is sent.
    unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10))
                             : static_cast<unsigned>(time(nullptr));
    gRandom.seed(seed);
    std::printf("request_fuzzer: seed %u, %d s\n", seed, seconds);
    // A steady clock keeps the duration right if the system time is changed. It is checked between
    // requests, so the last one may overrun.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long requests = 0;
    while (std::chrono::steady_clock::now() < end) {
        OneRequest();
        ++requests;
    }
    std::printf("request_fuzzer: %ld requests\n", requests);

    // Whatever jobs the noise left are cancelled; then a page must come.
    std::string answer;
    // The status is ignored, as a job may already be gone.
    for (const std::string& job : gJobs)
        Status("DELETE", job, "", &answer);
    if (Status("GET", "/eSCL/ScannerStatus", "", &answer) != 200) {
        std::fprintf(stderr, "request_fuzzer: the server no longer answers\n");
        return 1;
    }
    std::string settings = "<scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/"
                           "2011/05/03\"><scan:ColorMode>Grayscale8</scan:ColorMode>"
                           "<scan:XResolution>50</scan:XResolution>"
                           "<scan:YResolution>50</scan:YResolution></scan:ScanSettings>";
    // A 503 is taken as busy and retried up to 100 times, 50 ms apart, which gives about five
    // seconds plus the requests' own time. Any other status ends the loop at once.
    int status = 0;
    for (int i = 0;
         i < 100 && (status = Status("POST", "/eSCL/ScanJobs", settings, &answer)) == 503; ++i)
        usleep(50000);
    size_t at = answer.find("/eSCL/ScanJobs/");
    size_t stop = answer.find("\r\n", at);
    if (status != 201 || at == std::string::npos || stop == std::string::npos) {
        std::fprintf(stderr, "request_fuzzer: no job after the run (status %d)\n", status);
        return 1;
    }
    std::string job = answer.substr(at, stop - at);
    status = Status("GET", job + "/NextDocument", "", &answer);
    // The answer still holds its headers, so the PNG signature is searched for and not expected at
    // the start.
    if (status != 200 || answer.find("\x89PNG") == std::string::npos) {
        std::fprintf(stderr, "request_fuzzer: no page after the run (status %d)\n", status);
        return 1;
    }
    std::printf("request_fuzzer: the server came through\n");
    return 0;
}
