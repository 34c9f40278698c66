// The request sequences eSCL clients are known to send, replayed against a
// real qv70d on the loopback, each ending with scanned pages; and every
// colour mode and format the capabilities pair, scanned.
#include <gtest/gtest.h>

#include <atomic>
#include <pugixml.hpp>
#include <thread>

#include "escl_client.h"
#include "image_readback.h"
#include "pdf_readback.h"
#include "server_process.h"

namespace {

// One request of a sequence. path: "{job}" stands for the job the last
// POST created.
struct Step {
    // Compared as text to choose the client call: "POST" sends body as text/xml, "DELETE" sends no
    // body.
    const char* method; // GET, POST, DELETE, HEAD
    std::string path;
    std::string body;    // POST: the ScanSettings
    // A mismatch is recorded but the sequence goes on, so one run shows how the later steps fared
    // too.
    int status;          // expected
    // The new client stays in use for the steps after this one, until another fresh step replaces
    // it.
    bool fresh = false;  // on a new connection (the last one closed)
    bool polled = false; // NextDocument read slowly while ScannerStatus is polled every 0.5 s
};

// The steps run in order against one server, and a "{job}" step needs an earlier POST that was
// answered 201.
struct Sequence {
    const char* client;
    const char* source; // where the sequence comes from
    std::vector<Step> steps;
    // 0 leaves the width unchecked. One value serves the whole sequence, so its pages must share a
    // width: the bed's 8.26 in give 413 pixels at 50 dpi, 826 at 100 and 2478 at 300.
    int width = 0; // of every page, when known
};

// Resolution, area and format are left out on purpose, so the server's defaults decide them. Both
// arguments go into the XML unescaped and must be plain names.
std::string Minimal(const std::string& source, const std::string& mode) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
           "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"><pwg:Version>2.0</pwg:Version>"
           "<pwg:InputSource>" +
           source + "</pwg:InputSource><scan:ColorMode>" + mode +
           "</scan:ColorMode></scan:ScanSettings>";
}

// A4 at 300 dpi as a phone's paper preset: past the bed's 2478 x 3510.
std::string PhoneA4() {
    // In 1/300 in, so 2480 is two pixels wider than the bed while 3508 still fits its length. The
    // width of 2478 expected in Sequences() shows the region clipped, not refused.
    std::string region = Region(0, 0, 2480, 3508);
    // 17 is the length of "<pwg:ScanRegions>". The tag must appear in exactly this form: if find()
    // returned npos, replace() would throw std::out_of_range.
    region.replace(region.find("<pwg:ScanRegions>"), 17,
                   "<pwg:ScanRegions pwg:MustHonor=\"false\">");
    return ScanSettingsXml("Platen", "RGB24", 300, region, "image/jpeg");
}

