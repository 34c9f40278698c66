// The scan page's side of qv70d over HTTP: its files, the JSON API's
// refusals, jobs shared fairly with eSCL, Cancel and a page that goes away,
// a feeder batch, and the access token.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <png.h>

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "escl_client.h"
#include "pdf_readback.h"
#include "server_process.h"

namespace {

using nlohmann::json;

// Runs a real qv70d on the virtual scanner for a test and checks it from outside: HTTP replies,
// the job's state, and the bytes of the files it hands out. The usual path is Start, then PostJob,
// whose "id" goes to Follow, whose last status lists results with URLs that the test fetches. The
// server and the client are shared by these helpers, so Start must come first, and a test that
// needs another server stops the running one before it calls Start again. TearDown stops the last
// server and searches its log for sanitizer reports.
class PageApi : public ::testing::Test {
  protected:
    // The feeder gets three sheets, which the batch tests count on, and extra options follow the
    // defaults. A failed ASSERT here leaves just this helper, so the test body would go on without
    // a fresh client.
    void Start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"-d", "virtual", "--virtual-pages", "3"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(StartServer(args, &server)) << ReadFile(server.logPath);
        client = std::make_unique<httplib::Client>("127.0.0.1", server.port);
        client->set_read_timeout(30, 0);
    }
    // The checks here are EXPECTs, so a bad exit status still lets the log be searched and
    // removed. The log is read after the stop so that it includes what the server writes while it
    // exits; "runtime error" is the phrase UndefinedBehaviorSanitizer prints.
    void TearDown() override {
        if (server.pid > 0) {
            EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
        }
        EXPECT_EQ(ReadFile(server.logPath).find("runtime error"), std::string::npos);
        std::remove(server.logPath.c_str());
    }
    // POST /api/jobs; the reply's JSON (with its status in "http").
    json PostJob(const std::string& body, const httplib::Headers& headers = {}) {
        auto result = client->Post("/api/jobs", headers, body, "application/json");
        // Status 0 stands for no HTTP answer at all. No real reply has it, so the caller's
        // comparison fails with a readable value instead of a null result being dereferenced.
        if (!result) return json{{"http", 0}};
        json reply = json::parse(result->body, nullptr, false);
        // A body that is not JSON parses to a discarded value, and an array cannot take string
        // keys. Starting from an empty object in both cases lets the status be stored and still be
        // checked.
        if (!reply.is_object()) reply = json::object();
        reply["http"] = result->status;
        // This is an empty string when the reply has no such header.
        reply["retryAfter"] = result->get_header_value("Retry-After");
        return reply;
    }
    // Reads the job's event stream to its end; the last status it carried.
    json Follow(const std::string& id) {
        // The GET returns when the server ends the stream, so this call is also the wait for the
        // job's end. On failure Follow returns a null JSON value; looking up "state" in that
        // yields null, which fails a comparison with "done" without throwing.
        auto result = client->Get("/api/jobs/" + id + "/events");
        EXPECT_TRUE(result);
        if (!result) return json();
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Type"), "text/event-stream");
        // Each status replaces the one before, so the last one is enough. A body of data:
        // {"state":"scanning"} followed by data: {"state":"done"} gives the second; the 6 skips
        // the length of "data: ", and the parser ignores the blank lines after the JSON.
        size_t at = result->body.rfind("data: ");
        if (at == std::string::npos) return json();
        return json::parse(result->body.substr(at + 6), nullptr, false);
    }
    ServerProcess server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(PageApi, ServesThePageFilesAndNothingElse) {
    Start();
    struct Case {
        const char* method;
        const char* path;
        int status;
        // Null means that the row leaves the Content-Type unchecked. The refusals under /api do
        // name theirs, because the page parses those replies as JSON even for an unknown path or a
        // wrong method.
        const char* type;
    } cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8"},
        {"GET", "/js/app.js", 200, "text/javascript; charset=utf-8"},
        {"GET", "/style.css", 200, "text/css; charset=utf-8"},
        {"GET", "/js/../index.html", 404, nullptr},
        {"GET", "/js/app.js.bak", 404, nullptr},
        {"GET", "/js/", 404, nullptr},
        {"GET", "/api", 404, "application/json"},
        {"GET", "/api/../../etc/passwd", 404, "application/json"},
        {"POST", "/", 405, nullptr},
        {"GET", "/api/jobs", 405, "application/json"},
        {"POST", "/api/scanner", 405, "application/json"},
        {"GET", "/api/jobs/no-such-job", 404, "application/json"},
        {"GET", "/api/jobs/no-such-job/results/1", 404, "application/json"},
    };
    for (const Case& c : cases) {
        // Building the request by hand lets one call send both GET and POST rows with the path
        // taken from the table.
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        auto result = client->send(request);
        ASSERT_TRUE(result) << c.path;
        EXPECT_EQ(result->status, c.status) << c.method << " " << c.path;
        if (c.type) {
            EXPECT_EQ(result->get_header_value("Content-Type"), c.type) << c.path;
        }
    }
    auto page = client->Get("/");
    EXPECT_NE(page->body.find("<script type=\"module\" src=\"js/app.js\">"), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"),
              std::string::npos);
}

