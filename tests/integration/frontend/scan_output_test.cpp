// Scans through the built qv70scan against the virtual scanner, read back
// with libpng and libtiff: the worked image sizes, the recorded resolution,
// a document reproduced, a feeder batch, a page that ends early, a colour
// area on the bed's far edge.
#include "frontend_fixture.h"
#include "image_writer.h"
#include "output_file.h"
#include "pdf_readback.h"
#include "write_image.h"

namespace {

struct WorkedExample {
    const char* name;
    std::vector<std::string> args;
    const char* file;
    int width, height, bits, dpi;
};

TEST_F(FrontendTest, WorkedExamplesHaveTheSizesOfTheGeometry) {
    const WorkedExample examples[] = {
        {"colour 300 dpi 8.5 x 11 in",
         {"--virtual-model", "mk4810-plus", "--mode", "color", "--resolution", "300", "-x", "8.5in",
          "-y", "11in"},
         "colour300.png",
         2550,
         3300,
         24,
         300},
        {"colour 600 dpi whole bed",
         {"--virtual-model", "mk4810-plus", "--mode", "Color", "--resolution", "600"},
         "colour600.tiff",
         5100,
         8392,
         24,
         600},
        {"gray 75 dpi 4 x 5 in",
         {"--resolution", "75", "-x", "4in", "-y", "5in"},
         "gray75.png",
         300,
         375,
         8,
         75},
        {"lineart 300 dpi 8.5 x 11 in",
         {"--virtual-model", "mk4810-plus", "--mode", "LINEART", "--resolution", "300", "-x",
          "215.9", "-y", "279.4"},
         "lineart300.tif",
         2550,
         3300,
         1,
         300},
    };
    for (const WorkedExample& e : examples) {
        SCOPED_TRACE(e.name);
        std::vector<std::string> args = {"-d", "virtual", "-o", Path(e.file)};
        args.insert(args.end(), e.args.begin(), e.args.end());
        RunResult run = Run(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        ReadBack image = ReadImageFile(Path(e.file));
        ASSERT_TRUE(image.ok) << image.error;
        EXPECT_EQ(image.width, e.width);
        EXPECT_EQ(image.height, e.height);
        EXPECT_EQ(image.bits, e.bits);
        EXPECT_NEAR(image.xDpi, e.dpi, 0.02);
        EXPECT_NEAR(image.yDpi, e.dpi, 0.02);
    }
}

TEST_F(FrontendTest, EachAxisKeepsItsOwnResolutionInTheFile) {
    for (const char* name : {"a.png", "a.tiff", "a.pgm"}) {
        RunResult run = Run({"-d", "virtual", "--x-resolution", "300", "--y-resolution", "150",
                             "-x", "1in", "-y", "0.5in", "-o", Path(name)});
        ASSERT_EQ(run.status, 0) << run.err;
        ReadBack image = ReadImageFile(Path(name));
        ASSERT_TRUE(image.ok) << image.error;
        EXPECT_EQ(image.width, 300) << name;
        EXPECT_EQ(image.height, 75) << name;
        if (std::string(name) != "a.pgm") {
            EXPECT_NEAR(image.xDpi, 300, 0.02) << name;
            EXPECT_NEAR(image.yDpi, 150, 0.02) << name;
        }
    }
}

// A document with a different value in every pixel, written as a 100 dpi
// PNG through the front end's own writer.
std::vector<uint8_t> MakeDocument(const std::string& path, int width, int height, int bits) {
    ImageDescription image{width, height, bits, 100, 100, false};
    int rowBytes = ImageRowBytes(image);
    std::vector<uint8_t> pixels(static_cast<size_t>(rowBytes) * height);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < rowBytes; ++i)
            pixels[static_cast<size_t>(y) * rowBytes + i] =
                static_cast<uint8_t>((y * 37 + i * 11 + (i * y) % 23) & 0xFF);
    EXPECT_EQ(WriteImageFile(kFormatPng, path, image, pixels.data(), rowBytes, height), "");
    return pixels;
}

TEST_F(FrontendTest, ASameResolutionScanReproducesTheDocument) {
    for (const char* mode : {"gray", "color"}) {
        SCOPED_TRACE(mode);
        int bits = std::string(mode) == "gray" ? 8 : 24;
        std::vector<uint8_t> document = MakeDocument(Path("document.png"), 160, 120, bits);
        RunResult run =
            Run({"-d", "virtual", "--virtual-document", Path("document.png"), "--mode", mode,
                 "--resolution", "100", "-x", "1.6in", "-y", "1.2in", "-o", Path("scan.png")});
        ASSERT_EQ(run.status, 0) << run.err;
        ReadBack scan = ReadPngFile(Path("scan.png"));
        ASSERT_TRUE(scan.ok) << scan.error;
        ASSERT_EQ(scan.width, 160);
        ASSERT_EQ(scan.height, 120);
        ASSERT_EQ(scan.bits, bits);
        int worst = 0;
        for (size_t i = 0; i < document.size(); ++i)
            worst = std::max(worst, std::abs(int(scan.pixels[i]) - int(document[i])));
        EXPECT_LE(worst, 1);
    }
}

TEST_F(FrontendTest, GammaBendsTheLevelsAsItsTableSays) {
    // A flat gray document of level 100.
    ImageDescription document{50, 20, 8, 100, 100, false};
    std::vector<uint8_t> rows(50 * 20, 100);
    ASSERT_EQ(WriteImageFile(kFormatPng, Path("flat.png"), document, rows.data(), 50, 20), "");
    RunResult run = Run({"-d", "virtual", "--virtual-document", Path("flat.png"), "--gamma", "2",
                         "-x", "0.5in", "-y", "0.2in", "-o", Path("bent.pgm")});
    ASSERT_EQ(run.status, 0) << run.err;
    ReadBack image = ReadPnmFile(Path("bent.pgm"));
    ASSERT_TRUE(image.ok) << image.error;
    // Entry 16 x 100 + 8 of 255 * (i / 4095) ^ (1 / 2) is 160.
    EXPECT_NEAR(image.Row(10)[25], 160, 1);
}

TEST_F(FrontendTest, LineartBlackPrintsBlackInEveryFormat) {
    // A document black on its left half, white on its right.
    ImageDescription document{100, 40, 8, 100, 100, false};
    std::vector<uint8_t> rows(100 * 40, 255);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            rows[y * 100 + x] = 0;
    ASSERT_EQ(WriteImageFile(kFormatPng, Path("halves.png"), document, rows.data(), 100, 40), "");
    for (const char* name : {"l.png", "l.tiff", "l.pbm"}) {
        RunResult run = Run({"-d", "virtual", "--virtual-document", Path("halves.png"), "--mode",
                             "lineart", "-x", "1in", "-y", "0.4in", "-o", Path(name)});
        ASSERT_EQ(run.status, 0) << run.err;
        ReadBack image = ReadImageFile(Path(name)); // bits come back as 1 = black
        ASSERT_TRUE(image.ok) << image.error;
        ASSERT_EQ(image.bits, 1);
        EXPECT_EQ(image.Bit(10, 20), 1) << name;
        EXPECT_EQ(image.Bit(90, 20), 0) << name;
    }
    // In the PNG file itself black is 0 (gray), in the TIFF 1 (MinIsWhite).
    EXPECT_TRUE(ReadPngFile(Path("l.png")).blackIsZero);
    EXPECT_FALSE(ReadTiffFile(Path("l.tiff")).blackIsZero);
}

TEST_F(FrontendTest, AThreePageFeederBatchWritesThreeFiles) {
    RunResult run = Run({"-d", "virtual", "--virtual-pages", "3", "--batch=" + Path("page%d.png"),
                         "--resolution", "50", "-x", "2in", "-y", "2in"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Files(), (std::vector<std::string>{"page1.png", "page2.png", "page3.png"}));
    for (const char* name : {"page1.png", "page2.png", "page3.png"}) {
        ReadBack page = ReadPngFile(Path(name));
        ASSERT_TRUE(page.ok) << page.error;
        EXPECT_EQ(page.width, 100);
        EXPECT_GT(page.height, 0);
        EXPECT_LE(page.height, 100);
    }
}

// A feeder page that ends before the area does (the virtual page ends
// after 100 lines).
TEST_F(FrontendTest, AFeederPageThatEndsEarlyIsWrittenWithItsRealHeight) {
    for (const char* name : {"short.png", "short.tiff", "short.pgm", "short.jpg"}) {
        RunResult run = Run({"-d", "virtual", "--source", "adf", "--virtual-fault", "early-end",
                             "-x", "2in", "-y", "3in", "-o", Path(name)});
        ASSERT_EQ(run.status, 0) << run.err;
        ReadBack image = ReadImageFile(Path(name));
        ASSERT_TRUE(image.ok) << name << ": " << image.error;
        EXPECT_EQ(image.width, 200);
        EXPECT_EQ(image.height, 100) << name;
    }
}

TEST_F(FrontendTest, StandardOutputCarriesTheImageWhenItIsAPipe) {
    RunResult run = Run({"-d", "virtual", "--resolution", "50", "-x", "1in", "-y", "1in"});
    ASSERT_EQ(run.status, 0) << run.err;
    ReadBack image = ReadPnmData(std::vector<uint8_t>(run.out.begin(), run.out.end()));
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, 50);
    EXPECT_EQ(image.height, 50);
    EXPECT_EQ(image.bits, 8);
}

// The compression options reach the files, whose pixels stay the PNM's.
TEST_F(FrontendTest, TheCompressionOptionsReachTheFiles) {
    std::vector<std::string> scan = {"-d",  "virtual", "--mode", "color", "--resolution",
                                     "100", "-x",      "2in",    "-y",    "1in"};
    auto run = [&](std::vector<std::string> extra, const std::string& name) {
        std::vector<std::string> args = scan;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", Path(name)});
        RunResult result = Run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        return ReadWholeFile(Path(name)).size();
    };
    run({}, "plain.ppm");
    size_t stored = run({"--compression", "0"}, "stored.png");
    size_t packed = run({"--compression", "9"}, "packed.png");
    run({"--tiff-compression", "LZW"}, "lzw.tiff");
    // The threads change the time, not the file.
    run({"--threads", "1"}, "one.png");
    run({"--threads", "3"}, "three.png");
    EXPECT_TRUE(ReadWholeFile(Path("one.png")) == ReadWholeFile(Path("three.png")));
    // JPEG: tables made for the image unless --jpeg-fast, the same pixels.
    size_t fitted = run({}, "fitted.jpg");
    size_t fast = run({"--jpeg-fast"}, "fast.jpg");
    EXPECT_LT(fitted, fast);
    ReadBack fittedImage = ReadImageFile(Path("fitted.jpg"));
    EXPECT_TRUE(fittedImage.ok && fittedImage.pixels == ReadImageFile(Path("fast.jpg")).pixels);
    // Level 0 stores the rows: more bytes than the pixels; level 9 packs them.
    EXPECT_GT(stored, size_t(200 * 100 * 3));
    EXPECT_LT(packed, stored / 2);
    TIFF* tiff = TIFFOpen(Path("lzw.tiff").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint16_t scheme = 0;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &scheme);
    TIFFClose(tiff);
    EXPECT_EQ(scheme, COMPRESSION_LZW);
    ReadBack plain = ReadImageFile(Path("plain.ppm"));
    for (const char* name : {"stored.png", "packed.png", "lzw.tiff", "three.png"}) {
        ReadBack image = ReadImageFile(Path(name));
        ASSERT_TRUE(image.ok) << name << ": " << image.error;
        EXPECT_EQ(image.pixels, plain.pixels) << name;
    }
}

// The colour line offset leaves the last rows of a colour area on the bed's
// far edge unscanned (the window cannot pass the bed's end): every file
// says the height that is delivered, before its first row, and standard
// output carries no padding rows.
TEST_F(FrontendTest, AColourAreaOnTheBedsFarEdgeIsWrittenAtItsRealHeight) {
    struct Case {
        std::vector<std::string> args;
        int width, height;
    } cases[] = {
        // The whole 11.7 in bed at 300 dpi: 3510 lines less 2 x a line gap of 2.
        {{"--resolution", "300"}, 2478, 3506},
        // A scanner that aligns the colours itself gives the page the same height.
        {{"--virtual-model", "rv95", "--resolution", "300", "-x", "1in", "-t", "10.7in"}, 300, 296},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-d", "virtual", "--mode", "color"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult piped = Run(args);
        ASSERT_EQ(piped.status, 0) << piped.err;
        ReadBack pnm = ReadPnmData(std::vector<uint8_t>(piped.out.begin(), piped.out.end()));
        ASSERT_TRUE(pnm.ok) << pnm.error;
        EXPECT_EQ(pnm.width, c.width);
        EXPECT_EQ(pnm.height, c.height);
        for (const char* name : {"edge.png", "edge.tiff"}) {
            std::vector<std::string> toFile = args;
            toFile.insert(toFile.end(), {"-o", Path(name)});
            RunResult run = Run(toFile);
            ASSERT_EQ(run.status, 0) << run.err;
            ReadBack image = ReadImageFile(Path(name));
            ASSERT_TRUE(image.ok) << name << ": " << image.error;
            EXPECT_EQ(image.height, c.height) << name;
            EXPECT_TRUE(image.pixels == pnm.pixels) << name;
        }
        args.insert(args.end(), {"-o", Path("edge.pdf")});
        RunResult pdf = Run(args);
        ASSERT_EQ(pdf.status, 0) << pdf.err;
        std::vector<PdfPage> pages = PdfPageSizes(Path("edge.pdf"));
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_NEAR(pages[0].heightPoints, c.height * 72.0 / 300, 0.01);
    }
}

} // namespace
