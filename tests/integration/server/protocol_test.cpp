// qv70d over HTTP: every resource, the refusals with their statuses, one
// job at a time, a client that goes away mid-page, and many jobs in a row.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "escl_client.h"
#include "image_readback.h"
#include "pdf_readback.h"
#include "server_process.h"

namespace {

// Checks the server's answers by status and text, and its pages byte by byte against the files
// qv70scan makes of the same virtual scanner. The fixture gives each test a fresh server with two
// sheets in the feeder and a client; Post creates a job and returns its path, to which the tests
// add /NextDocument or /ScanImageInfo. A job holds the scanner until its pages are fetched or it
// is deleted, so a test has to finish one before the next is taken. TearDown is a check too: the
// server must exit with 0.
class Protocol : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here keeps the test's body from running, so the body may rely on client
        // being set. The two sheets are what the feeder tests count on.
        ASSERT_TRUE(StartServer({"-d", "virtual", "--virtual-pages", "2"}, &server))
            << ReadFile(server.logPath);
        client = std::make_unique<httplib::Client>("127.0.0.1", server.port);
        client->set_read_timeout(30, 0);
    }
    void TearDown() override {
        EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
        // These are the words of UndefinedBehaviorSanitizer, which by default goes on after a
        // report and leaves the exit status at 0, so the log has to be searched.
        EXPECT_EQ(ReadFile(server.logPath).find("runtime error"), std::string::npos);
        std::remove(server.logPath.c_str());
    }
    std::string Post(const std::string& settings, int expected) {
        auto result = client->Post("/eSCL/ScanJobs", settings, "text/xml");
        // googletest's ASSERT macros need a function returning void, so a missing answer is noted
        // with EXPECT and handled by the return below. A refusal, having no Location, gives an
        // empty path as well.
        EXPECT_TRUE(result);
        if (!result) return "";
        EXPECT_EQ(result->status, expected) << result->body;
        return JobPathOf(result);
    }
    ServerProcess server;
    std::unique_ptr<httplib::Client> client;
};

// What qv70scan -d virtual writes with these arguments into a file of
// the extension's format.
std::string Scanned(const std::string& extension, const std::string& qv70scanArgs) {
    std::string folder = TempFolder();
    std::string path = folder + "/reference." + extension;
    std::vector<std::string> args{QV70SCAN_PATH, "-d", "virtual", "-o", path};
    // Split at white space, so an argument that itself contains a space cannot be passed this way.
    std::istringstream words(qv70scanArgs);
    for (std::string word; words >> word;)
        args.push_back(word);
    EXPECT_EQ(RunProgram(args, folder + "/log", 60), 0) << ReadFile(folder + "/log");
    // Read into memory before the folder is removed; the caller gets the bytes and has nothing to
    // clean up.
    std::string image = ReadFile(path);
    std::system(("rm -rf " + folder).c_str());
    return image;
}

std::string Png(const std::string& qv70scanArgs) {
    return Scanned("png", qv70scanArgs);
}

TEST_F(Protocol, CapabilitiesAndStatusDescribeTheScanner) {
    auto caps = client->Get("/eSCL/ScannerCapabilities");
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->status, 200);
    EXPECT_EQ(caps->get_header_value("Content-Type"), "text/xml");
    // The widths and heights count 1/300 inch, as the regions of a job do: 2478 x 3510 is 8.26 x
    // 11.7 in. The refusal test below builds its regions around this width.
    for (const char* text :
         {"<pwg:Version>2.6</pwg:Version>", "<scan:MaxWidth>2478</scan:MaxWidth>",
          "<scan:MaxHeight>3510</scan:MaxHeight>", "<scan:ColorMode>RGB24</scan:ColorMode>",
          "<scan:ColorMode>Grayscale8</scan:ColorMode>",
          "<scan:ColorMode>BlackAndWhite1</scan:ColorMode>",
          "<pwg:DocumentFormat>image/png</pwg:DocumentFormat>",
          "<pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>",
          "<pwg:DocumentFormat>application/pdf</pwg:DocumentFormat>",
          "<scan:DocumentFormatExt>application/pdf</scan:DocumentFormatExt>",
          "<scan:XResolution>600", "<scan:AdfSimplexInputCaps>"})
        EXPECT_NE(caps->body.find(text), std::string::npos) << text;
    // The model's list holds 50 twice; each profile of each source offers it once.
    int fifties = 0;
    // The < after 50 keeps longer numbers such as 500 out of the count, and ++at steps past the
    // match just found.
    for (size_t at = 0; (at = caps->body.find("<scan:XResolution>50<", at)) != std::string::npos;
         ++at)
        ++fifties;
    // If the doubled entry of the model's list went through, the count would be 8.
    EXPECT_EQ(fifties, 4);

    auto status = client->Get("/eSCL/ScannerStatus");
    ASSERT_TRUE(status);
    EXPECT_NE(status->body.find("<pwg:State>Idle</pwg:State>"), std::string::npos);
    EXPECT_NE(status->body.find("ScannerAdfLoaded"), std::string::npos);
}

