// qv70d's start and stop: refusals at start, a clean end on SIGTERM in the
// middle of a page, jobs left by a quiet client, and a run of malformed
// requests.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/socket.h>

#include "escl_client.h"
#include "server_process.h"

namespace {

// Drives real server processes through their start, their end and the failures in between. Each
// test starts a server of its own, talks to it over HTTP or a raw socket, stops it and reads its
// exit status, often also the log for what the answers cannot show; the log is removed last for
// that reason. SendFrom and StatusFrom give connections that come from another loopback address or
// stay unread, and WriteNoiseDocument makes a page large enough to stall on such a connection.
TEST(Lifecycle, RefusesToStartWithAClearMessage) {
    // Stays up while the table runs, so that the first case meets an address in use.
    ServerProcess taken;
    ASSERT_TRUE(StartServer({"-d", "virtual"}, &taken));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Status 1 goes with a start that fails on the port or the scanner, 2 with an argument that is
    // refused. 65536 is one above the highest port number.
    const Case cases[] = {
        {{"-d", "virtual", "--listen", "127.0.0.1:" + std::to_string(taken.port)},
         1,
         "cannot serve"},
        {{"-d", "/nonexistent/sg9", "--listen", "127.0.0.1:0"}, 1, "no device /nonexistent/sg9"},
        {{"-d", "virtual", "--virtual-fault", "no-inquiry", "--listen", "127.0.0.1:0"},
         1,
         "qv70d: no scanner found"},
        {{"-d", "virtual", "--listen", "localhost"}, 2, "--listen"},
        {{"-d", "virtual", "--listen", "127.0.0.1:65536"}, 2, "--listen"},
        {{"-d", "virtual", "--uuid", "not-a-uuid"}, 2, "--uuid"},
    };
    std::string folder = TempFolder();
    std::string log = folder + "/log";
    for (const Case& c : cases) {
        std::vector<std::string> args{QV70D_PATH, "--no-dns-sd"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(RunProgram(args, log, 20), c.status) << c.args.back();
        EXPECT_NE(ReadFile(log).find(c.message), std::string::npos) << ReadFile(log);
    }
    EXPECT_EQ(StopServer(&taken), 0);
    std::remove(taken.logPath.c_str());
    std::system(("rm -rf " + folder).c_str());
}

TEST(Lifecycle, ServesWithoutAvahiAfterOneWarning) {
    // A system bus that is not there: no avahi-daemon can be reached.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qv70d-test-bus", 1);
    ServerProcess server;
    bool started = StartServer({"-d", "virtual"}, &server, true);
    // The server took its environment over when it started. Unsetting comes before the first
    // ASSERT, whose early return would otherwise leave the variable set for later tests in this
    // process.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(started) << ReadFile(server.logPath);
    httplib::Client client("127.0.0.1", server.port);
    auto status = client.Get("/eSCL/ScannerStatus");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(StopServer(&server), 0);
    std::string log = ReadFile(server.logPath);
    size_t warning = log.find("warning: the scanner is not advertised with DNS-SD");
    EXPECT_NE(warning, std::string::npos) << log;
    // Searching from one character further on passes over the warning just found. If that one is
    // missing, npos + 1 wraps to 0 and the whole log is searched.
    EXPECT_EQ(log.find("warning", warning + 1), std::string::npos) << log;
    std::remove(server.logPath.c_str());
}

TEST(Lifecycle, SigtermDuringAPageEndsTheScanAndExitsCleanly) {
    ServerProcess server;
    ASSERT_TRUE(StartServer({"-d", "virtual"}, &server));
    httplib::Client client("127.0.0.1", server.port);
    // The whole bed in colour at 600 dpi is far more than the small receive buffer below takes, so
    // the page is still being sent when the signal comes.
    auto job = client.Post("/eSCL/ScanJobs", ScanSettingsXml("Platen", "RGB24", 600), "text/xml");
    ASSERT_TRUE(job);
    ASSERT_EQ(job->status, 201);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    // Set before connect, because the window offered to the server while connecting depends on it.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string request =
        "GET " + JobPathOf(job) + "/NextDocument HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, request.data(), request.size(), 0);
    char buffer[512];
    // More than 12 bytes must have come, so that the 12 characters compared next are all received
    // ones.
    ASSERT_GT(recv(fd, buffer, sizeof buffer, 0), 12);
    EXPECT_EQ(std::string(buffer, 12), "HTTP/1.1 200");
    // The socket is still open here, with the page unread. Closing it first would test a client
    // that went away instead of a stop in the middle of a page.
    EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
    close(fd);
    std::string log = ReadFile(server.logPath);
    EXPECT_NE(log.find("stopping (SIGTERM)"), std::string::npos) << log;
    EXPECT_NE(log.find("the scan is ended"), std::string::npos) << log;
    std::remove(server.logPath.c_str());
}

TEST(Lifecycle, DeviceFaultAtTheStartOfAPageIsReportedAndTheNextJobWorks) {
    ServerProcess server;
    // The scanner fails its first SCAN command with a hardware error.
    ASSERT_TRUE(StartServer({"-d", "virtual", "--virtual-fault", "device-error"}, &server));
    httplib::Client client("127.0.0.1", server.port);
    std::string settings = ScanSettingsXml("Platen", "Grayscale8", 50);
    auto first = client.Post("/eSCL/ScanJobs", settings, "text/xml");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 201);
    auto failed = client.Get(JobPathOf(first) + "/NextDocument");
    ASSERT_TRUE(failed);
    // The fault comes before a byte of the page is sent, so the answer can still carry an error
    // status and a reason.
    EXPECT_EQ(failed->status, 500);
    EXPECT_NE(failed->body.find("starting the scan"), std::string::npos) << failed->body;
    EXPECT_NE(client.Get("/eSCL/ScannerStatus")->body.find("<pwg:JobState>Aborted"),
              std::string::npos);
    auto second = client.Post("/eSCL/ScanJobs", settings, "text/xml");
    ASSERT_TRUE(second);
    ASSERT_EQ(second->status, 201);
    auto page = client.Get(JobPathOf(second) + "/NextDocument");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
    // The server logs these words when the driver keeps memory after a page; a scan that failed
    // must not leave any behind either.
    EXPECT_EQ(ReadFile(server.logPath).find("not given back"), std::string::npos);
    std::remove(server.logPath.c_str());
}

TEST(Lifecycle, JobOfAQuietClientIsDroppedAfterTheTimeout) {
    ServerProcess server;
    ASSERT_TRUE(StartServer({"-d", "virtual", "--job-timeout", "1"}, &server));
    httplib::Client client("127.0.0.1", server.port);
    std::string settings = ScanSettingsXml("Platen", "Grayscale8", 50);
    // Nobody fetches this job, so it holds the scanner and the next request gets 503 until the
    // timeout drops it.
    ASSERT_EQ(client.Post("/eSCL/ScanJobs", settings, "text/xml")->status, 201);
    EXPECT_EQ(client.Post("/eSCL/ScanJobs", settings, "text/xml")->status, 503);
    // About twice the timeout of 1, so the job has lapsed by the next request even when the server
    // notices a little late.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto next = client.Post("/eSCL/ScanJobs", settings, "text/xml");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 201);
    EXPECT_EQ(client.Get(JobPathOf(next) + "/NextDocument")->status, 200);
    // The dropped job stays in the status as Aborted, beside the one just completed.
    EXPECT_NE(client.Get("/eSCL/ScannerStatus")->body.find("<pwg:JobState>Aborted"),
              std::string::npos);
    EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
    std::remove(server.logPath.c_str());
}

// A server killed with SIGKILL leaves its results folder; the next one to
// start removes it, and holds one folder of its own.
TEST(Lifecycle, ResultsFolderOfAKilledServerIsRemovedAtTheNextStart) {
    std::string folder = TempFolder();
    // The results folders are made under TMPDIR. A fresh one keeps those of other servers on the
    // machine out of the count, and out of reach of the removal.
    const std::vector<std::string> environment{"TMPDIR=" + folder};
    // Lists the entries whose name begins with qv70d-. Their order is the one readdir gives, which
    // does not matter to comparisons of lists with one name.
    auto folders = [&] {
        std::vector<std::string> names;
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* entry = readdir(dir))
                if (std::string(entry->d_name).rfind("qv70d-", 0) == 0)
                    names.emplace_back(entry->d_name);
            closedir(dir);
        }
        return names;
    };
    ServerProcess first;
    ASSERT_TRUE(StartServer({"-d", "virtual"}, &first, false, "127.0.0.1", environment));
    std::vector<std::string> left = folders();
    ASSERT_EQ(left.size(), 1u);
    // With a file in it the folder cannot go with a plain rmdir: the next server has to remove the
    // contents as well.
    std::ofstream(folder + "/" + left[0] + "/unfinished.pdf") << "%PDF-1.4";
    // SIGKILL cannot be caught, so no cleanup of the server runs. WaitFor collects the process
    // before the second server starts, which could otherwise meet a first one that is still
    // ending.
    kill(first.pid, SIGKILL);
    WaitFor(first.pid, 10);
    std::remove(first.logPath.c_str());
    // The premise of the test: the folder has outlived its server.
    ASSERT_EQ(folders(), left);

    ServerProcess second;
    ASSERT_TRUE(StartServer({"-d", "virtual"}, &second, false, "127.0.0.1", environment));
    std::vector<std::string> now = folders();
    ASSERT_EQ(now.size(), 1u);
    // A new name shows that the old folder was removed and not taken over.
    EXPECT_NE(now[0], left[0]);
    EXPECT_NE(ReadFile(second.logPath).find("removed 1 results folder"), std::string::npos);
    EXPECT_EQ(StopServer(&second), 0) << ReadFile(second.logPath);
    EXPECT_TRUE(folders().empty()) << "a clean stop leaves nothing";
    std::remove(second.logPath.c_str());
    std::system(("rm -rf " + folder).c_str());
}