// Built once, on the first call, and kept until the program ends, so the references and indices
// that the tests and their names use stay valid.
const std::vector<Sequence>& Sequences() {
    static const std::vector<Sequence> kSequences = {
        {"sane-airscan, platen",
         "seen in this suite's sane-airscan runs (SANE_DEBUG_AIRSCAN=1): capabilities, status, "
         "POST, NextDocument until 404, DELETE; PNG preferred",
         {{"GET", "/eSCL/ScannerCapabilities", "", 200},
          {"GET", "/eSCL/ScannerStatus", "", 200},
          {"POST", "/eSCL/ScanJobs", ScanSettingsXml("Platen", "Grayscale8", 100), 201},
          {"GET", "{job}/NextDocument", "", 200},
          {"GET", "{job}/NextDocument", "", 404},
          {"DELETE", "{job}", "", 200}},
         826},
        {"sane-airscan, feeder",
         "the same runs with the ADF: every page fetched within the first start",
         {{"GET", "/eSCL/ScannerStatus", "", 200},
          {"POST", "/eSCL/ScanJobs", ScanSettingsXml("Feeder", "RGB24", 50), 201},
          {"GET", "{job}/NextDocument", "", 200},
          {"GET", "{job}/NextDocument", "", 200},
          {"GET", "{job}/NextDocument", "", 404},
          {"DELETE", "{job}", "", 200}},
         413},
        {"desktop client, minimal settings",
         "issue 25: desktop clients send little, Version, InputSource and ColorMode alone; the "
         "defaults (300 dpi, the whole bed, PNG) fill the rest",
         {{"POST", "/eSCL/ScanJobs", Minimal("Platen", "Grayscale8"), 201},
          {"GET", "{job}/NextDocument", "", 200},
          {"GET", "{job}/NextDocument", "", 404}},
         2478},
        {"phone, A4 preset",
         "issue 25, from public reports of other eSCL bridges: phone and tablet clients send "
         "paper presets just past the bed, MustHonor=\"false\", JPEG",
         {{"GET", "/eSCL/ScannerCapabilities", "", 200},
          {"POST", "/eSCL/ScanJobs", PhoneA4(), 201},
          {"GET", "{job}/NextDocument", "", 200},
          {"GET", "{job}/ScanImageInfo", "", 200}},
         2478},
        {"status polled during the page",
         "issue 25: clients that poll ScannerStatus every 0.5 s while the page comes",
         {{"POST", "/eSCL/ScanJobs", ScanSettingsXml("Platen", "Grayscale8", 300), 201},
          {"GET", "{job}/NextDocument", "", 200, false, true},
          {"GET", "/eSCL/ScannerStatus", "", 200}},
         2478},
        {"job deleted before its last page",
         "issue 25: a client that stops a feeder batch after its first page; the scanner is "
         "free again at once",
         {{"POST", "/eSCL/ScanJobs", ScanSettingsXml("Feeder", "Grayscale8", 50), 201},
          {"GET", "{job}/NextDocument", "", 200},
          {"DELETE", "{job}", "", 200},
          {"GET", "{job}/NextDocument", "", 404},
          {"POST", "/eSCL/ScanJobs", ScanSettingsXml("Platen", "Grayscale8", 50), 201},
          {"GET", "{job}/NextDocument", "", 200}},
         413},
        {"pages fetched after the stream closed",
         "issue 25: clients that open a connection per request, so every page and its "
         "ScanImageInfo come after the last page's connection closed",
         {{"POST", "/eSCL/ScanJobs", ScanSettingsXml("Feeder", "Grayscale8", 50), 201, true},
          {"GET", "{job}/NextDocument", "", 200, true},
          {"GET", "{job}/ScanImageInfo", "", 200, true},
          {"GET", "{job}/NextDocument", "", 200, true},
          {"GET", "{job}/NextDocument", "", 404, true}},
         413},
    };
    return kSequences;
}

// What a step got back; status 0 when the request failed.
struct Reply {
    // No HTTP answer carries 0, so it can't be mistaken for a status the server sent.
    int status = 0;
    std::string body, contentType, job;
};

// The result must be tested before it is dereferenced: a request that failed in transport holds no
// response, and the reply then keeps its status of 0.
Reply ReplyOf(const httplib::Result& result) {
    Reply reply;
    if (!result) return reply;
    reply.status = result->status;
    reply.body = result->body;
    reply.contentType = result->get_header_value("Content-Type");
    reply.job = JobPathOf(result);
    return reply;
}

// The image of a page's body; PDF pages are checked for their count only.
void ExpectPage(const Reply& page, int width) {
    // The content type the server sent picks the check, not the format the step asked for. One
    // NextDocument answer is one page, so the PDF must hold exactly one.
    if (page.contentType == "application/pdf") {
        BodyFile file(page.body, "page.pdf");
        EXPECT_EQ(PdfPageSizes(file.path).size(), 1u);
        return;
    }
    BodyFile file(page.body, "page");
    ReadBack image = ReadImageFile(file.path);
    // This leaves ExpectPage alone. The calling test has failed by then but still counts the page
    // and runs its remaining steps.
    ASSERT_TRUE(image.ok) << page.contentType << ": " << image.error;
    if (width) {
        EXPECT_EQ(image.width, width);
    }
    EXPECT_GT(image.height, 0);
}

// The parameter is an index into Sequences(), and SequenceName uses the same index to name the
// test.
class ClientSequences : public ::testing::TestWithParam<size_t> {};