TEST_F(Protocol, PlatenJobDeliversTheImageOfTheCommandLine) {
    // Each mode once at 50 dpi, then a region at 100 dpi that the later checks read.
    struct Case {
        const char* mode;
        const char* qv70scanMode;
    };
    for (const Case& c : {Case{"RGB24", "color"}, Case{"BlackAndWhite1", "lineart"}}) {
        std::string job = Post(ScanSettingsXml("Platen", c.mode, 50), 201);
        auto page = client->Get(job + "/NextDocument");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print two binary files when they
        // differ.
        EXPECT_TRUE(page->body == Png(std::string("--resolution 50 --mode ") + c.qv70scanMode))
            << c.mode << ": the served PNG differs from qv70scan's";
        // The platen has one page to give, so the second request gets the 404 that tells a client
        // the job is over.
        EXPECT_EQ(client->Get(job + "/NextDocument")->status, 404);
    }
    std::string job =
        Post(ScanSettingsXml("Platen", "Grayscale8", 100, Region(300, 600, 900, 450)), 201);
    ASSERT_FALSE(job.empty());
    auto page = client->Get(job + "/NextDocument");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "image/png");
    // Chunked: the answer begins without announcing the length of the page.
    EXPECT_EQ(page->get_header_value("Transfer-Encoding"), "chunked");
    // 1/300 in: x 300 = 1 in, y 600 = 2 in, 900 x 450 = 3 x 1.5 in.
    EXPECT_TRUE(page->body == Png("--mode gray --resolution 100 -l 1in -t 2in -x 3in -y 1.5in"))
        << "the served PNG differs from qv70scan's";

    auto info = client->Get(job + "/ScanImageInfo");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
    // 900 / 300 x 100 dpi = 300 pixels across, and 450 / 300 x 100 = 150 down.
    EXPECT_NE(info->body.find("<scan:ActualWidth>300</scan:ActualWidth>"), std::string::npos);
    EXPECT_NE(info->body.find("<scan:ActualHeight>150</scan:ActualHeight>"), std::string::npos);

    auto again = client->Get(job + "/NextDocument");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
    auto status = client->Get("/eSCL/ScannerStatus");
    ASSERT_TRUE(status);
    EXPECT_NE(status->body.find("<pwg:JobState>Completed</pwg:JobState>"), std::string::npos);
    // A completed job is still known to the server, so deleting it gives 200 and not 404.
    auto deleted = client->Delete(job);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 200);
}