// SIGHUP reloads nothing: it stops the server as SIGTERM does, as --help says.
TEST(Lifecycle, SighupStopsTheServerAsHelpSays) {
    std::string folder = TempFolder();
    EXPECT_EQ(RunProgram({QV70D_PATH, "--help"}, folder + "/help", 30), 0);
    EXPECT_NE(ReadFile(folder + "/help").find("SIGHUP end"), std::string::npos);
    ServerProcess server;
    ASSERT_TRUE(StartServer({"-d", "virtual"}, &server));
    // Sent by hand, because StopServer ends the server with SIGTERM.
    kill(server.pid, SIGHUP);
    int status = WaitFor(server.pid, 10);
    // WaitFor hands back the raw wait status. A server that the signal itself had killed, with no
    // handler run, would fail WIFEXITED.
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(ReadFile(server.logPath).find("stopping (SIGHUP)"), std::string::npos);
    std::remove(server.logPath.c_str());
    std::system(("rm -rf " + folder).c_str());
}

TEST(Lifecycle, ComesThroughMalformedRequests) {
    ServerProcess server;
    // A malformed request may still create a job that nobody fetches; the short timeout keeps it
    // from holding the scanner for the rest of the run.
    ASSERT_TRUE(
        StartServer({"-d", "virtual", "--virtual-pages", "20", "--job-timeout", "1"}, &server));
    std::string folder = TempFolder();
    std::string log = folder + "/fuzzer.log";
    // A short run here; CI's server stage runs it for longer.
    EXPECT_EQ(RunProgram({REQUEST_FUZZER_PATH, std::to_string(server.port), "3", "17"}, log, 60), 0)
        << ReadFile(log) << ReadFile(server.logPath);
    // The exit status 0 is the second half of the check: the server was still running after the
    // requests and could stop in order.
    EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
    std::remove(server.logPath.c_str());
    std::system(("rm -rf " + folder).c_str());
}