TEST_F(PageApi, RefusesBadJobsWithAReason) {
    Start();
    // The area case is wrong by its sum: left 8000 plus width 1000 ends at 9000, past the bed's
    // 8260 thousandths of an inch. The long key is 31 one-byte letters and then a two-byte
    // character, so a cut after 32 bytes would split that character.
    struct Case {
        std::string body;
        int status;
        const char* code;
    } cases[] = {
        {"{\"mode\":", 400, "bad-request"},
        {"{\"resolution\":123}", 400, "bad-request"},
        {"{\"area\":{\"left\":8000,\"top\":0,\"width\":1000,\"height\":1000}}", 400, "bad-request"},
        // A reason quoting a key cut in the middle of a character.
        {"{\"" + std::string(31, 'k') + "\xc3\xa9\":1}", 400, "bad-request"},
        {"{\"mode\":\"lineart\",\"format\":\"jpeg\"}", 400, "bad-request"},
        {"{\"mode\":\"gray\",\"pad\":\"" + std::string(5000, 'x') + "\"}", 413, "too-large"},
    };
    for (const Case& c : cases) {
        json reply = PostJob(c.body);
        EXPECT_EQ(reply["http"], c.status) << c.body.substr(0, 60);
        // This also guards the encoding of the reply. If the message quoted half a character, the
        // JSON parser would reject the whole body, PostJob would return an object without "error",
        // and the default "" would not match the code.
        EXPECT_EQ(reply.value("error", ""), c.code) << c.body.substr(0, 60);
        EXPECT_FALSE(reply.value("message", "").empty());
    }
    // Only JSON: a form of another site cannot start a scan.
    for (const char* type :
         {"text/plain", "application/x-www-form-urlencoded", "application/jsonp"}) {
        // A browser lets a form on another site send the first two types without asking the server
        // beforehand. The third begins with "application/json", so comparing just the start of the
        // type would let it through.
        auto result = client->Post("/api/jobs", "{}", type);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 415) << type;
    }
    // A parameter after the type is accepted: the answer is 400 for the resolution, not 415, which
    // shows that the body was read.
    EXPECT_EQ(client->Post("/api/jobs", "{\"resolution\":123}", "application/json; charset=utf-8")
                  ->status,
              400);
    // None of them holds the scanner.
    json job = PostJob("{\"preview\":true}");
    ASSERT_EQ(job["http"], 201) << job.dump();
    json end = Follow(job["id"]);
    EXPECT_EQ(end["state"], "done") << end.dump();
}

// The modes the page is told each format holds are the ones a job of that
// format is taken with: the page offers no choice the server then refuses.
TEST_F(PageApi, TheFormatsModesAreTheJobsItTakes) {
    Start();
    json info = json::parse(client->Get("/api/scanner")->body);
    ASSERT_EQ(info["formatModes"].size(), info["formats"].size()) << info.dump();
    // A fixed point outside the loop below. The loop compares what is offered with what is taken,
    // and would still pass if both were wrong in the same way.
    EXPECT_EQ(info["formatModes"]["jpeg"], json({"gray", "color"}));
    for (const auto& format : info["formats"]) {
        const json& offered = info["formatModes"][format.get<std::string>()];
        for (const auto& mode : info["modes"]) {
            bool listed = std::find(offered.begin(), offered.end(), mode) != offered.end();
            json job =
                PostJob(json{{"mode", mode},
                             {"format", format},
                             {"resolution", 50},
                             {"area", {{"left", 0}, {"top", 0}, {"width", 500}, {"height", 500}}}}
                            .dump());
            // Both directions are tested: a listed mode must be taken and an unlisted one refused.
            // The area is half an inch square, 25 by 25 pixels at 50 dpi, which keeps the many
            // combinations quick.
            EXPECT_EQ(job["http"], listed ? 201 : 400)
                << format << " " << mode << " " << job.dump();
            // An accepted job has to be followed to its end, or it would still hold the scanner
            // and the next combination would get 503 instead of its own answer.
            if (job["http"] == 201) {
                EXPECT_EQ(Follow(job["id"])["state"], "done") << format << " " << mode;
            }
        }
    }
}

TEST_F(PageApi, ScansEqualTheCommandLinesImages) {
    Start();
    // Each case states one scan twice, in the API's thousandths of an inch and in the tool's
    // inches, so left 500 pairs with -l 0.5in. Where the tool's -x is left out, the area reaches
    // the right edge of the bed: 0 + 8260 in the lineart case, 4130 + 4130 in the halftone one.
    struct Case {
        const char* body;
        std::vector<std::string> qv70scan;
    } cases[] = {
        {R"({"mode":"color","resolution":75,"brightness":40,"contrast":-30,
             "area":{"left":500,"top":1250,"width":2000,"height":1500}})",
         {"--mode", "color", "--resolution", "75", "--brightness", "40", "--contrast", "-30", "-l",
          "0.5in", "-t", "1.25in", "-x", "2in", "-y", "1.5in"}},
        {R"({"mode":"lineart","resolution":100,"area":{"left":0,"top":0,"width":8260,"height":900}})",
         {"--mode", "lineart", "--resolution", "100", "-y", "0.9in"}},
        {R"({"mode":"gray","resolution":100,"format":"jpeg",
             "area":{"left":1000,"top":2000,"width":3000,"height":1500}})",
         {"--mode", "gray", "--resolution", "100", "-l", "1in", "-t", "2in", "-x", "3in", "-y",
          "1.5in", "--format", "jpeg"}},
        {R"({"mode":"halftone","resolution":150,"format":"tiff",
             "area":{"left":4130,"top":5850,"width":4130,"height":1000}})",
         {"--mode", "halftone", "--resolution", "150", "-l", "4.13in", "-t", "5.85in", "-y", "1in",
          "--format", "tiff"}},
    };
    for (const Case& c : cases) {
        json job = PostJob(c.body);
        ASSERT_EQ(job["http"], 201) << job.dump();
        EXPECT_EQ(job["state"], "scanning");
        json end = Follow(job["id"]);
        ASSERT_EQ(end["state"], "done") << end.dump();
        EXPECT_EQ(end["progress"], 100);
        ASSERT_EQ(end["results"].size(), 1u);
        auto file = client->Get(end["results"][0]["url"].get<std::string>());
        ASSERT_TRUE(file);
        EXPECT_EQ(file->get_header_value("Content-Type"), end["results"][0]["type"]);
        // The size that the status announces must be that of the file actually served.
        EXPECT_EQ(file->body.size(), end["results"][0]["bytes"].get<size_t>());

        std::string folder = TempFolder();
        std::string reference = folder + "/reference";
        std::vector<std::string> args{QV70SCAN_PATH, "-d", "virtual", "-o", reference};
        args.insert(args.end(), c.qv70scan.begin(), c.qv70scan.end());
        // The first two cases name no format, so the server's choice is read from its result and
        // asked of qv70scan explicitly.
        if (end["results"][0]["format"] == "png") args.insert(args.end(), {"--format", "png"});
        ASSERT_EQ(RunProgram(args, folder + "/log", 60), 0) << ReadFile(folder + "/log");
        // Comparing inside EXPECT_TRUE keeps a failure short: it prints the case's body instead of
        // two whole image files.
        EXPECT_TRUE(file->body == ReadFile(reference)) << "differs from qv70scan's: " << c.body;
        std::system(("rm -rf " + folder).c_str());
    }
}