TEST_F(Protocol, LevelsAndCompressionAreAppliedAsTheCommandLineDoes) {
    auto scan = [&](const std::string& extra, const std::string& format) {
        std::string settings = ScanSettingsXml("Platen", "Grayscale8", 75, "", format);
        // Put in before the closing tag, which adds elements that ScanSettingsXml has no argument
        // for.
        settings.insert(settings.find("</scan:ScanSettings>"), extra);
        std::string job = Post(settings, 201);
        auto page = client->Get(job + "/NextDocument");
        EXPECT_TRUE(page && page->status == 200);
        return page ? page->body : "";
    };
    // Brightness and contrast as qv70scan applies them, at 75 dpi (resampled).
    EXPECT_TRUE(scan("<scan:Brightness>40</scan:Brightness><scan:Contrast>-30</scan:Contrast>",
                     "image/png") ==
                Png("--mode gray --resolution 75 --brightness 40 --contrast -30"))
        << "the served PNG differs from qv70scan's";
    EXPECT_TRUE(scan("", "image/png") == Png("--mode gray --resolution 75"));
    // A higher CompressionFactor is a lower JPEG quality: fewer bytes. The
    // default one is qv70scan's own quality.
    std::string fine = scan("<scan:CompressionFactor>0</scan:CompressionFactor>", "image/jpeg");
    std::string coarse = scan("<scan:CompressionFactor>90</scan:CompressionFactor>", "image/jpeg");
    // Less than half, not merely less, so a factor that hardly acts fails too.
    EXPECT_LT(coarse.size(), fine.size() / 2);
    EXPECT_TRUE(scan("", "image/jpeg") == Scanned("jpg", "--mode gray --resolution 75"));
}

TEST_F(Protocol, HeadAnswersAsGetAndTheIconIsAPng) {
    for (const char* path :
         {"/eSCL/ScannerCapabilities", "/eSCL/ScannerStatus", "/eSCL/icon.png"}) {
        auto get = client->Get(path);
        auto head = client->Head(path);
        ASSERT_TRUE(get && head) << path;
        EXPECT_EQ(head->status, 200) << path;
        EXPECT_EQ(head->get_header_value("Content-Type"), get->get_header_value("Content-Type"));
        // HEAD sends no body but has to announce the length that GET delivers. The scanner is idle
        // throughout, so the status document does not change between the two requests.
        EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(get->body.size()));
        EXPECT_TRUE(head->body.empty()) << path;
    }
    auto caps = client->Get("/eSCL/ScannerCapabilities");
    std::string base = "http://127.0.0.1:" + std::to_string(server.port);
    EXPECT_NE(caps->body.find("<scan:IconURI>" + base + "/eSCL/icon.png</scan:IconURI>"),
              std::string::npos);
    EXPECT_NE(caps->body.find("<scan:AdminURI>" + base + "/</scan:AdminURI>"), std::string::npos);
    // The maker and model are the scanner's own INQUIRY vendor and product.
    EXPECT_NE(caps->body.find("<pwg:MakeAndModel>KORVA QX77P</pwg:MakeAndModel>"),
              std::string::npos);
    EXPECT_NE(caps->body.find("<scan:Manufacturer>KORVA</scan:Manufacturer>"), std::string::npos);
    // The readers take a path, so the body is put into a file first.
    BodyFile icon(client->Get("/eSCL/icon.png")->body, "icon.png");
    ReadBack image = ReadPngFile(icon.path);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, 128);
    EXPECT_EQ(image.height, 128);
    // The page the AdminURI names is there.
    EXPECT_EQ(client->Get("/")->status, 200);
}

TEST_F(Protocol, FeederJobEndsWith404WhenTheFeederIsEmpty) {
    std::string job = Post(ScanSettingsXml("Feeder", "RGB24", 50), 201);
    // qv70scan runs a virtual scanner in its own process, so making the reference takes no sheet
    // from the server's feeder. The two sheets carry the same image, and one reference serves
    // both.
    std::string reference = Png("--mode color --resolution 50 --source adf");
    for (int page = 0; page < 2; ++page) {
        auto result = client->Get(job + "/NextDocument");
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200) << "page " << page + 1;
        EXPECT_TRUE(result->body == reference) << "page " << page + 1;
    }
    auto end = client->Get(job + "/NextDocument");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 404);
    // Now the feeder is empty: a new feeder job is refused as such.
    Post(ScanSettingsXml("Feeder", "RGB24", 50), 409);
    auto status = client->Get("/eSCL/ScannerStatus");
    ASSERT_TRUE(status);
    EXPECT_NE(status->body.find("ScannerAdfEmpty"), std::string::npos);
    // The refused job adds nothing here; the 2 are the sheets of the first job.
    EXPECT_NE(status->body.find("<pwg:ImagesCompleted>2</pwg:ImagesCompleted>"), std::string::npos);
}

