// Documents through qv70d: text pages rendered in DejaVu Sans on the
// virtual scanner, scanned by the page's API into a searchable PDF and into
// feeder batches that leave out their blank sheets, and by eSCL with --ocr.
#include <gtest/gtest.h>

#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "escl_client.h"
#include "pdf_readback.h"
#include "server_process.h"
#include "text_page.h"

namespace {

using nlohmann::json;

const std::vector<std::string> kLetter = {"The quick brown fox jumps over",
                                          "the lazy dog near a river bank",
                                          "while seven wizards quietly box"};

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// The share of the letter's words that the text holds in order (the longest
// common subsequence over the letter's count).
double LetterScore(const std::string& text) {
    std::vector<std::string> expected;
    for (const std::string& line : kLetter)
        for (const std::string& word : Words(line))
            expected.push_back(word);
    std::vector<std::string> found = Words(text);
    std::vector<std::vector<int>> lcs(expected.size() + 1, std::vector<int>(found.size() + 1));
    for (size_t i = 1; i <= expected.size(); ++i)
        for (size_t j = 1; j <= found.size(); ++j)
            lcs[i][j] = expected[i - 1] == found[j - 1] ? lcs[i - 1][j - 1] + 1
                                                        : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    return double(lcs[expected.size()][found.size()]) / double(expected.size());
}

std::string PdfText(const std::string& path, int page = 0) {
    std::string pages = page ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    return RunTool("pdftotext" + pages + " '" + path + "' -").output;
}

class DocumentJobs : public ::testing::Test {
  protected:
    void SetUp() override { folder_ = TempFolder(); }
    void TearDown() override {
        Stop();
        std::system(("rm -rf " + folder_).c_str());
    }
    // A 4 x 4 inch page, tinted and noisy as paper scans; no lines is a blank sheet.
    std::string Page(const std::string& name, std::vector<std::string> lines) {
        TextPageSpec spec;
        spec.widthInches = spec.heightInches = 4.0;
        spec.lines = std::move(lines);
        spec.paper = 238;
        spec.noise = 6;
        std::string path = folder_ + "/" + name + ".png";
        TextPage page = RenderTextPage(spec, path);
        EXPECT_TRUE(page.ok) << page.error;
        return path;
    }
    void Start(const std::vector<std::string>& args) {
        ASSERT_TRUE(StartServer(args, &server_)) << ReadFile(server_.logPath);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.port);
        client_->set_read_timeout(120, 0);
    }
    void Stop() {
        if (server_.pid > 0) {
            EXPECT_EQ(StopServer(&server_), 0) << ReadFile(server_.logPath);
        }
        if (!server_.logPath.empty()) {
            EXPECT_EQ(ReadFile(server_.logPath).find("runtime error"), std::string::npos);
            std::remove(server_.logPath.c_str());
        }
        server_ = ServerProcess{};
    }
    json PostJob(const std::string& body) {
        auto result = client_->Post("/api/jobs", body, "application/json");
        if (!result) return json{{"http", 0}};
        json reply = json::parse(result->body, nullptr, false);
        if (!reply.is_object()) reply = json::object();
        reply["http"] = result->status;
        return reply;
    }
    // Runs the job to its end; its last status.
    json Follow(const json& job) {
        EXPECT_EQ(job["http"], 201) << job.dump();
        if (job["http"] != 201) return json::object();
        auto result = client_->Get("/api/jobs/" + job["id"].get<std::string>() + "/events");
        EXPECT_TRUE(result);
        if (!result) return json::object();
        size_t at = result->body.rfind("data: ");
        return at == std::string::npos ? json::object()
                                       : json::parse(result->body.substr(at + 6), nullptr, false);
    }
    // A result's bytes in a file of the test's folder.
    std::string Fetch(const json& result, const std::string& name) {
        auto file = client_->Get(result["url"].get<std::string>());
        EXPECT_TRUE(file && file->status == 200);
        std::string path = folder_ + "/" + name;
        std::ofstream(path, std::ios::binary) << (file ? file->body : "");
        return path;
    }

    std::string folder_;
    ServerProcess server_;
    std::unique_ptr<httplib::Client> client_;
};

constexpr const char* kSquare = R"("area":{"left":0,"top":0,"width":4000,"height":4000})";

