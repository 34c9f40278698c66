// Documents of our own through the virtual scanner: text pages rendered in
// DejaVu Sans, scanned into searchable PDFs (the words found by pdftotext in
// order and on their boxes, the image data as without OCR), feeder batches
// with blank and turned sheets, and the missing-language error.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "frontend_fixture.h"
#include "pdf_readback.h"
#include "test_process.h"
#include "text_page.h"

namespace {

const std::vector<std::string> kLetter = {"The quick brown fox jumps over",
                                          "the lazy dog near a river bank",
                                          "while seven wizards quietly box"};
const std::vector<std::string> kNote = {"Seven wizards quietly box", "the lazy dog near a river",
                                        "jumping over the quick fox"};

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

std::vector<std::string> Words(const std::vector<std::string>& lines) {
    std::vector<std::string> words;
    for (const std::string& line : lines)
        for (const std::string& word : Words(line))
            words.push_back(word);
    return words;
}

// The share of expected words found in order in found: the longest common
// subsequence over the expected count.
double WordScore(const std::vector<std::string>& expected, const std::vector<std::string>& found) {
    std::vector<std::vector<int>> lcs(expected.size() + 1, std::vector<int>(found.size() + 1));
    for (size_t i = 1; i <= expected.size(); ++i)
        for (size_t j = 1; j <= found.size(); ++j)
            lcs[i][j] = expected[i - 1] == found[j - 1] ? lcs[i - 1][j - 1] + 1
                                                        : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    return expected.empty() ? 1.0 : double(lcs[expected.size()][found.size()]) / expected.size();
}

std::string PdfText(const std::string& path, int page = 0) {
    std::string pages = page ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    return RunTool("pdftotext -layout" + pages + " '" + path + "' -").output;
}

struct BoxWord {
    std::string text;
    double xMin, yMin, xMax, yMax; // points from the top left
};

std::vector<BoxWord> PdfWordBoxes(const std::string& path) {
    std::vector<BoxWord> words;
    std::string html = RunTool("pdftotext -bbox '" + path + "' -").output;
    for (size_t at = html.find("<word "); at != std::string::npos;
         at = html.find("<word ", at + 1)) {
        BoxWord word;
        int end = 0;
        if (std::sscanf(html.c_str() + at,
                        "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">%n", &word.xMin,
                        &word.yMin, &word.xMax, &word.yMax, &end) != 4 ||
            end == 0)
            continue;
        size_t text = at + static_cast<size_t>(end);
        word.text = html.substr(text, html.find('<', text) - text);
        words.push_back(word);
    }
    return words;
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The images of a PDF as stored (pdfimages -all): the JPEG streams'
// bytes, or the 1-bit images decoded.
std::vector<std::string> PdfImageBytes(const std::string& path, const std::string& prefix) {
    RunTool("pdfimages -all '" + path + "' '" + prefix + "'");
    std::vector<std::string> images;
    for (int i = 0;; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "-%03d", i);
        std::string found;
        for (const char* extension : {".jpg", ".png", ".pbm", ".pgm"}) {
            std::string file = prefix + name + extension;
            if (access(file.c_str(), F_OK) == 0) found = FileBytes(file);
        }
        if (found.empty()) return images;
        images.push_back(found);
    }
}

class SearchablePdfTest : public FrontendTest {
  protected:
    std::string Page(const std::string& name, TextPageSpec spec) {
        std::string path = Path(name + ".png");
        TextPage page = RenderTextPage(spec, path);
        EXPECT_TRUE(page.ok) << page.error;
        pages_[name] = page;
        return path;
    }
    static TextPageSpec Spec(std::vector<std::string> lines, int quarterTurns = 0) {
        TextPageSpec spec;
        spec.widthInches = spec.heightInches = 4.0; // square: the same area turned
        spec.lines = std::move(lines);
        spec.quarterTurns = quarterTurns;
        spec.paper = 238; // a tinted sheet with noise, as paper scans
        spec.noise = 6;
        return spec;
    }
    std::map<std::string, TextPage> pages_;
};

// At 300 dpi every mode's PDF holds the words in reading order (at least
// 95 % of them), each on its rendered word, and the same image data as the
// PDF scanned without --ocr.
TEST_F(SearchablePdfTest, TheWordsLieOnTheirImageInEveryMode) {
    std::string letter = Page("letter", Spec(kLetter));
    const TextPage& rendered = pages_["letter"];
    for (const char* mode : {"gray", "color", "lineart", "halftone"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> scan = {"-d",           "virtual", "--virtual-document",
                                         letter,         "--mode",  mode,
                                         "--resolution", "300",     "-x",
                                         "4in",          "-y",      "4in"};
        std::vector<std::string> ocr = scan;
        ocr.insert(ocr.end(), {"--ocr", "eng", "-o", Path("ocr.pdf")});
        RunResult run = Run(ocr);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> plain = scan;
        plain.insert(plain.end(), {"-o", Path("plain.pdf")});
        ASSERT_EQ(Run(plain).status, 0);

        std::string report;
        EXPECT_TRUE(QpdfClean(Path("ocr.pdf"), &report)) << report;
        EXPECT_EQ(RunTool("pdffonts '" + Path("ocr.pdf") + "'").status, 0);
        std::vector<std::string> images = PdfImageBytes(Path("ocr.pdf"), Path("ocr"));
        ASSERT_EQ(images.size(), 1u);
        EXPECT_TRUE(images == PdfImageBytes(Path("plain.pdf"), Path("plain")));
        EXPECT_TRUE(Words(PdfText(Path("plain.pdf"))).empty());

        // Halftone dots are no text to read: there the layer need only be valid.
        if (std::string(mode) == "halftone") continue;
        EXPECT_GE(WordScore(Words(kLetter), Words(PdfText(Path("ocr.pdf")))), 0.95)
            << PdfText(Path("ocr.pdf"));
        // Each rendered word's box, in points, against the text box of the
        // same word: the same left and right edges within 2 points, and the
        // ink's middle inside the text's height.
        std::vector<BoxWord> boxes = PdfWordBoxes(Path("ocr.pdf"));
        size_t next = 0, matched = 0;
        for (const TextPageWord& word : rendered.words) {
            auto found = std::find_if(boxes.begin() + next, boxes.end(),
                                      [&](const BoxWord& b) { return b.text == word.text; });
            if (found == boxes.end()) continue;
            next = found - boxes.begin() + 1;
            ++matched;
            SCOPED_TRACE(word.text);
            double scale = 72.0 / 300;
            EXPECT_NEAR(found->xMin, word.left * scale, 2.0);
            EXPECT_NEAR(found->xMax, word.right * scale, 2.0);
            double middle = (word.top + word.bottom) / 2.0 * scale;
            EXPECT_GT(middle, found->yMin);
            EXPECT_LT(middle, found->yMax);
        }
        EXPECT_GE(matched * 100, rendered.words.size() * 95);
    }
}

// The batch of five: a letter, a blank sheet, a note upside down, a sheet
// with one line and the letter turned a quarter. Four pages come out, each
// upright with its words, and standard error names the page left out.
TEST_F(SearchablePdfTest, AFeederBatchLeavesOutItsBlankSheetAndStandsEveryPageUpright) {
    std::vector<std::string> run = {"-d", "virtual", "--virtual-pages", "5"};
    for (std::string document :
         {Page("letter", Spec(kLetter)), Page("blank", Spec({})), Page("note", Spec(kNote, 2)),
          Page("line", Spec({"only one line here"})), Page("turned", Spec(kLetter, 1))})
        run.insert(run.end(), {"--virtual-document", document});
    run.insert(run.end(), {"--resolution", "300", "-x", "4in", "-y", "4in", "--ocr", "eng",
                           "--skip-blank", "--auto-rotate", "--batch", "-o", Path("batch.pdf")});
    RunResult result = Run(run);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("page 2 is blank"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("1 blank page left out, 4 kept"), std::string::npos) << result.err;
    std::string report;
    EXPECT_TRUE(QpdfClean(Path("batch.pdf"), &report)) << report;
    ASSERT_EQ(PdfPageSizes(Path("batch.pdf")).size(), 4u);
    std::vector<std::vector<std::string>> expected = {
        kLetter, kNote, {"only one line here"}, kLetter};
    for (int page = 1; page <= 4; ++page) {
        SCOPED_TRACE(page);
        EXPECT_GE(WordScore(Words(expected[page - 1]), Words(PdfText(Path("batch.pdf"), page))),
                  0.95);
        // Upright: the ink lies in the top left quarter, where it was set.
        ReadBack image = RenderPdfPage(Path("batch.pdf"), page, 50, true, Path("render"));
        ASSERT_TRUE(image.ok) << image.error;
        double inkX = 0, inkY = 0, ink = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                double dark = 255 - image.Row(y)[x];
                if (dark < 100) continue;
                inkX += dark * x;
                inkY += dark * y;
                ink += dark;
            }
        }
        ASSERT_GT(ink, 0);
        EXPECT_LT(inkX / ink, image.width / 2.0);
        EXPECT_LT(inkY / ink, image.height / 2.0);
    }
}