TEST_F(Protocol, JpegAndPdfPagesAreTheCommandLinesFiles) {
    // A region of 3 x 1.5 in at 100 dpi: 300 x 150 pixels, 216 x 108 points.
    struct Case {
        const char* mode;
        const char* format;
        const char* qv70scanArgs; // the same scan, with the file's extension
    };
    // A format and a mode are paired where the format can hold the mode: JPEG with gray and
    // colour, PDF with colour and 1-bit. JPEG with 1-bit is the refusal checked after the loop.
    const Case cases[] = {
        {"Grayscale8", "image/jpeg", "jpg --mode gray"},
        {"RGB24", "image/jpeg", "jpg --mode color"},
        {"RGB24", "application/pdf", "pdf --mode color"},
        {"BlackAndWhite1", "application/pdf", "pdf --mode lineart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " into " + c.format);
        std::string job =
            Post(ScanSettingsXml("Platen", c.mode, 100, Region(300, 600, 900, 450), c.format), 201);
        auto page = client->Get(job + "/NextDocument");
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status, 200) << page->body;
        EXPECT_EQ(page->get_header_value("Content-Type"), c.format);
        // "jpg --mode gray" is cut at its first space into the extension jpg and the arguments "
        // --mode gray", to which the region is then added.
        std::string args = c.qv70scanArgs;
        std::string extension = args.substr(0, args.find(' '));
        EXPECT_TRUE(page->body ==
                    Scanned(extension, args.substr(extension.size()) +
                                           " --resolution 100 -l 1in -t 2in -x 3in -y 1.5in"))
            << "the served file differs from qv70scan's";
        BodyFile file(page->body, "page." + extension);
        if (extension == "jpg") {
            ReadBack image = ReadJpegFile(file.path);
            ASSERT_TRUE(image.ok) << image.error;
            EXPECT_EQ(image.width, 300);
            EXPECT_EQ(image.height, 150);
            // Colour has three channels of 8 bits, gray has one.
            EXPECT_EQ(image.bits, std::string(c.mode) == "RGB24" ? 24 : 8);
            EXPECT_EQ(image.xDpi, 100);
            EXPECT_EQ(image.yDpi, 100);
        } else {
            std::string report;
            EXPECT_TRUE(QpdfClean(file.path, &report)) << report;
            std::vector<PdfPage> pages = PdfPageSizes(file.path);
            ASSERT_EQ(pages.size(), 1u);
            // A point is 1/72 inch: 3 x 72 = 216 and 1.5 x 72 = 108. The tolerance leaves room for
            // decimals rounded in the file.
            EXPECT_NEAR(pages[0].widthPoints, 216, 0.01);
            EXPECT_NEAR(pages[0].heightPoints, 108, 0.01);
            std::vector<PdfImage> images = PdfImages(file.path);
            ASSERT_EQ(images.size(), 1u);
            EXPECT_EQ(images[0].width, 300);
            EXPECT_EQ(images[0].height, 150);
            EXPECT_EQ(images[0].xPpi, 100);
            EXPECT_EQ(images[0].yPpi, 100);
        }
        EXPECT_EQ(client->Get(job + "/NextDocument")->status, 404);
    }
    // JPEG holds no 1-bit images: refused before the job exists.
    auto refused = client->Post("/eSCL/ScanJobs",
                                ScanSettingsXml("Platen", "BlackAndWhite1", 100, "", "image/jpeg"),
                                "text/xml");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);
    EXPECT_NE(refused->body.find("BlackAndWhite1"), std::string::npos) << refused->body;
    // Would get 503 if the refusal had left a job holding the scanner.
    Post(ScanSettingsXml("Platen", "Grayscale8", 50, "", "image/jpeg"), 201);
}

