// The PDF writer's text layer through a stand-in for recognition: words
// placed invisibly on their boxes, taken one page late, a page given up in
// the middle of the file, and the image data the same as without the layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>

#include "image_writer.h"
#include "page_text_layer.h"
#include "pdf_readback.h"

namespace {

// Hands back fixed words per page, and notes the calls.
class FixedTextLayer : public PageTextLayer {
  public:
    explicit FixedTextLayer(std::vector<std::vector<PageWord>> pages) : words_(pages) {}
    void PageStarted(const ImageDescription&) override { rows_ = 0; }
    void PageRow(const uint8_t*) override { ++rows_; }
    void PageEnded() override {
        ended_.push_back(words_.at(next_++));
        rowsSeen.push_back(rows_);
    }
    void PageDropped() override { ++next_; }
    bool TakeWords(std::vector<PageWord>* words, std::string* error) override {
        if (fail || ended_.empty()) {
            *error = "recognition failed";
            return false;
        }
        *words = ended_.front();
        ended_.pop_front();
        return true;
    }
    std::vector<int> rowsSeen;
    bool fail = false;

  private:
    std::vector<std::vector<PageWord>> words_;
    std::deque<std::vector<PageWord>> ended_;
    size_t next_ = 0;
    int rows_ = 0;
};

class PdfTextLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/qv70-pdftext-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Pages of 300 x 150 pixels at 100 dpi (3 x 1.5 in); page 2 is given
    // up half way when dropSecond.
    bool Write(const std::string& path, int bits, PageTextLayer* layer, bool dropSecond,
               std::string* error) {
        FILE* file = std::fopen(path.c_str(), "w+b");
        if (!file) return false;
        WriterSettings settings;
        settings.textLayer = layer;
        std::unique_ptr<ImageWriter> writer =
            CreateImageWriter(kFormatPdf, FdSink(fileno(file)), settings, error);
        ImageDescription image{300, 150, bits, 100, 100, false};
        std::vector<uint8_t> row(static_cast<size_t>(ImageRowBytes(image)), bits == 1 ? 0 : 200);
        bool ok = writer != nullptr;
        for (int page = 1; ok && page <= 3; ++page) {
            ok = writer->BeginPage(image, error);
            int rows = dropSecond && page == 2 ? 70 : 150;
            for (int y = 0; ok && y < rows; ++y)
                ok = writer->WriteRows(row.data(), 1, 0, error);
            ok = ok && (rows == 150 ? writer->EndPage(error) : writer->AbandonPage(error));
        }
        ok = ok && writer->Finish(error);
        std::fclose(file);
        return ok;
    }

    std::string dir_;
};

std::vector<std::vector<PageWord>> ThreePages() {
    return {{{"first", 10, 20, 110, 50}, {"page", 130, 20, 200, 50}},
            {{"dropped", 10, 20, 110, 50}},
            {{"third", 10, 80, 90, 110},
             {"(paren)", 100, 80, 200, 110},
             {"caf\xC3\xA9", 210, 80, 280, 110}}};
}

// Each word's text box spans its box: 100 pixels at 100 dpi are 72 points.
TEST_F(PdfTextLayerTest, WordsLieOnTheirBoxesAndAGivenUpPageTakesNone) {
    for (int bits : {1, 8, 24}) {
        SCOPED_TRACE(bits);
        FixedTextLayer layer(ThreePages());
        std::string error;
        ASSERT_TRUE(Write(Path("text.pdf"), bits, &layer, true, &error)) << error;
        std::string report;
        EXPECT_TRUE(QpdfClean(Path("text.pdf"), &report)) << report;
        ASSERT_EQ(PdfPageSizes(Path("text.pdf")).size(), 2u);
        EXPECT_EQ(layer.rowsSeen, (std::vector<int>{150, 150}));
        std::string text = RunTool("pdftotext -layout '" + Path("text.pdf") + "' -").output;
        EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
        size_t first = text.find("first page"), third = text.find("third (paren) caf\xC3\xA9");
        EXPECT_NE(first, std::string::npos) << text;
        EXPECT_NE(third, std::string::npos) << text;
        EXPECT_LT(first, third);
        std::string boxes =
            RunTool("pdftotext -bbox -f 2 -l 2 '" + Path("text.pdf") + "' -").output;
        double xMin, yMin, xMax, yMax;
        size_t at = boxes.find("<word ");
        ASSERT_NE(at, std::string::npos) << boxes;
        ASSERT_EQ(std::sscanf(boxes.c_str() + at,
                              "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &xMin,
                              &yMin, &xMax, &yMax),
                  4);
        EXPECT_NEAR(xMin, 7.2, 0.5);
        EXPECT_NEAR(xMax, 64.8, 0.5);
        EXPECT_NEAR(yMin, 57.6, 1.0);
        EXPECT_NEAR(yMax, 79.2, 1.0);
    }
}

// The images are the same bytes with and without the layer.
TEST_F(PdfTextLayerTest, TheImagesAreTheSameWithoutTheLayer) {
    for (int bits : {1, 8, 24}) {
        SCOPED_TRACE(bits);
        FixedTextLayer layer(ThreePages());
        std::string error;
        ASSERT_TRUE(Write(Path("text.pdf"), bits, &layer, false, &error)) << error;
        ASSERT_TRUE(Write(Path("plain.pdf"), bits, nullptr, false, &error)) << error;
        std::string with =
            RunTool("cd '" + dir_ + "' && pdfimages -all text.pdf t && cat t-*").output;
        std::string without =
            RunTool("cd '" + dir_ + "' && pdfimages -all plain.pdf p && cat p-*").output;
        EXPECT_FALSE(with.empty());
        EXPECT_TRUE(with == without);
        RunTool("rm -f '" + dir_ + "'/t-* '" + dir_ + "'/p-*");
    }
}

// A failed recognition is reported, and the page it failed for is still
// written (without words), so that the file completes with every page.
TEST_F(PdfTextLayerTest, AFailedRecognitionIsReportedAndTheFileStaysWhole) {
    FixedTextLayer layer(ThreePages());
    layer.fail = true;
    std::string error;
    FILE* file = std::fopen(Path("text.pdf").c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    WriterSettings settings;
    settings.textLayer = &layer;
    std::unique_ptr<ImageWriter> writer =
        CreateImageWriter(kFormatPdf, FdSink(fileno(file)), settings, &error);
    ImageDescription image{100, 50, 8, 100, 100, false};
    std::vector<uint8_t> row(100, 128);
    ASSERT_TRUE(writer->BeginPage(image, &error));
    ASSERT_TRUE(writer->WriteRows(row.data(), 50, 0, &error));
    ASSERT_TRUE(writer->EndPage(&error)) << error; // its words are asked for later
    ASSERT_TRUE(writer->BeginPage(image, &error));
    ASSERT_TRUE(writer->WriteRows(row.data(), 50, 0, &error));
    EXPECT_FALSE(writer->EndPage(&error));
    EXPECT_EQ(error, "recognition failed");
    // The caller keeps the pages before the failure, as after any failure.
    EXPECT_TRUE(writer->Finish(&error)) << error;
    std::fclose(file);
    std::string report;
    EXPECT_TRUE(QpdfClean(Path("text.pdf"), &report)) << report;
    EXPECT_EQ(PdfPageSizes(Path("text.pdf")).size(), 1u);
}

} // namespace