TEST_F(PageApi, OneScanAtATimeAcrossThePageAndEscl) {
    Start();
    // A page job that nobody follows holds the scanner...
    json job = PostJob("{}");
    ASSERT_EQ(job["http"], 201);
    // The first job is still unfinished because nothing has read its events or cancelled it, so
    // this second request must be turned away with a time to retry after.
    json busy = PostJob("{}");
    EXPECT_EQ(busy["http"], 503);
    EXPECT_EQ(busy["error"], "busy");
    EXPECT_EQ(busy["retryAfter"], "5");
    auto escl =
        client->Post("/eSCL/ScanJobs", ScanSettingsXml("Platen", "Grayscale8", 100), "text/xml");
    ASSERT_TRUE(escl);
    EXPECT_EQ(escl->status, 503);
    auto status = client->Get("/eSCL/ScannerStatus");
    // The page's job is visible to eSCL clients too, as a scanner that is at work.
    EXPECT_NE(status->body.find("Processing"), std::string::npos);
    // ... until it is cancelled.
    auto cancel = client->Delete("/api/jobs/" + job["id"].get<std::string>());
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->status, 200);
    EXPECT_EQ(json::parse(cancel->body)["state"], "cancelled");

    // An eSCL job holds it the same way.
    escl = client->Post("/eSCL/ScanJobs", ScanSettingsXml("Platen", "Grayscale8", 100), "text/xml");
    ASSERT_EQ(escl->status, 201);
    EXPECT_EQ(PostJob("{}")["error"], "busy");
    // Deleting the eSCL job must release the scanner, which the page job after it proves by being
    // accepted and running to its end.
    client->Delete(JobPathOf(escl));
    json after = PostJob("{\"resolution\":50}");
    ASSERT_EQ(after["http"], 201) << after.dump();
    EXPECT_EQ(Follow(after["id"])["state"], "done");
}

TEST_F(PageApi, APageThatGoesAwayMidScanEndsItsJob) {
    Start();
    // The whole bed at 600 dpi is 4956 by 7020 colour pixels, about 104 million bytes, so the scan
    // is still running when the reader leaves after its first events.
    json job = PostJob(R"({"mode":"color","resolution":600,"format":"tiff"})");
    ASSERT_EQ(job["http"], 201);
    std::string id = job["id"];
    {
        // A connection of its own can be dropped while the fixture's client stays usable for
        // polling the job afterwards.
        httplib::Client reader("127.0.0.1", server.port);
        size_t seen = 0;
        // Stop reading after the first events: the connection closes mid-scan.
        reader.Get("/api/jobs/" + id + "/events", [&](const char*, size_t size) {
            seen += size;
            // Returning false makes httplib abandon the response. About 2000 bytes of events are
            // taken first, so the server has begun to stream before the connection goes.
            return seen < 2000;
        });
    }
    json status;
    // The server notices the closed connection in its own time, so the state is polled: 200 rounds
    // with 20 ms pauses, at least 4 seconds before the test gives up.
    for (int i = 0; i < 200; ++i) {
        status = json::parse(client->Get("/api/jobs/" + id)->body);
        if (status["state"] != "scanning") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status["state"], "failed") << status.dump();
    EXPECT_EQ(status["error"]["code"], "disconnected");
    // A single-page job has no complete page to keep when it breaks off, unlike the feeder batches
    // that stop during a later sheet.
    EXPECT_TRUE(status["results"].empty());
    // The scanner is ready for the next job.
    json next = PostJob("{\"resolution\":50}");
    ASSERT_EQ(next["http"], 201) << next.dump();
    EXPECT_EQ(Follow(next["id"])["state"], "done");
}

TEST_F(PageApi, AFeederBatchScansEveryPageThenTheFeederIsEmpty) {
    Start();
    json job = PostJob(R"({"source":"adf","resolution":50,"format":"png"})");
    ASSERT_EQ(job["http"], 201) << job.dump();
    json end = Follow(job["id"]);
    ASSERT_EQ(end["state"], "done") << end.dump();
    EXPECT_EQ(end["page"], 3);
    ASSERT_EQ(end["results"].size(), 3u);
    for (const json& result : end["results"]) {
        auto file = client->Get(result["url"].get<std::string>());
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status, 200);
        // A PNG file begins with the byte 0x89 and the letters PNG.
        EXPECT_EQ(file->body.compare(0, 4, "\x89PNG"), 0);
    }
    // The batch has used up the three sheets, so a further feeder job is refused at once with 409
    // rather than created and then failed.
    json empty = PostJob(R"({"source":"adf"})");
    EXPECT_EQ(empty["http"], 409);
    EXPECT_EQ(empty["error"], "no-paper");
    EXPECT_EQ(json::parse(client->Get("/api/scanner")->body)["feeder"], "empty");
}