TEST_F(Protocol, FeederJobIntoPdfIsOnePdfPerPage) {
    std::string job = Post(ScanSettingsXml("Feeder", "Grayscale8", 50, "", "application/pdf"), 201);
    // The comparison by bytes holds just as long as the PDF contains nothing that changes from run
    // to run, such as a time of creation.
    std::string reference = Scanned("pdf", "--mode gray --resolution 50 --source adf");
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        auto result = client->Get(job + "/NextDocument");
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/pdf");
        BodyFile file(result->body, "page.pdf");
        // A page count of 1 in each file shows that the second sheet was not appended to the first
        // one's document.
        EXPECT_EQ(PdfPageSizes(file.path).size(), 1u);
        EXPECT_TRUE(result->body == reference);
    }
    auto end = client->Get(job + "/NextDocument");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 404);
}

TEST_F(Protocol, RefusesBadSettingsWithTheirStatus) {
    struct Case {
        const char* what;
        std::string body;
        int status;
    };
    // In this table 400 goes with a body that cannot be read as settings or has a value unknown to
    // the server, 409 with settings that are understood but cannot be met. The bed is 2478 wide,
    // so x = 2478 is the first offset with nothing of the bed left. 2000 + 479 = 2479 passes the
    // edge by one, and as the region is marked MustHonor it is refused and not clipped.
    const Case cases[] = {
        {"not XML", "<scan:ScanSettings><unclosed>", 400},
        {"empty body", "", 400},
        {"another document", "<?xml version=\"1.0\"?><Foo/>", 400},
        {"unknown colour mode", ScanSettingsXml("Platen", "CMYK32", 100), 400},
        {"unknown source", ScanSettingsXml("Tray", "RGB24", 100), 400},
        {"resolution not offered", ScanSettingsXml("Platen", "RGB24", 250), 409},
        {"resolution above the model", ScanSettingsXml("Platen", "RGB24", 1200), 409},
        {"region wholly off the bed",
         ScanSettingsXml("Platen", "RGB24", 100, Region(2478, 0, 10, 10)), 409},
        {"region past the bed that must be met",
         ScanSettingsXml("Platen", "RGB24", 100, MustHonor(Region(2000, 0, 479, 10))), 409},
        {"empty region", ScanSettingsXml("Platen", "RGB24", 100, Region(0, 0, 0, 10)), 409},
        {"negative offset", ScanSettingsXml("Platen", "RGB24", 100, Region(-1, 0, 10, 10)), 400},
        {"format not produced", ScanSettingsXml("Platen", "RGB24", 100, "", "image/tiff"), 409},
        {"sixteen bits", ScanSettingsXml("Platen", "RGB48", 100), 409},
    };
    for (const Case& c : cases) {
        auto result = client->Post("/eSCL/ScanJobs", c.body, "text/xml");
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, c.status) << c.what << ": " << result->body;
        EXPECT_FALSE(result->body.empty()) << c.what << " gives a reason";
    }
    // An oversized body, announced by its length or sent in chunks.
    std::string huge(200 * 1024, ' ');
    auto result = client->Post("/eSCL/ScanJobs", huge, "text/xml");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 413);
    int chunks = 0;
    result = client->Post(
        "/eSCL/ScanJobs",
        [&](size_t, httplib::DataSink& sink) {
            // Up to 20 chunks of 16 KB make 320 KB, with no length announced, so the server has to
            // count what arrives. done() ends the body, and the comma lets the same statement
            // return true to the library.
            if (++chunks > 20) return sink.done(), true;
            return sink.write(huge.data(), 16 * 1024);
        },
        "text/xml");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 413);
    // Settings in the body of a plain form of another site start nothing.
    for (const char* type : {"text/plain", "application/x-www-form-urlencoded"}) {
        // A browser sends these two types to another site without a CORS preflight, so the server
        // has to refuse them by the type itself, though the body is valid.
        result = client->Post("/eSCL/ScanJobs", ScanSettingsXml("Platen", "Grayscale8", 50), type);
        ASSERT_TRUE(result) << type;
        EXPECT_EQ(result->status, 415) << type;
    }
    // None of it left a job behind: a good one goes through.
    Post(ScanSettingsXml("Platen", "Grayscale8", 50), 201);
}