TEST_P(ClientSequences, EndWithScannedPages) {
    const Sequence& sequence = Sequences()[GetParam()];
    SCOPED_TRACE(std::string(sequence.client) + " (" + sequence.source + ")");
    ServerProcess server;
    // Two virtual pages are why the feeder sequences expect 200 twice and then 404. Each sequence
    // has a server of its own, so no job or emptied feeder carries over to the next.
    ASSERT_TRUE(StartServer({"-d", "virtual", "--virtual-pages", "2"}, &server))
        << ReadFile(server.logPath);
    auto client = std::make_unique<httplib::Client>("127.0.0.1", server.port);
    client->set_read_timeout(30, 0);
    std::string job;
    int pages = 0;
    for (const Step& step : sequence.steps) {
        std::string path = step.path;
        // Only a leading "{job}" is replaced; substr(5) drops its five characters, so
        // "{job}/NextDocument" becomes the job's path followed by "/NextDocument".
        if (path.rfind("{job}", 0) == 0) path = job + path.substr(5);
        SCOPED_TRACE(std::string(step.method) + " " + path);
        if (step.fresh) {
            client = std::make_unique<httplib::Client>("127.0.0.1", server.port);
            // The timeout belongs to the client object, so each replacement needs it set again.
            client->set_read_timeout(30, 0);
        }
        Reply reply;
        // Written by the page thread and read by the polling loop, hence atomic. The reply itself
        // is plain and may be read only after join().
        std::atomic<bool> done{false};
        int polls = 0, pollsAnswered = 0;
        if (step.polled) {
            // The thread works on this step's locals by reference, so it must be joined before
            // they go out of scope.
            std::thread page([&] {
                std::string body;
                int chunks = 0;
                reply = ReplyOf(client->Get(path, [&](const char* data, size_t size) {
                    // The first chunks slowly, so that polls fall within the page.
                    if (chunks++ < 3) std::this_thread::sleep_for(std::chrono::milliseconds(400));
                    body.append(data, size);
                    // Returning false here would cancel the download.
                    return true;
                }));
                // With a content receiver the body goes to the lambda and not into the result, so
                // it is put in after ReplyOf has filled the rest.
                reply.body = std::move(body);
                done = true;
            });
            // A second client, so that the polls travel beside the page and not behind it.
            httplib::Client poller("127.0.0.1", server.port);
            // The flag is looked at only before each sleep, so a last poll may go out after the
            // page has ended. It counts like the others and must be answered too.
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                auto status = poller.Get("/eSCL/ScannerStatus");
                ++polls;
                if (status && status->status == 200) ++pollsAnswered;
            }
            page.join();
            // Three chunks held for 400 ms each stretch the page to at least 1.2 s, while polls
            // start after about 500 and 1000 ms: two at the least.
            EXPECT_GE(polls, 2);
            EXPECT_EQ(pollsAnswered, polls);
        } else if (std::string(step.method) == "POST") {
            reply = ReplyOf(client->Post(path, step.body, "text/xml"));
        } else if (std::string(step.method) == "DELETE") {
            reply = ReplyOf(client->Delete(path));
        } else {
            reply = ReplyOf(client->Get(path));
        }
        // Without an answer the later steps would have nothing to build on, so the test ends here.
        ASSERT_NE(reply.status, 0) << "no answer";
        EXPECT_EQ(reply.status, step.status) << reply.body;
        // A DELETE leaves job as it was. In the sequence that deletes its job early, the next
        // NextDocument therefore asks the deleted job and expects 404, until the second POST
        // replaces the path.
        if (std::string(step.method) == "POST" && reply.status == 201) {
            job = reply.job;
            ASSERT_FALSE(job.empty());
        }
        // The 404 that ends a batch is no page, and ScanImageInfo answers are not read as images.
        if (path.find("/NextDocument") != std::string::npos && reply.status == 200) {
            ExpectPage(reply, sequence.width);
            ++pages;
        }
    }
    // Keeps a sequence from passing on its status codes alone, with no image ever read.
    EXPECT_GT(pages, 0);
    EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
    // "runtime error" is how the undefined behaviour sanitizer words its reports. The log is
    // searched once the server has stopped, so that reports made during shutdown are in it.
    EXPECT_EQ(ReadFile(server.logPath).find("runtime error"), std::string::npos);
    std::remove(server.logPath.c_str());
}

// The test's name: the client's, in letters and digits.
std::string SequenceName(const ::testing::TestParamInfo<size_t>& info) {
    std::string name;
    bool upper = true;
    for (const char* c = Sequences()[info.param].client; *c; ++c) {
        // The cast matters: isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(*c))) {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        upper = false;
    }
    return name;
}