// Sends a request from the loopback address source (127.0.0.2 is another
// client on this machine) and leaves the connection open; -1 when it fails.
int SendFrom(const char* source, int port, const std::string& method, const std::string& path,
             const std::string& headers = "") {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // A small receive buffer keeps the server from sending a page ahead.
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding before connect fixes the address the server sees as its client. The local port stays
    // 0, so the system chooses it.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    // headers holds complete lines, each with its own \r\n; the \r\n added last is the empty line
    // that ends the request.
    std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
    send(fd, request.data(), request.size(), 0);
    // The descriptor now belongs to the caller, who has to close it.
    return fd;
}

// The status of a request sent from source.
int StatusFrom(const char* source, int port, const std::string& method, const std::string& path,
               const std::string& headers = "") {
    int fd = SendFrom(source, port, method, path, headers);
    if (fd < 0) return -1;
    char buffer[64] = {};
    // One byte is left unused, so the zeroed buffer stays terminated for atoi.
    ssize_t got = recv(fd, buffer, sizeof buffer - 1, 0);
    close(fd);
    // In "HTTP/1.1 404 ..." the status starts at offset 9 and its last digit is at 11, so 12 bytes
    // or fewer do not prove it complete.
    return got > 12 ? std::atoi(buffer + 9) : -1;
}