// What a page of another site can send unasked (a no-cors fetch of a Blob
// declares no type; the browser adds Origin and Sec-Fetch-Site) starts no
// job, through eSCL or the page's API, and the scanner stays idle.
TEST_F(Protocol, PagesOfOtherSitesStartNoJob) {
    const std::string settings = ScanSettingsXml("Platen", "Grayscale8", 50);
    const httplib::Headers crossSite = {{"Origin", "https://other.example"},
                                        {"Sec-Fetch-Site", "cross-site"}};
    auto noType = client->Post("/eSCL/ScanJobs", settings, "");
    ASSERT_TRUE(noType);
    EXPECT_EQ(noType->status, 415);
    // The type is the right one here, so the 403 comes from the headers a browser adds and not
    // from the body.
    auto fetched = client->Post("/eSCL/ScanJobs", crossSite, settings, "text/xml");
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->status, 403);
    auto api = client->Post("/api/jobs", crossSite, "{}", "application/json");
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status, 403);
    // Idle is the stronger check: a job started in spite of the refusals would show as Processing.
    auto status = client->Get("/eSCL/ScannerStatus");
    ASSERT_TRUE(status);
    EXPECT_NE(status->body.find("<pwg:State>Idle</pwg:State>"), std::string::npos) << status->body;
}

// Shared on every network without a token, a name rebound to the server's
// address (a page of another site) reaches nothing; its own names and the
// names the operator gives are served.
TEST(HostAllowList, NetworkServerAnswersItsOwnNamesOnly) {
    ServerProcess server;
    ASSERT_TRUE(
        StartServer({"-d", "virtual", "--host-name", "scanner.example"}, &server, false, "0.0.0.0"))
        << ReadFile(server.logPath);
    httplib::Client client("127.0.0.1", server.port);
    struct Case {
        const char* host;
        const char* method;
        const char* path;
        int status;
    };
    // The refused names get 421 on a result that does not exist as well, so the Host is looked at
    // before the path. The port in the header does not decide: scanner.example:8090 is served
    // although the client connects to server.port.
    const Case cases[] = {
        {"evil.example", "GET", "/eSCL/ScannerCapabilities", 421},
        {"evil.example:8090", "POST", "/api/jobs", 421},
        {"evil.example", "GET", "/api/jobs/1/results/1", 421},
        {"127.0.0.1", "GET", "/eSCL/ScannerCapabilities", 200},
        {"scanner.example:8090", "GET", "/api/scanner", 200},
        {"localhost", "GET", "/api/scanner", 200},
    };
    for (const Case& c : cases) {
        // Built by hand, so that the Host header can differ from the address the client connects
        // to; without one the library would fill in its own.
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        request.set_header("Host", c.host);
        if (request.method == "POST") request.body = "{}";
        auto result = client.send(request);
        ASSERT_TRUE(result) << c.host << " " << c.path;
        EXPECT_EQ(result->status, c.status) << c.host << " " << c.path << ": " << result->body;
    }
    EXPECT_EQ(StopServer(&server), 0) << ReadFile(server.logPath);
    std::remove(server.logPath.c_str());
}

// Sends request on a connection of its own; what came back until the
// server closed it (*closed) or 10 s passed.
std::string Exchange(int port, const std::string& request, bool* closed) {
    *closed = false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "";
    }
    timeval wait{10, 0};
    // The limit counts for each recv anew. A server that stays silent but keeps the connection
    // open makes recv fail after 10 s, and *closed stays false.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The server may refuse a long request and close before it is sent to the end. Without
    // MSG_NOSIGNAL the write to the closed connection could end the test program with SIGPIPE.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    ssize_t got;
    // 0 from recv is an orderly close by the server; a negative value is a timeout or a reset and
    // does not count as closed.
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<size_t>(got));
    *closed = got == 0;
    close(fd);
    return answer;
}