// The page offers the installed languages and writes the words into a PDF
// that pdftotext reads; OCR into another format is refused.
TEST_F(DocumentJobs, ThePageMakesASearchablePdf) {
    Start({"-d", "virtual", "--virtual-document", Page("letter", kLetter)});
    json scanner = json::parse(client_->Get("/api/scanner")->body);
    ASSERT_TRUE(scanner["ocrLanguages"].is_array()) << scanner.dump();
    EXPECT_NE(std::find(scanner["ocrLanguages"].begin(), scanner["ocrLanguages"].end(), "eng"),
              scanner["ocrLanguages"].end())
        << scanner.dump();
    EXPECT_EQ(std::find(scanner["ocrLanguages"].begin(), scanner["ocrLanguages"].end(), "osd"),
              scanner["ocrLanguages"].end());

    json png = PostJob(R"({"format":"png","ocr":"eng"})");
    EXPECT_EQ(png["http"], 400);
    EXPECT_NE(png["message"].get<std::string>().find("PDF"), std::string::npos) << png.dump();
    json missing = PostJob(R"({"format":"pdf","ocr":"zzz"})");
    EXPECT_EQ(missing["http"], 400);
    EXPECT_NE(missing["message"].get<std::string>().find("tesseract-ocr-zzz"), std::string::npos);

    json end = Follow(
        PostJob(std::string(R"({"resolution":300,"format":"pdf","ocr":"eng",)") + kSquare + "}"));
    ASSERT_EQ(end["state"], "done") << end.dump();
    std::string pdf = Fetch(end["results"][0], "ocr.pdf");
    std::string report;
    EXPECT_TRUE(QpdfClean(pdf, &report)) << report;
    EXPECT_GE(LetterScore(PdfText(pdf)), 0.95) << PdfText(pdf);
}

// A feeder batch of letter, blank, letter leaves the blank sheet out: one
// PDF of two pages, or two PNG files; a batch of blank sheets only fails
// and says so, with no file.
TEST_F(DocumentJobs, AFeederBatchLeavesOutItsBlankSheets) {
    std::string letter = Page("letter", kLetter), blank = Page("blank", {});
    for (const char* format : {"pdf", "png"}) {
        SCOPED_TRACE(format);
        Start({"-d", "virtual", "--virtual-pages", "3", "--virtual-document", letter,
               "--virtual-document", blank, "--virtual-document", letter});
        json end = Follow(PostJob(std::string(R"({"source":"adf","resolution":150,"format":")") +
                                  format + R"(","skipBlank":true,)" + kSquare + "}"));
        ASSERT_EQ(end["state"], "done") << end.dump();
        EXPECT_EQ(end["blankPages"], 1);
        EXPECT_EQ(end["page"], 2);
        if (std::string(format) == "pdf") {
            ASSERT_EQ(end["results"].size(), 1u) << end.dump();
            EXPECT_EQ(end["results"][0]["pages"], 2);
            std::string pdf = Fetch(end["results"][0], "batch.pdf");
            EXPECT_EQ(PdfPageSizes(pdf).size(), 2u);
            std::string report;
            EXPECT_TRUE(QpdfClean(pdf, &report)) << report;
        } else {
            ASSERT_EQ(end["results"].size(), 2u) << end.dump();
            for (const json& result : end["results"])
                EXPECT_EQ(ReadFile(Fetch(result, "page.png")).compare(0, 4, "\x89PNG"), 0);
        }
        std::string log = ReadFile(server_.logPath);
        EXPECT_NE(log.find("sheet 2 is blank"), std::string::npos) << log;
        EXPECT_NE(log.find("1 blank page left out, 2 kept"), std::string::npos) << log;
        Stop();
    }

    Start({"-d", "virtual", "--virtual-pages", "2", "--virtual-document", blank});
    json end = Follow(PostJob(std::string(R"({"source":"adf","resolution":150,"format":"pdf",)") +
                              R"("skipBlank":true,)" + kSquare + "}"));
    EXPECT_EQ(end["state"], "failed") << end.dump();
    EXPECT_EQ(end["error"]["code"], "all-blank");
    EXPECT_EQ(end["blankPages"], 2);
    EXPECT_TRUE(end["results"].empty());
}

// With --ocr the PDF that an eSCL client takes holds the words; a language
// that is not installed keeps the server from starting, naming its package.
TEST_F(DocumentJobs, EsclPdfPagesGetTheTextLayerOfTheServerOption) {
    std::string letter = Page("letter", kLetter);
    std::string log = folder_ + "/refused.log";
    EXPECT_EQ(RunProgram({QV70D_PATH, "-d", "virtual", "--no-dns-sd", "--listen", "127.0.0.1:0",
                          "--ocr", "eng+zzz"},
                         log, 30),
              1);
    EXPECT_NE(ReadFile(log).find("tesseract-ocr-zzz"), std::string::npos) << ReadFile(log);

    Start({"-d", "virtual", "--virtual-document", letter, "--ocr", "eng"});
    auto created = client_->Post(
        "/eSCL/ScanJobs",
        ScanSettingsXml("Platen", "Grayscale8", 300, Region(0, 0, 1200, 1200), "application/pdf"),
        "text/xml");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
    auto page = client_->Get(JobPathOf(created) + "/NextDocument");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    std::string pdf = folder_ + "/escl.pdf";
    std::ofstream(pdf, std::ios::binary) << page->body;
    std::string report;
    EXPECT_TRUE(QpdfClean(pdf, &report)) << report;
    EXPECT_GE(LetterScore(PdfText(pdf)), 0.95) << PdfText(pdf);
}

} // namespace