TEST_F(PageApi, AFeederBatchIntoPdfIsOneFileOfEveryPage) {
    Start();
    json end =
        Follow(PostJob(R"({"source":"adf","mode":"color","resolution":50,"format":"pdf"})")["id"]);
    ASSERT_EQ(end["state"], "done") << end.dump();
    ASSERT_EQ(end["results"].size(), 1u);
    EXPECT_EQ(end["results"][0]["pages"], 3);
    auto file = client->Get(end["results"][0]["url"].get<std::string>());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->get_header_value("Content-Type"), "application/pdf");

    std::string folder = TempFolder();
    std::string served = folder + "/served.pdf", reference = folder + "/reference.pdf";
    std::ofstream(served, std::ios::binary) << file->body;
    EXPECT_EQ(PdfPageSizes(served).size(), 3u);
    // The tool gets the same three virtual sheets and settings as the server. Equal bytes also
    // mean that the PDF must hold nothing that varies between runs, such as the time it was made.
    ASSERT_EQ(RunProgram({QV70SCAN_PATH, "-d", "virtual", "--virtual-pages", "3", "--source", "adf",
                          "--mode", "color", "--resolution", "50", "--batch", "-o", reference},
                         folder + "/log", 60),
              0)
        << ReadFile(folder + "/log");
    EXPECT_TRUE(file->body == ReadFile(reference)) << "differs from qv70scan's batch";
    std::system(("rm -rf " + folder).c_str());
}