// What HTTP/1.1 refuses is answered with its status, and the connection
// then closes (what follows cannot be read as a request).
TEST_F(Protocol, MalformedRequestsGetHttpsStatusAndTheConnectionCloses) {
    const std::string host = "Host: 127.0.0.1\r\n";
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    // Written out as raw text, since an HTTP library would add the missing Host or refuse to send
    // the rest.
    const Case cases[] = {
        {"no Host", "GET /eSCL/ScannerStatus HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"two Hosts", "GET /eSCL/ScannerStatus HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n",
         "HTTP/1.1 400"},
        {"gzip body",
         "POST /eSCL/ScanJobs HTTP/1.1\r\n" + host +
             "Content-Type: text/xml\r\nTransfer-Encoding: gzip\r\n\r\n\x1f\x8b",
         "HTTP/1.1 501"},
        {"100 KB path",
         "GET /eSCL/" + std::string(100 * 1024, 'A') + " HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 414"},
        {"10 KB path", "GET /eSCL/" + std::string(10 * 1024, 'A') + " HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 414"},
        {"bogus Expect",
         "GET /eSCL/ScannerStatus HTTP/1.1\r\n" + host + "Expect: 999-bogus\r\n\r\n",
         "HTTP/1.1 417"},
        {"bad line", "GET / HTTP/1.1 extra\r\n" + host + "\r\n", "HTTP/1.1 400"},
    };
    for (const Case& c : cases) {
        bool closed = false;
        std::string answer = Exchange(server.port, c.request, &closed);
        // rfind with position 0 looks at the very beginning, so this compares the prefix of the
        // status line.
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.what << ": " << answer.substr(0, 40);
        EXPECT_TRUE(closed) << c.what;
    }
    // HTTP/1.0 needs no Host; the server still serves.
    bool closed = false;
    EXPECT_EQ(Exchange(server.port, "GET /eSCL/ScannerStatus HTTP/1.0\r\n\r\n", &closed)
                  .rfind("HTTP/1.1 200", 0),
              0u);
    // HTTP/1.0 closes after the answer unless keep-alive is asked for, so the close is no sign of
    // a refusal in this case.
    EXPECT_TRUE(closed);
}

TEST_F(Protocol, OtherPathsAndMethods) {
    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    // A path the server does not know gets 404, a known one with the wrong method 405. The path
    // with .. is matched as it was sent; if it were resolved first it would lead to ScannerStatus
    // and give 200.
    const Case cases[] = {
        {"GET", "/favicon.ico", 200},
        {"GET", "/robots.txt", 404},
        {"GET", "/etc/passwd", 404},
        {"GET", "/eSCL/../eSCL/ScannerStatus", 404},
        {"GET", "/eSCL/Nothing", 404},
        {"GET", "/eSCL/ScanJobs/no-such-job/NextDocument", 404},
        {"DELETE", "/eSCL/ScanJobs/no-such-job", 404},
        {"POST", "/eSCL/ScannerCapabilities", 405},
        {"GET", "/eSCL/ScanJobs", 405},
    };
    for (const Case& c : cases) {
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        auto result = client->send(request);
        ASSERT_TRUE(result) << c.method << " " << c.path;
        EXPECT_EQ(result->status, c.status) << c.method << " " << c.path;
    }
}

TEST_F(Protocol, OneJobAtATime) {
    std::string first = Post(ScanSettingsXml("Platen", "Grayscale8", 50), 201);
    // A job not yet fetched holds the scanner, and the status says so.
    auto holding = client->Get("/eSCL/ScannerStatus");
    ASSERT_TRUE(holding);
    EXPECT_NE(holding->body.find("<pwg:State>Processing</pwg:State>"), std::string::npos)
        << holding->body;
    auto busy =
        client->Post("/eSCL/ScanJobs", ScanSettingsXml("Platen", "Grayscale8", 50), "text/xml");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    // Tells the client that the refusal is temporary and when to ask again.
    EXPECT_FALSE(busy->get_header_value("Retry-After").empty());
    // Cancelling the first frees the scanner.
    auto deleted = client->Delete(first);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 200);
    auto gone = client->Get(first + "/NextDocument");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
    std::string second = Post(ScanSettingsXml("Platen", "Grayscale8", 50), 201);
    auto page = client->Get(second + "/NextDocument");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    auto status = client->Get("/eSCL/ScannerStatus");
    ASSERT_TRUE(status);
    // Both jobs are over by now, yet the cancelled one is still listed with its own state.
    EXPECT_NE(status->body.find("<pwg:JobState>Canceled</pwg:JobState>"), std::string::npos);
    EXPECT_NE(status->body.find("<pwg:State>Idle</pwg:State>"), std::string::npos) << status->body;
}