// One file per page numbers the pages kept without gaps (the last
// document goes to every page after it); a batch of blank sheets writes no
// file and fails with the count.
TEST_F(SearchablePdfTest, BlankSheetsLeaveNoGapAndAnAllBlankBatchNoFile) {
    std::string letter = Page("letter", Spec(kLetter));
    std::string blank = Page("blank", Spec({}));
    RunResult run =
        Run({"-d", "virtual", "--virtual-pages", "4", "--virtual-document", blank,
             "--virtual-document", letter, "--virtual-document", blank, "--resolution", "100", "-x",
             "4in", "-y", "4in", "--skip-blank", "--batch=" + Path("page%d.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("3 blank pages left out, 1 kept"), std::string::npos) << run.err;
    EXPECT_EQ(Files(), (std::vector<std::string>{"blank.png", "letter.png", "page1.png"}));
    for (const std::string& output :
         {std::string("--batch=") + Path("none%d.png"), std::string("-o") + Path("none.pdf")}) {
        std::vector<std::string> args = {"-d",
                                         "virtual",
                                         "--virtual-pages",
                                         "3",
                                         "--virtual-document",
                                         blank,
                                         "--resolution",
                                         "100",
                                         "-x",
                                         "4in",
                                         "-y",
                                         "4in",
                                         "--skip-blank",
                                         "--batch"};
        if (output.rfind("-o", 0) == 0)
            args.insert(args.end(), {"-o", output.substr(2)});
        else
            args.back() = output;
        RunResult none = Run(args);
        EXPECT_EQ(none.status, 1);
        EXPECT_NE(none.err.find("3 blank pages left out, 0 kept"), std::string::npos) << none.err;
        EXPECT_NE(none.err.find("every page was blank: no file written"), std::string::npos);
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"blank.png", "letter.png", "page1.png"}));
}

// A language without its data, or the orientation data missing, is said
// with the package to install before the scanner is asked for anything.
TEST_F(SearchablePdfTest, AMissingLanguageNamesItsPackageBeforeTheScan) {
    RunResult run = Run({"-d", "virtual", "--ocr", "eng+chi_sim", "-o", Path("scan.pdf")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("install the package tesseract-ocr-chi-sim"), std::string::npos)
        << run.err;
    std::string empty = MakeTestDir("tessdata");
    SetTestEnv("TESSDATA_PREFIX", empty.c_str());
    RunResult osd = Run({"-d", "virtual", "--auto-rotate", "-o", Path("scan.png")});
    SetTestEnv("TESSDATA_PREFIX", nullptr);
    EXPECT_EQ(osd.status, 1);
    EXPECT_NE(osd.err.find("install the package tesseract-ocr-osd"), std::string::npos) << osd.err;
    EXPECT_TRUE(Files().empty());
    RunResult png = Run({"-d", "virtual", "--ocr", "eng", "-o", Path("scan.png")});
    EXPECT_EQ(png.status, 2);
    EXPECT_NE(png.err.find("--ocr puts its text into a PDF"), std::string::npos);
}

} // namespace