// The range excludes its end, so seven sequences give the indices 0 to 6, and one added to the
// list is run without a change here.
INSTANTIATE_TEST_SUITE_P(Known, ClientSequences, ::testing::Range(size_t{0}, Sequences().size()),
                         SequenceName);

// Every colour mode with every format that a profile of the capabilities
// pairs it with, and every resolution offered, each exact.
TEST(Capabilities, EveryAdvertisedCombinationScans) {
    ServerProcess server;
    ASSERT_TRUE(StartServer({"-d", "virtual"}, &server)) << ReadFile(server.logPath);
    httplib::Client client("127.0.0.1", server.port);
    client.set_read_timeout(30, 0);
    auto caps = client.Get("/eSCL/ScannerCapabilities");
    ASSERT_TRUE(caps);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(caps->body.c_str()));
    // Compared with a fixed total at the end. Otherwise capabilities in which the queries below
    // find nothing would pass without a single scan.
    int scanned = 0;
    // inches100 is the side of a square in hundredths of an inch; times 3 it is in the region's
    // 1/300 in, so 100 becomes 300, one inch. A failed ASSERT returns from this lambda only, and
    // the loops go on with the next combination.
    auto scan = [&](const std::string& mode, int dpi, const std::string& format, int inches100) {
        std::string settings = ScanSettingsXml("Platen", mode, dpi,
                                               Region(0, 0, inches100 * 3, inches100 * 3), format);
        auto created = client.Post("/eSCL/ScanJobs", settings, "text/xml");
        ASSERT_TRUE(created);
        ASSERT_EQ(created->status, 201)
            << mode << " " << format << " " << dpi << ": " << created->body;
        // The job is neither read to its 404 nor deleted, yet the next call's POST must get 201: a
        // platen job has to free the scanner once its one page is fetched.
        auto page = client.Get(JobPathOf(created) + "/NextDocument");
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status, 200) << mode << " " << format << " " << dpi;
        EXPECT_EQ(page->get_header_value("Content-Type"), format);
        // A PDF is checked by its content type alone. For images the width is rounded half up:
        // half an inch at 75 dpi is 37.5 and counts as (500 * 75 + 500) / 1000 = 38.
        if (format != "application/pdf") {
            BodyFile file(page->body, "page");
            ReadBack image = ReadImageFile(file.path);
            ASSERT_TRUE(image.ok) << image.error;
            EXPECT_EQ(image.bits, mode == "RGB24" ? 24 : mode == "Grayscale8" ? 8 : 1) << format;
            // The scan module's rounding of thousandths of an inch.
            EXPECT_EQ(image.width, (inches100 * 10 * dpi + 500) / 1000)
                << mode << " " << format << " " << dpi;
        }
        // Reached only when no ASSERT above returned early, so a broken combination also shows as
        // a missing count.
        ++scanned;
    };
    // pugixml does not resolve namespaces: "scan:" and "pwg:" are matched as written, so the
    // capabilities must use these very prefixes.
    for (pugi::xpath_node profile :
         document.select_nodes("//scan:PlatenInputCaps//scan:SettingProfile")) {
        // One inch at 50 dpi keeps each pairing small. Only pwg:DocumentFormat children are taken,
        // so a format repeated under another element name isn't scanned twice.
        for (pugi::xml_node mode : profile.node().child("scan:ColorModes").children())
            for (pugi::xml_node format : profile.node().child("scan:DocumentFormats").children())
                if (std::string(format.name()) == "pwg:DocumentFormat")
                    scan(mode.child_value(), 50, format.child_value(), 100);
        // The leading dot keeps the search inside this profile; without it each profile would find
        // the resolutions of the whole document. The total expected below is 2 + 6 + 18 = 26
        // scans.
        for (pugi::xpath_node dpi : profile.node().select_nodes(".//scan:XResolution"))
            scan("Grayscale8", std::atoi(dpi.node().child_value()), "image/png", 50);
    }
    // Colour and gray in JPEG; the three modes in PNG and PDF; nine resolutions per profile.
    EXPECT_EQ(scanned, 2 * 1 + 3 * 2 + 2 * 9);
    EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
    std::remove(server.logPath.c_str());
}

} // namespace