// A feeder batch into one PDF or TIFF file that is cancelled, or whose page
// goes away, during page 3 keeps pages 1 and 2 in a valid file.
TEST_F(PageApi, AFeederBatchIntoOneFileKeepsItsCompletePagesWhenItStops) {
    for (const char* format : {"pdf", "tiff"}) {
        for (bool cancel : {true, false}) {
            std::string what = std::string(format) + (cancel ? ", cancelled" : ", disconnected");
            // Each of the four rounds has its own server, since a round uses up feeder sheets and
            // ends by stopping the process.
            Start();
            json job = PostJob(std::string(R"({"source":"adf","mode":"color","resolution":150,)") +
                               "\"format\":\"" + format + "\"}");
            ASSERT_EQ(job["http"], 201) << what << job.dump();
            std::string id = job["id"];
            std::string events;
            bool stopped = false;
            client->Get("/api/jobs/" + id + "/events", [&](const char* data, size_t size) {
                // The events are collected because a chunk may end in the middle of the text that
                // is searched for. Once page 3 is reported, pages 1 and 2 are complete and the
                // third is under way.
                events.append(data, size);
                // After the cancel this goes on returning true, so the stream is read until the
                // server closes it and the stop cannot be mistaken for a disconnect.
                if (stopped || events.find("\"page\":3") == std::string::npos) return true;
                stopped = true;
                if (!cancel) return false; // the page goes away
                // The fixture's client is still inside its Get at this point, so the cancel needs
                // a second connection.
                httplib::Client other("127.0.0.1", server.port);
                EXPECT_EQ(other.Delete("/api/jobs/" + id)->status, 200) << what;
                return true;
            });
            ASSERT_TRUE(stopped) << what;
            json end;
            // On a disconnect the job may still be scanning when the Get returns; up to 250 rounds
            // with 20 ms pauses allow at least 5 seconds for it to end.
            for (int i = 0; i < 250; ++i) {
                end = json::parse(client->Get("/api/jobs/" + id)->body);
                if (end["state"] != "scanning") break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_EQ(end["state"], cancel ? "cancelled" : "failed") << what << end.dump();
            ASSERT_EQ(end["results"].size(), 1u) << what << end.dump();
            EXPECT_EQ(end["results"][0]["pages"], 2) << what;
            if (!cancel) {
                EXPECT_NE(end["error"]["message"].get<std::string>().find("2 complete pages"),
                          std::string::npos)
                    << end.dump();
            }
            auto file = client->Get(end["results"][0]["url"].get<std::string>());
            ASSERT_TRUE(file);
            std::string folder = TempFolder();
            std::string path = folder + "/kept." + format;
            std::ofstream(path, std::ios::binary) << file->body;
            // The pages are counted in the file itself, which also shows that it was closed
            // properly and can be read, not just that the status claims two pages.
            int pages = std::string(format) == "pdf" ? static_cast<int>(PdfPageSizes(path).size())
                                                     : TiffDirectoryCount(path);
            EXPECT_EQ(pages, 2) << what;
            std::system(("rm -rf " + folder).c_str());
            EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
        }
    }
}

TEST_F(PageApi, FeederPagesThatEndEarlyGetTheirRealHeight) {
    Start({"--virtual-fault", "early-end"});
    json end = Follow(PostJob(R"({"source":"adf","resolution":100})")["id"]);
    ASSERT_EQ(end["state"], "done") << end.dump();
    ASSERT_EQ(end["results"].size(), 3u);
    for (const json& result : end["results"]) {
        int height = result["height"];
        EXPECT_GT(height, 0);
        // The full bed of 11700 thousandths gives 1170 rows at 100 dpi, so a sheet that ends early
        // must be shorter than that.
        EXPECT_LT(height, 1170);
        std::string png = client->Get(result["url"].get<std::string>())->body;
        // The header bytes read below end at index 23: 8 of signature, 4 of chunk length, 4 of
        // chunk type and 4 of width come before the 4 of height.
        ASSERT_GT(png.size(), 24u);
        // IHDR: the height is the big-endian word at byte 20.
        int inFile = (static_cast<uint8_t>(png[20]) << 24) | (static_cast<uint8_t>(png[21]) << 16) |
                     (static_cast<uint8_t>(png[22]) << 8) | static_cast<uint8_t>(png[23]);
        // The file's header must carry the corrected height as well, not the one expected when the
        // scan began.
        EXPECT_EQ(inFile, height);
    }
}

// Each device fault reaches the page with its own code (the page words its
// message by it), and leaves the scanner free.
TEST_F(PageApi, DeviceFaultsFailTheJobWithTheirCode) {
    const std::pair<const char*, const char*> cases[] = {
        {"not-ready", "not-ready"},
        {"device-error", "device-error"},
    };
    for (const auto& [fault, code] : cases) {
        Start({"--virtual-fault", fault});
        json end = Follow(PostJob(R"({"resolution":100})")["id"]);
        EXPECT_EQ(end["state"], "failed") << fault << ": " << end.dump();
        EXPECT_EQ(end["error"]["code"], std::string(code)) << fault << ": " << end.dump();
        json scanner = json::parse(client->Get("/api/scanner")->body, nullptr, false);
        // The scanner has to be idle again after the failure, or one fault would block the jobs
        // that follow.
        EXPECT_EQ(scanner["state"], "idle") << fault;
        EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
    }
}

// A server that runs for days scans page after page: what it holds stays flat.
TEST_F(PageApi, ManyJobsInARowKeepMemoryFlat) {
    Start();
    long afterWarmUp = 0;
    for (int i = 0; i < 45; ++i) {
        json end = Follow(PostJob(R"({"mode":"color","resolution":150})")["id"]);
        ASSERT_EQ(end["state"], "done") << "job " << i << ": " << end.dump();
        // The fifth job ends the warm-up, by which time buffers and caches that are allocated once
        // are expected to exist. The growth is measured over the 40 jobs after it.
        if (i == 4) afterWarmUp = ResidentKb(server.pid);
    }
    // The limit of 1024 kB is far below one page: 1239 x 1755 pixels at three bytes are about 6370
    // kB. Spread over 40 jobs it allows some 25 kB a job, so even a small leak per job shows.
    long atEnd = ResidentKb(server.pid);
    ASSERT_GT(afterWarmUp, 0);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back in quarantine; its leak
    // check at the server's exit covers this build instead.
    GTEST_SKIP() << afterWarmUp << " kB after 5 jobs, " << atEnd << " kB after 45";
#endif
    // 40 more pages of 1239 x 1755 colour pixels each add no more than noise.
    EXPECT_LT(atEnd - afterWarmUp, 1024)
        << afterWarmUp << " kB after 5 jobs, " << atEnd << " kB after 45";
}

TEST_F(PageApi, SigtermDuringAPageJobEndsTheScanAndExitsCleanly) {
    Start();
    json job = PostJob(R"({"mode":"color","resolution":600,"format":"tiff"})");
    ASSERT_EQ(job["http"], 201);
    bool signalled = false;
    client->Get("/api/jobs/" + job["id"].get<std::string>() + "/events", [&](const char*, size_t) {
        // The signal goes out at the first chunk of events, when the job is known to be running,
        // and is sent once.
        if (!signalled) kill(server.pid, SIGTERM);
        signalled = true;
        // Reading on keeps the connection open, so it is the signal and not a lost reader that
        // ends the job.
        return true;
    });
    ASSERT_TRUE(signalled);
    EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
    // Read after the stop, so that the server's closing lines are in it.
    std::string log = ReadFile(server.logPath);
    EXPECT_NE(log.find("stopping (SIGTERM)"), std::string::npos) << log;
    EXPECT_NE(log.find("page job " + job["id"].get<std::string>() + " ended"), std::string::npos)
        << log;
}

TEST_F(PageApi, OnlyTheMachinesOwnNamesAreAnswered) {
    Start();
    std::string port = std::to_string(server.port);
    // What a page of another site sends once its name points at 127.0.0.1.
    for (std::string host : {"evil.example:" + port, "127.0.0.1.evil.example:" + port}) {
        const httplib::Headers headers{{"Host", host}};
        // One path from each group: the page, its script, the JSON API and eSCL. The check must
        // come before any of them answers.
        for (const char* path : {"/", "/js/app.js", "/api/scanner", "/eSCL/ScannerCapabilities"}) {
            auto result = client->Get(path, headers);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, 421) << host << " " << path;
            EXPECT_NE(result->body.find("localhost"), std::string::npos) << result->body;
        }
        EXPECT_EQ(PostJob("{}", headers)["http"], 421) << host;
        auto escl = client->Post("/eSCL/ScanJobs", headers,
                                 ScanSettingsXml("Platen", "Grayscale8", 50), "text/xml");
        ASSERT_TRUE(escl);
        EXPECT_EQ(escl->status, 421) << host;
    }
    // None of them started a job; the loopback's names are answered.
    for (std::string host :
         {"localhost:" + port, "127.0.0.1:" + port, "[::1]:" + port, std::string("localhost")})
        EXPECT_EQ(client->Get("/api/scanner", {{"Host", host}})->status, 200) << host;
    // Acceptance here proves that the refused posts left no job behind, since a running one would
    // give 503.
    EXPECT_EQ(PostJob("{\"resolution\":50}")["http"], 201);
}