TEST(Lifecycle, AJobIsKeptToTheAddressThatCreatedIt) {
    ServerProcess server;
    ASSERT_TRUE(StartServer({"-d", "virtual"}, &server));
    httplib::Client client("127.0.0.1", server.port);
    auto created =
        client.Post("/eSCL/ScanJobs", ScanSettingsXml("Platen", "Grayscale8", 50), "text/xml");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201);
    std::string job = JobPathOf(created);
    // Another address gets 404, the answer for a job that does not exist. The refused DELETE must
    // not have taken effect either: the creator still gets the page below.
    EXPECT_EQ(StatusFrom("127.0.0.2", server.port, "GET", job + "/NextDocument"), 404);
    EXPECT_EQ(StatusFrom("127.0.0.2", server.port, "DELETE", job), 404);
    EXPECT_EQ(StatusFrom("127.0.0.2", server.port, "GET", job + "/ScanImageInfo"), 404);
    auto page = client.Get(job + "/NextDocument");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(client.Get(job + "/ScanImageInfo")->status, 200);
    EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
    std::remove(server.logPath.c_str());

    // Where the token guards eSCL, whoever shows it reaches the job.
    std::string folder = TempFolder();
    const std::string token = "k3y-0123456789-abcdefXYZ";
    // The newline ends the line in the file and is no part of the token, as the requests below
    // send it without one.
    std::ofstream(folder + "/token") << token << "\n";
    // The struct can be filled again, since the first server is stopped and its log removed.
    ASSERT_TRUE(StartServer({"-d", "virtual", "--token-file", folder + "/token"}, &server));
    httplib::Client holder("127.0.0.1", server.port);
    const httplib::Headers bearer{{"Authorization", "Bearer " + token}};
    auto shared = holder.Post("/eSCL/ScanJobs", bearer, ScanSettingsXml("Platen", "Grayscale8", 50),
                              "text/xml");
    ASSERT_TRUE(shared);
    ASSERT_EQ(shared->status, 201);
    EXPECT_EQ(StatusFrom("127.0.0.2", server.port, "GET", JobPathOf(shared) + "/NextDocument",
                         "Authorization: Bearer " + token + "\r\n"),
              200);
    EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
    std::remove(server.logPath.c_str());
    std::system(("rm -rf " + folder).c_str());
}

// A 300 dpi gray PNG of noise, which no encoder makes smaller: its page
// outgrows what the sockets between server and client can hold.
bool WriteNoiseDocument(const std::string& path, int width, int height) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point. It has to be set before the first
    // call that can fail, or libpng would abort the program.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    // Level 0 stores the samples without compressing them, which would be wasted time on noise.
    png_set_compression_level(png, 0);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // 300 dpi / 0.0254 m per inch = 11811 pixels per metre, the unit PNG uses.
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER); // 300 dpi
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(width));
    // The fixed seed gives the same noise at every run. The multiplication wraps modulo 2^32, as
    // this kind of generator needs, and the top byte is taken because its low bits repeat after
    // short periods.
    uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        for (png_byte& value : row) {
            state = state * 1664525u + 1013904223u;
            value = static_cast<png_byte>(state >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The last buffered bytes are written by fclose, so a full disk may show no earlier than here.
    return std::fclose(file) == 0;
}

TEST(Lifecycle, APageItsClientDoesNotReadEndsItsJobAtTheTimeout) {
    std::string folder = TempFolder();
    std::string document = folder + "/noise.png";
    // At 300 dpi this is 8 x 11.3 in, and 2400 x 3400 = 8,160,000 samples of one byte.
    ASSERT_TRUE(WriteNoiseDocument(document, 2400, 3400));
    ServerProcess server;
    ASSERT_TRUE(StartServer({"-d", "virtual", "--virtual-document", document, "--job-timeout", "2"},
                            &server));
    httplib::Client client("127.0.0.1", server.port);
    std::string settings = ScanSettingsXml("Platen", "Grayscale8", 50);
    // A page of about 8 MB, opened and never read.
    auto created =
        client.Post("/eSCL/ScanJobs", ScanSettingsXml("Platen", "Grayscale8", 300), "text/xml");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201);
    // Stays open and unread until the end of the test: closing it would end the job for another
    // reason than the timeout.
    int stalled = SendFrom("127.0.0.1", server.port, "GET", JobPathOf(created) + "/NextDocument");
    ASSERT_GE(stalled, 0);
    // Time for the page to fill the socket buffers and come to a halt, yet well within the timeout
    // of 2, so the job must still hold the scanner.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(client.Post("/eSCL/ScanJobs", settings, "text/xml")->status, 503);
    // The job ends once its page has taken no bytes for the timeout: from
    // then on a new job is taken. Asked again and again rather than after a
    // fixed wait, so that a slow machine (or an emulated one) gets there too.
    auto next = client.Post("/eSCL/ScanJobs", settings, "text/xml");
    // 120 waits of 250 ms allow about 30 s. An answer other than 503, or none, ends the loop at
    // once.
    for (int tries = 0; tries < 120 && next && next->status == 503; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        next = client.Post("/eSCL/ScanJobs", settings, "text/xml");
    }
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 201) << ReadFile(server.logPath);
    std::string status = client.Get("/eSCL/ScannerStatus")->body;
    EXPECT_NE(status.find("<pwg:JobState>Aborted"), std::string::npos) << status;
    // The new job has to deliver as well, while the stalled connection is still open.
    EXPECT_EQ(client.Get(JobPathOf(next) + "/NextDocument")->status, 200);
    close(stalled);
    EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
    std::string log = ReadFile(server.logPath);
    EXPECT_EQ(log.find("not given back"), std::string::npos) << log;
    std::remove(server.logPath.c_str());
    std::system(("rm -rf " + folder).c_str());
}

} // namespace
