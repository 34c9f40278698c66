// Scans into JPEG and PDF files and feeder batches into one PDF or TIFF
// file, read back with the real readers; a batch that fails on a later
// page keeps the pages before it.
#include <csignal>

#include "frontend_fixture.h"
#include "in_process.h"
#include "pdf_readback.h"

namespace {

// The mean and the largest difference between two 8-bit images.
void Compare(const ReadBack& a, const ReadBack& b, double* mean, int* worst) {
    *worst = 0;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        int d = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        *worst = std::max(*worst, d);
        sum += d;
    }
    *mean = a.pixels.empty() ? 0 : sum / a.pixels.size();
}

TEST_F(FrontendTest, AJpegScanCarriesItsResolutionAndLevels) {
    for (const char* mode : {"gray", "color"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> area = {"-d",  "virtual", "--mode", mode, "--resolution",
                                         "150", "-x",      "2in",    "-y", "1.5in"};
        std::vector<std::string> jpeg = area;
        jpeg.insert(jpeg.end(), {"--jpeg-quality", "95", "-o", Path("scan.jpg")});
        RunResult run = Run(jpeg);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> pnm = area;
        pnm.insert(pnm.end(), {"-o", Path("scan.pnm")});
        ASSERT_EQ(Run(pnm).status, 0);
        ReadBack image = ReadJpegFile(Path("scan.jpg"));
        ReadBack exact = ReadPnmFile(Path("scan.pnm"));
        ASSERT_TRUE(image.ok) << image.error;
        EXPECT_EQ(image.width, 300);
        EXPECT_EQ(image.height, 225);
        EXPECT_EQ(image.bits, std::string(mode) == "gray" ? 8 : 24);
        EXPECT_EQ(image.xDpi, 150);
        EXPECT_EQ(image.yDpi, 150);
        double mean;
        int worst;
        Compare(image, exact, &mean, &worst);
        EXPECT_LT(mean, 2.0);
    }
    // Lineart has no JPEG form: said before anything is scanned.
    RunResult lineart = Run({"-d", "virtual", "--mode", "lineart", "-o", Path("line.jpg")});
    EXPECT_EQ(lineart.status, 2);
    EXPECT_NE(lineart.err.find("JPEG holds gray and colour images only"), std::string::npos);
    EXPECT_NE(access(Path("line.jpg").c_str(), F_OK), 0);
}

// Three feeder pages into one PDF: three pages of the scan's size at its
// resolution, each a DCT image that renders as the PNM scan of that page.
TEST_F(FrontendTest, AFeederBatchGoesIntoOnePdf) {
    std::vector<std::string> scan = {"-d",
                                     "virtual",
                                     "--virtual-pages",
                                     "3",
                                     "--mode",
                                     "color",
                                     "--resolution",
                                     "100",
                                     "-x",
                                     "2in",
                                     "-y",
                                     "1in",
                                     "--jpeg-quality",
                                     "95"};
    std::vector<std::string> pdf = scan;
    pdf.insert(pdf.end(), {"--batch", "-o", Path("scans.pdf")});
    RunResult run = Run(pdf);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> pnm = scan;
    pnm.insert(pnm.end(), {"--batch=" + Path("page%d.ppm")});
    ASSERT_EQ(Run(pnm).status, 0);

    std::string report;
    EXPECT_TRUE(QpdfClean(Path("scans.pdf"), &report)) << report;
    std::vector<PdfPage> pages = PdfPageSizes(Path("scans.pdf"));
    ASSERT_EQ(pages.size(), 3u);
    std::vector<PdfImage> images = PdfImages(Path("scans.pdf"));
    ASSERT_EQ(images.size(), 3u);
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        EXPECT_NEAR(pages[page - 1].widthPoints, 144.0, 0.01); // 2 in
        EXPECT_NEAR(pages[page - 1].heightPoints, 72.0, 0.01);
        EXPECT_EQ(images[page - 1].encoding, "jpeg");
        EXPECT_EQ(images[page - 1].xPpi, 100);
        ReadBack rendered = RenderPdfPage(Path("scans.pdf"), page, 100, false, Path("render"));
        ReadBack exact = ReadPnmFile(Path("page" + std::to_string(page) + ".ppm"));
        ASSERT_TRUE(rendered.ok) << rendered.error;
        ASSERT_EQ(rendered.width, exact.width);
        ASSERT_EQ(rendered.height, exact.height);
        double mean;
        int worst;
        Compare(rendered, exact, &mean, &worst);
        EXPECT_LT(mean, 3.0); // within a few levels
    }
}

TEST_F(FrontendTest, AFeederBatchGoesIntoOneTiffAndLineartIntoPdfAsOneBit) {
    RunResult run =
        Run({"-d", "virtual", "--virtual-pages", "3", "--x-resolution", "150", "--y-resolution",
             "75", "-x", "1in", "-y", "1in", "--batch", "-o", Path("scans.tiff")});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(TiffDirectoryCount(Path("scans.tiff")), 3);
    for (int page = 0; page < 3; ++page) {
        ReadBack image = ReadTiffFile(Path("scans.tiff"), page);
        ASSERT_TRUE(image.ok) << image.error;
        EXPECT_EQ(image.width, 150);
        EXPECT_EQ(image.height, 75);
        EXPECT_NEAR(image.xDpi, 150, 0.01);
        EXPECT_NEAR(image.yDpi, 75, 0.01);
    }
    run = Run({"-d", "virtual", "--mode", "lineart", "--resolution", "200", "-x", "1in", "-y",
               "1in", "-o", Path("line.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<PdfImage> images = PdfImages(Path("line.pdf"));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].bpc, 1);
    EXPECT_EQ(images[0].color, "gray");
}

int gChunks = 0;

void InterruptThirdPage() {
    // One chunk per page at this size: the third is page 3's.
    if (++gChunks == 3) std::raise(SIGINT);
}

void BatchInterruptedOnPageThree(const std::string& path) {
    FrontendHooks hooks;
    hooks.afterChunk = InterruptThirdPage;
    int status = RunFrontendWith({"-d", "virtual", "--virtual-pages", "5", "--resolution", "50",
                                  "-x", "1in", "-y", "1in", "--batch", "-o", path},
                                 hooks);
    CHILD_CHECK(status == 128 + SIGINT);
    CHILD_CHECK(gChunks == 3);
    std::string report;
    CHILD_CHECK(QpdfClean(path, &report));
    CHILD_CHECK(PdfPageSizes(path).size() == 2);
    std::exit(0);
}

// Interrupted (or failed) on page 3: the two complete pages stay in a valid
// file, standard error says so, and the exit status is the failure's.
TEST_F(FrontendTest, ABatchInterruptedOnPageThreeKeepsTheTwoCompletePages) {
    EXPECT_EXIT(BatchInterruptedOnPageThree(Path("kept.pdf")), ::testing::ExitedWithCode(0),
                "scan interrupted\nqv70scan: kept the complete pages 1 to 2 in .*kept.pdf");
    EXPECT_EQ(Files(), std::vector<std::string>{"kept.pdf"});
}

TEST_F(FrontendTest, ABatchIntoOneFileNeedsAFormatOfManyPages) {
    RunResult run = Run({"-d", "virtual", "--virtual-pages", "2", "--batch", "-o", Path("a.png")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("a batch into one file needs -o FILE in pdf or tiff"), std::string::npos)
        << run.err;
    EXPECT_TRUE(Files().empty());
}

} // namespace