TEST_F(PageApi, WithATokenEveryRequestNeedsIt) {
    std::string folder = TempFolder();
    const std::string token = "k3y-0123456789-abcdefXYZ";
    std::string tokenFile = folder + "/token";
    // The newline is not part of the token: the header that is accepted below carries the token
    // without it.
    std::ofstream(tokenFile) << token << "\n";
    Start({"--token-file", tokenFile});
    const httplib::Headers good{{"Authorization", "Bearer " + token}};
    // In order: no header, a token one character short, one character too long, the token without
    // a scheme, and the right token under the wrong scheme. The two changed lengths catch a
    // comparison that stops at the shorter text.
    const httplib::Headers wrong[] = {
        {},
        {{"Authorization", "Bearer " + token.substr(0, token.size() - 1)}},
        {{"Authorization", "Bearer " + token + "0"}},
        {{"Authorization", token}},
        {{"Authorization", "Basic " + token}},
    };
    for (const auto& headers : wrong) {
        for (const char* path : {"/api/scanner", "/api/jobs/1", "/eSCL/ScannerStatus"}) {
            auto result = client->Get(path, headers);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, 401) << path;
            EXPECT_EQ(result->get_header_value("WWW-Authenticate"), "Bearer");
        }
        EXPECT_EQ(PostJob("{}", headers)["http"], 401);
    }
    // The page has to load before it can ask its user for a token, so its own files are served
    // without one.
    EXPECT_EQ(client->Get("/")->status, 200) << "the page's own files hold no data";
    EXPECT_EQ(client->Get("/api/scanner", good)->status, 200);
    EXPECT_EQ(client->Get("/eSCL/ScannerStatus", good)->status, 200);
    json job = PostJob("{\"preview\":true}", good);
    ASSERT_EQ(job["http"], 201);
    // Knowing a job's id does not replace the token, not even for the job's event stream.
    EXPECT_EQ(client->Get("/api/jobs/" + job["id"].get<std::string>() + "/events")->status, 401);
    // The job above was never followed, so the server also has to end cleanly with it left over.
    // The log is complete after this and can be searched for the token.
    EXPECT_EQ(StopServer(&server), 0);
    EXPECT_EQ(ReadFile(server.logPath).find(token), std::string::npos) << "the token is logged";

    // eSCL clients, which cannot send a token, only when allowed.
    Start({"--token-file", tokenFile, "--escl-without-token"});
    EXPECT_EQ(client->Get("/eSCL/ScannerStatus")->status, 200);
    // The option opens eSCL alone; the JSON API still asks for the token.
    EXPECT_EQ(client->Get("/api/scanner")->status, 401);
    // A rebound name reaches neither the open eSCL nor the token's API.
    const httplib::Headers rebound{{"Host", "evil.example:" + std::to_string(server.port)}};
    EXPECT_EQ(client->Get("/eSCL/ScannerStatus", rebound)->status, 421);
    httplib::Headers reboundWithToken = rebound;
    reboundWithToken.emplace("Authorization", "Bearer " + token);
    // The right token does not make up for a wrong Host: the answer is 421, as it is without a
    // token.
    EXPECT_EQ(client->Get("/api/scanner", reboundWithToken)->status, 421);

    // A token file that holds no usable token stops the server at start.
    std::ofstream(tokenFile, std::ios::trunc) << "short\n";
    // The file now holds 5 characters where at least 16 are required. The server must exit with
    // status 1 and say why instead of starting without protection.
    std::vector<std::string> args{QV70D_PATH, "-d",          "virtual",      "--no-dns-sd",
                                  "--listen", "127.0.0.1:0", "--token-file", tokenFile};
    EXPECT_EQ(RunProgram(args, folder + "/log", 30), 1);
    EXPECT_NE(ReadFile(folder + "/log").find("shorter than 16"), std::string::npos);
    std::system(("rm -rf " + folder).c_str());
}

} // namespace

namespace {

// A gray image turned a quarter clockwise.
ReadBack TurnedClockwise(const ReadBack& in) {
    // The copy brings along the other fields and a pixel buffer of the right size, because
    // swapping the sides keeps the count. Pixel (x, y) comes from row height - 1 - x, column y: in
    // an image 50 wide and 35 high, the top left result is from row 34, column 0, the old bottom
    // left corner. This holds for one byte a pixel.
    ReadBack out = in;
    out.width = in.height;
    out.height = in.width;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels[static_cast<size_t>(y) * out.width + x] = in.Row(in.height - 1 - x)[y];
    return out;
}

} // namespace