// Reads the status line and a little of a NextDocument answer, then closes.
int StartPageAndHangUp(int port, const std::string& job) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    // A small receive buffer keeps the server from sending the page ahead.
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string request = "GET " + job + "/NextDocument HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, request.data(), request.size(), 0);
    char buffer[1024];
    // One read is enough for the status. Most of the page stays unread, and closing a socket with
    // unread data makes the system reset the connection, which the server meets at its next write.
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    close(fd);
    // The buffer has no terminator, but with more than 12 bytes received atoi stops at the space
    // after the three digits, which start at offset 9.
    return got > 12 ? std::atoi(buffer + 9) : -1;
}

TEST_F(Protocol, ClientGoingAwayMidPageEndsTheScan) {
    // A large page: 600 dpi colour of the whole bed.
    std::string job = Post(ScanSettingsXml("Platen", "RGB24", 600), 201);
    EXPECT_EQ(StartPageAndHangUp(server.port, job), 200);
    // The server notices, ends the scan and takes the next job.
    std::string next;
    // 200 tries, 20 ms apart, give the server at least 4 s. The 503 answers in between are
    // expected; an empty next after the loop means the scanner was never freed.
    for (int i = 0; i < 200 && next.empty(); ++i) {
        auto result =
            client->Post("/eSCL/ScanJobs", ScanSettingsXml("Platen", "Grayscale8", 50), "text/xml");
        ASSERT_TRUE(result);
        if (result->status == 201)
            next = JobPathOf(result);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(next.empty()) << ReadFile(server.logPath);
    auto page = client->Get(next + "/NextDocument");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The page after a broken-off scan has to be complete and unmixed with what was left of the
    // large one.
    EXPECT_TRUE(page->body == Png("--mode gray --resolution 50"));
    std::string log = ReadFile(server.logPath);
    EXPECT_NE(log.find("went away"), std::string::npos);
    EXPECT_EQ(log.find("not given back"), std::string::npos) << log;
}

TEST_F(Protocol, HundredJobsInARowKeepMemoryFlat) {
    // Made once for the 100 comparisons: -x 2in -y 2in is the region of 600 x 600 in 1/300 inch,
    // 200 x 200 pixels at 100 dpi.
    std::string reference = Png("--mode gray --resolution 100 -x 2in -y 2in");
    long afterWarmUp = 0;
    for (int i = 0; i < 100; ++i) {
        std::string job =
            Post(ScanSettingsXml("Platen", "Grayscale8", 100, Region(0, 0, 600, 600)), 201);
        ASSERT_FALSE(job.empty()) << "job " << i;
        auto page = client->Get(job + "/NextDocument");
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status, 200) << "job " << i;
        ASSERT_TRUE(page->body == reference) << "job " << i;
        // This 404 and the deletion below close the job before the next turn, which would
        // otherwise risk a 503.
        ASSERT_EQ(client->Get(job + "/NextDocument")->status, 404);
        ASSERT_EQ(client->Delete(job)->status, 200);
        // After the tenth job, when memory that the server takes once and keeps has been taken and
        // no longer counts as growth.
        if (i == 9) afterWarmUp = ResidentKb(server.pid);
    }
    long atEnd = ResidentKb(server.pid);
    // Without a valid first reading the difference below would say nothing.
    ASSERT_GT(afterWarmUp, 0);
    // The server compares the driver's live memory blocks after every page
    // with what it held before the first.
    EXPECT_EQ(ReadFile(server.logPath).find("not given back"), std::string::npos);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back in quarantine, so resident
    // memory grows by design; its leak check at the server's exit (a
    // non-zero exit in TearDown) covers this build instead.
    GTEST_SKIP() << "resident memory is not flat under AddressSanitizer: " << afterWarmUp
                 << " kB after 10 jobs, " << atEnd << " kB after 100";
#endif
    // Flat: what 90 more jobs add stays within noise, far below what they moved.
    EXPECT_LT(atEnd - afterWarmUp, 2048)
        << afterWarmUp << " kB after 10 jobs, " << atEnd << " kB after 100";
}

} // namespace