// Three flatbed scans kept as a session, one turned and all reordered, made
// into one TIFF whose pages are the single scans' pixels in the new order
// and turn, and one PDF of the same pages; the refusals, removing a page and
// clearing the session.
TEST_F(PageApi, ASessionOfPagesBecomesOneDocumentInItsOrderAndTurns) {
    Start();
    std::string folder = TempFolder();
    std::vector<ReadBack> scans;
    std::vector<std::string> ids;
    // At 50 dpi the widths give 50, 75 and 100 pixels and the height 35, so a page in the wrong
    // place is noticed by its size alone.
    for (int width : {1000, 1500, 2000}) {
        json job = PostJob(
            json{{"mode", "gray"},
                 {"format", "png"},
                 {"resolution", 50},
                 {"area", {{"left", width / 2}, {"top", 300}, {"width", width}, {"height", 700}}}}
                .dump());
        ASSERT_EQ(job["http"], 201) << job.dump();
        json end = Follow(job["id"]);
        ASSERT_EQ(end["state"], "done") << end.dump();
        std::string path = folder + "/single-" + std::to_string(width) + ".png";
        std::ofstream(path, std::ios::binary)
            << client->Get(end["results"][0]["url"].get<std::string>())->body;
        scans.push_back(ReadPngFile(path));
        ASSERT_TRUE(scans.back().ok) << scans.back().error;
        auto added =
            client->Post("/api/session/pages", json{{"job", job["id"]}}.dump(), "application/json");
        ASSERT_EQ(added->status, 201) << added->body;
        // A page that is added goes to the end of the session, so the last entry of the reply is
        // the new one.
        ids.push_back(json::parse(added->body)["pages"].back()["id"]);
    }
    auto post = [&](const std::string& path, const json& body) {
        return client->Post(path, body.dump(), "application/json");
    };
    EXPECT_EQ(post("/api/session/pages/" + ids[1] + "/turn", {{"quarters", 1}})->status, 200);
    // The turn is made before the reordering, so the test also shows that it stays with its page:
    // the second scan moves to the last place and keeps its quarter turn.
    EXPECT_EQ(post("/api/session/order", {{"pages", {ids[2], ids[0], ids[1]}}})->status, 200);
    json session = json::parse(client->Get("/api/session")->body);
    ASSERT_EQ(session["pages"].size(), 3u);
    EXPECT_EQ(session["pages"][2]["quarterTurns"], 1);

    auto tiff = post("/api/session/document", {{"format", "tiff"}});
    ASSERT_EQ(tiff->status, 200) << tiff->body;
    EXPECT_EQ(tiff->get_header_value("Content-Type"), "image/tiff");
    std::string tiffPath = folder + "/pages.tiff";
    std::ofstream(tiffPath, std::ios::binary) << tiff->body;
    ASSERT_EQ(TiffDirectoryCount(tiffPath), 3);
    // The expected sizes are 100 x 35, 50 x 35 and, for the turned page, 35 x 75.
    const ReadBack want[] = {scans[2], scans[0], TurnedClockwise(scans[1])};
    for (int page = 0; page < 3; ++page) {
        ReadBack got = ReadTiffFile(tiffPath, page);
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.width, want[page].width) << page;
        EXPECT_EQ(got.height, want[page].height) << page;
        EXPECT_TRUE(got.pixels == want[page].pixels) << "page " << page;
    }
    // Making a document does not use up the session, so the same pages can be asked for again in
    // another format.
    auto pdf = post("/api/session/document", {{"format", "pdf"}});
    ASSERT_EQ(pdf->status, 200);
    std::string pdfPath = folder + "/pages.pdf";
    std::ofstream(pdfPath, std::ios::binary) << pdf->body;
    std::vector<PdfPage> sizes = PdfPageSizes(pdfPath);
    ASSERT_EQ(sizes.size(), 3u);
    // At 50 dpi the turned page is 0.7 by 1.5 inches, or 50.4 by 108 points, and the first page is
    // 144 by 50.4.
    EXPECT_GT(sizes[2].heightPoints, sizes[2].widthPoints); // the turned page stands upright
    EXPECT_LT(sizes[0].heightPoints, sizes[0].widthPoints);

    // Refusals: a JPEG scan, an order that leaves a page out, a page that is not there.
    json jpeg = PostJob(R"({"mode":"gray","format":"jpeg","resolution":50})");
    // The scan is followed to its end first, so the refusal below is about its format and not
    // about an unfinished job.
    Follow(jpeg["id"]);
    EXPECT_EQ(post("/api/session/pages", {{"job", jpeg["id"]}})->status, 409);
    EXPECT_EQ(post("/api/session/order", {{"pages", {ids[0], ids[1]}}})->status, 400);
    // This list has the right length of three but names one page twice and leaves another out, so
    // counting the entries is not enough.
    EXPECT_EQ(post("/api/session/order", {{"pages", {ids[0], ids[0], ids[1]}}})->status, 400);
    EXPECT_EQ(post("/api/session/pages/nothing/turn", {{"quarters", 1}})->status, 404);
    EXPECT_EQ(post("/api/session/pages/" + ids[0] + "/turn", {{"quarters", 9}})->status, 400);
    EXPECT_EQ(post("/api/session/document", {{"format", "png"}})->status, 400);

    EXPECT_EQ(client->Delete("/api/session/pages/" + ids[0])->status, 200);
    EXPECT_EQ(client->Get("/api/session/pages/" + ids[0])->status, 404);
    EXPECT_EQ(client->Get("/api/session/pages/" + ids[1])->status, 200);
    EXPECT_EQ(json::parse(client->Get("/api/session")->body)["pages"].size(), 2u);
    EXPECT_EQ(client->Delete("/api/session")->status, 200);
    EXPECT_EQ(client->Get("/api/session/pages/" + ids[1])->status, 404);
    // An empty session has nothing to make a document of, which is a conflict with its state
    // (409), not a malformed request (400).
    EXPECT_EQ(post("/api/session/document", {{"format", "pdf"}})->status, 409);
}

namespace {

// A PNG of the glass at 100 dpi (pHYs): white, with a page of level paper
// over box (in thousandths of an inch), a line of print across it.
void WriteGlass(const std::string& path, int32_t bedWidth, int32_t bedLength, const int32_t box[4],
                uint8_t paper) {
    const int dpi = 100;
    // Multiplying before dividing keeps the integers exact: 8260 gives 826 pixels and 11700 gives
    // 1170.
    int w = bedWidth * dpi / 1000, h = bedLength * dpi / 1000;
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PNG stores pixels per metre, and an inch is 0.0254 m: 100 * 10000 / 254 is 3937 after
    // rounding down.
    png_set_pHYs(png, info, dpi * 10000 / 254, dpi * 10000 / 254, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    std::vector<uint8_t> row(w);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int mx = x * 1000 / dpi, my = y * 1000 / dpi;
            // The far edges are excluded, so the page is exactly as wide as the box says, and a
            // box of zero size covers no pixel and leaves the glass white.
            bool on = mx >= box[0] && mx < box[0] + box[2] && my >= box[1] && my < box[1] + box[3];
            // The lines of print repeat every half inch, starting at the page's top edge. Each
            // covers offsets 0 to 30 in steps of 10, which is 4 rows, and stays 300 thousandths
            // away from both sides.
            bool print =
                on && (my - box[1]) % 500 < 40 && mx > box[0] + 300 && mx < box[0] + box[2] - 300;
            row[x] = !on ? 255 : print ? 20 : paper;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

} // namespace

// Find document on the virtual glass: dark and light pages at several
// places and sizes, each edge within 1.5 mm (59 thousandths of an inch) of
// where the page lies, on the page's API and by qv70scan --area auto; the
// empty lid finds nothing, a scan is no preview.
TEST_F(PageApi, FindDocumentFindsTheLaidPageWithinAMillimetreAndAHalf) {
    const int32_t kTolerance = 59;
    struct Case {
        const char* name;
        // The four numbers are left, top, width and length in thousandths of an inch, not two
        // corners.
        int32_t box[4];
        uint8_t paper;
    } cases[] = {
        {"dark, middle", {1000, 2000, 3000, 4000}, 90},
        {"light, lower right", {4000, 6000, 3500, 5000}, 228},
        {"dark card, top right", {5900, 500, 2100, 3300}, 60},
        {"light A5 in the corner", {0, 0, 5830, 8270}, 232},
        {"dark strip", {500, 9000, 7000, 800}, 120},
    };
    std::string folder = TempFolder();
    for (const Case& c : cases) {
        std::string glass = folder + "/glass.png";
        WriteGlass(glass, 8260, 11700, c.box, c.paper);
        Start({"--virtual-document", glass});
        json bed = json::parse(client->Get("/api/scanner")->body)["bed"];
        ASSERT_EQ(bed["width"], 8260) << "the cases are laid out for an A4 bed";
        json job = PostJob(R"({"preview":true,"mode":"gray"})");
        ASSERT_EQ(Follow(job["id"])["state"], "done") << c.name;
        auto found = client->Get("/api/jobs/" + job["id"].get<std::string>() + "/document");
        ASSERT_EQ(found->status, 200) << c.name << " " << found->body;
        json area = json::parse(found->body)["area"];
        // The reply gives a corner and a size, which are turned into left, top, right and bottom
        // so that each edge is judged by itself. The first case expects 1000, 2000, 4000 and 6000.
        const int32_t got[4] = {area["left"], area["top"],
                                area["left"].get<int32_t>() + area["width"].get<int32_t>(),
                                area["top"].get<int32_t>() + area["height"].get<int32_t>()};
        const int32_t want[4] = {c.box[0], c.box[1], c.box[0] + c.box[2], c.box[1] + c.box[3]};
        for (int i = 0; i < 4; ++i)
            EXPECT_LE(std::abs(got[i] - want[i]), kTolerance)
                << c.name << " edge " << i << ": " << got[i] << ", laid at " << want[i];
        EXPECT_EQ(StopServer(&server), 0);
        // The server is gone for the rest of this round. Clearing the pid keeps TearDown from
        // stopping it again if an assertion below ends the test.
        server.pid = 0;

        // qv70scan --area auto finds the same page and scans only it.
        std::string out = folder + "/auto.png";
        // Without this the image of the case before could pass for this one's if the tool wrote
        // nothing.
        std::remove(out.c_str());
        ASSERT_EQ(RunProgram({QV70SCAN_PATH, "-d", "virtual", "--virtual-document", glass, "--area",
                              "auto", "--resolution", "100", "-o", out},
                             folder + "/log", 60),
                  0)
            << ReadFile(folder + "/log");
        ReadBack scanned = ReadPngFile(out);
        ASSERT_TRUE(scanned.ok) << scanned.error;
        // At 100 dpi a pixel is 10 thousandths, so a width of 3000 should give 300 pixels. The
        // allowance is 59 / 10 + 1, or 6 pixels.
        EXPECT_LE(std::abs(scanned.width - c.box[2] / 10), kTolerance / 10 + 1) << c.name;
        EXPECT_LE(std::abs(scanned.height - c.box[3] / 10), kTolerance / 10 + 1) << c.name;
    }

    const int32_t none[4] = {0, 0, 0, 0};
    WriteGlass(folder + "/empty.png", 8260, 11700, none, 255);
    Start({"--virtual-document", folder + "/empty.png"});
    json job = PostJob(R"({"preview":true,"mode":"gray"})");
    Follow(job["id"]);
    auto found = client->Get("/api/jobs/" + job["id"].get<std::string>() + "/document");
    EXPECT_EQ(found->status, 404) << found->body;
    EXPECT_EQ(json::parse(found->body)["error"], "no-document");
    json scan = PostJob(R"({"mode":"gray","resolution":50,"format":"png"})");
    Follow(scan["id"]);
    // A finished scan that is not a preview gets 409, which a caller can tell from the 404 of a
    // preview on which nothing was found.
    EXPECT_EQ(client->Get("/api/jobs/" + scan["id"].get<std::string>() + "/document")->status, 409);

    // qv70scan on the empty glass says so and scans the whole bed.
    std::string out = folder + "/whole.png";
    // Finding no document is not an error for the tool: it exits with 0 and leaves a note in its
    // log.
    ASSERT_EQ(RunProgram({QV70SCAN_PATH, "-d", "virtual", "--virtual-document",
                          folder + "/empty.png", "--area", "auto", "--resolution", "50", "-o", out},
                         folder + "/log", 60),
              0);
    EXPECT_NE(ReadFile(folder + "/log").find("no document stands out"), std::string::npos)
        << ReadFile(folder + "/log");
    ReadBack whole = ReadPngFile(out);
    // The full width of the bed at 50 dpi is 413 pixels.
    EXPECT_EQ(whole.width, 8260 * 50 / 1000);
}
