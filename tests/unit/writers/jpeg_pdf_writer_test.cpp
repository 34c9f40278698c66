// The JPEG and PDF writers, read back with libjpeg and with poppler and
// qpdf; pages of one file (PDF, TIFF), a page given up in the middle of a
// file, and a writer streaming into a callback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "image_readback.h"
#include "image_writer.h"
#include "output_file.h"
#include "pdf_readback.h"
#include "write_image.h"

namespace {

class JpegPdfWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/qv70scan-jpegpdf-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Smooth gradients (JPEG keeps them within a few levels) for 8 and 24
    // bits; stripes of two-pixel period for 1 bit.
    static std::vector<uint8_t> Pattern(const ImageDescription& image) {
        int32_t rowBytes = ImageRowBytes(image);
        std::vector<uint8_t> rows(static_cast<size_t>(rowBytes) * image.height);
        int samples = image.bitsPerPixel / 8;
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t i = 0; i < rowBytes; ++i) {
                uint8_t value = image.bitsPerPixel == 1
                                    ? static_cast<uint8_t>(y % 4 < 2 ? 0xCC : 0x33)
                                    : static_cast<uint8_t>(20 + (i / samples) * 100 / image.width +
                                                           y * 50 / image.height +
                                                           (samples == 3 ? i % 3 * 40 : 0));
                rows[static_cast<size_t>(y) * rowBytes + i] = value;
            }
        return rows;
    }

    // The largest difference between two images' samples over rows rows.
    static int WorstDifference(const ReadBack& back, const std::vector<uint8_t>& want,
                               int32_t rowBytes, int32_t rows) {
        int worst = 0;
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t i = 0; i < rowBytes; ++i)
                worst = std::max(worst, std::abs(int(back.Row(y)[i]) -
                                                 int(want[static_cast<size_t>(y) * rowBytes + i])));
        return worst;
    }

    std::string dir_;
};

TEST_F(JpegPdfWriterTest, JpegReadsBackWithItsDensityAndQuality) {
    for (int32_t bits : {8, 24}) {
        SCOPED_TRACE(bits);
        ImageDescription image{90, 40, bits, 300, 150, false};
        std::vector<uint8_t> rows = Pattern(image);
        WriterSettings fine;
        fine.jpegQuality = 95;
        ASSERT_EQ(WriteImageFile(kFormatJpeg, Path("fine.jpg"), image, rows.data(),
                                 ImageRowBytes(image), image.height, fine),
                  "");
        ReadBack back = ReadJpegFile(Path("fine.jpg"));
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_EQ(back.width, 90);
        EXPECT_EQ(back.height, 40);
        EXPECT_EQ(back.bits, bits);
        EXPECT_EQ(back.xDpi, 300);
        EXPECT_EQ(back.yDpi, 150);
        EXPECT_LE(WorstDifference(back, rows, ImageRowBytes(image), 40), 8);

        // The quality is the encoder's: on a busy image a low one gives a far
        // smaller file.
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
        ASSERT_EQ(WriteImageFile(kFormatJpeg, Path("fine.jpg"), image, rows.data(),
                                 ImageRowBytes(image), image.height, fine),
                  "");
        WriterSettings coarse;
        coarse.jpegQuality = 10;
        ASSERT_EQ(WriteImageFile(kFormatJpeg, Path("coarse.jpg"), image, rows.data(),
                                 ImageRowBytes(image), image.height, coarse),
                  "");
        EXPECT_LT(ReadWholeFile(Path("coarse.jpg")).size(),
                  ReadWholeFile(Path("fine.jpg")).size() / 2);
    }
}

TEST_F(JpegPdfWriterTest, AJpegThatEndsEarlyGetsItsRealHeightWithoutASecondLoss) {
    for (int32_t bits : {8, 24}) {
        SCOPED_TRACE(bits);
        ImageDescription image{64, 200, bits, 200, 200, true};
        std::vector<uint8_t> rows = Pattern(image);
        int32_t rowBytes = ImageRowBytes(image);
        ASSERT_EQ(WriteImageFile(kFormatJpeg, Path("whole.jpg"), image, rows.data(), rowBytes, 200),
                  "");
        ASSERT_EQ(WriteImageFile(kFormatJpeg, Path("short.jpg"), image, rows.data(), rowBytes, 77),
                  "");
        ReadBack whole = ReadJpegFile(Path("whole.jpg"));
        ReadBack cut = ReadJpegFile(Path("short.jpg"));
        ASSERT_TRUE(cut.ok) << cut.error; // no warning of extra or missing data
        EXPECT_EQ(cut.height, 77);
        EXPECT_EQ(cut.xDpi, 200);
        // The rows well above the cut are the very same samples as in a file
        // of the whole image: the data was copied, not coded again.
        for (int32_t y = 0; y < 48; ++y)
            ASSERT_EQ(std::memcmp(cut.Row(y), whole.Row(y), static_cast<size_t>(rowBytes)), 0)
                << "row " << y;
    }
    std::string listing = RunTool("ls -A " + dir_).output;
    EXPECT_EQ(listing, "short.jpg\nwhole.jpg\n"); // no temporary copy left
}

// Three pages of different depths and resolutions in one PDF: page sizes
// from the resolution, DCT for gray and colour, 1-bit Flate for lineart,
// and each page renders as the rows it was given.
TEST_F(JpegPdfWriterTest, PdfPagesHaveTheirSizeTheirCodingAndTheirPixels) {
    const ImageDescription pages[] = {
        {120, 60, 8, 100, 100, false},
        {150, 45, 24, 150, 75, false},
        {200, 80, 1, 200, 200, false},
    };
    OutputFile file;
    std::string error;
    ASSERT_TRUE(OpenOutputFile(Path("three.pdf"), &file, &error)) << error;
    WriterSettings settings;
    settings.jpegQuality = 95;
    std::unique_ptr<ImageWriter> writer =
        CreateImageWriter(kFormatPdf, FdSink(file.fd), settings, &error);
    ASSERT_TRUE(writer);
    for (const ImageDescription& page : pages) {
        std::vector<uint8_t> rows = Pattern(page);
        ASSERT_TRUE(writer->BeginPage(page, &error)) << error;
        ASSERT_TRUE(writer->WriteRows(rows.data(), page.height, ImageRowBytes(page), &error));
        ASSERT_TRUE(writer->EndPage(&error)) << error;
    }
    ASSERT_TRUE(writer->Finish(&error)) << error;
    ASSERT_TRUE(CommitOutputFile(&file, &error)) << error;

    std::string report;
    EXPECT_TRUE(QpdfClean(Path("three.pdf"), &report)) << report;
    std::vector<PdfPage> sizes = PdfPageSizes(Path("three.pdf"));
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_NEAR(sizes[0].widthPoints, 86.4, 0.01); // 120 pixels at 100 dpi: 1.2 in
    EXPECT_NEAR(sizes[0].heightPoints, 43.2, 0.01);
    EXPECT_NEAR(sizes[1].widthPoints, 72.0, 0.01);
    EXPECT_NEAR(sizes[1].heightPoints, 43.2, 0.01); // 45 rows at 75 dpi
    EXPECT_NEAR(sizes[2].widthPoints, 72.0, 0.01);
    std::vector<PdfImage> images = PdfImages(Path("three.pdf"));
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].encoding, "jpeg");
    EXPECT_EQ(images[0].color, "gray");
    EXPECT_EQ(images[1].encoding, "jpeg");
    EXPECT_EQ(images[1].color, "rgb");
    EXPECT_EQ(images[2].bpc, 1);
    EXPECT_EQ(images[2].encoding, "image"); // Flate
    EXPECT_EQ(images[1].xPpi, 150);
    EXPECT_EQ(images[1].yPpi, 75);

    // Rendered at its own resolution, the gray page is the rows given.
    ReadBack gray = RenderPdfPage(Path("three.pdf"), 1, 100, true, Path("page1"));
    ASSERT_TRUE(gray.ok) << gray.error;
    ASSERT_EQ(gray.width, 120);
    ASSERT_EQ(gray.height, 60);
    EXPECT_LE(WorstDifference(gray, Pattern(pages[0]), 120, 60), 8);
    // The lineart page: black where the scan had 1 bits.
    ReadBack lineart = RenderPdfPage(Path("three.pdf"), 3, 200, true, Path("page3"));
    ASSERT_TRUE(lineart.ok) << lineart.error;
    ASSERT_EQ(lineart.height, 80);
    std::vector<uint8_t> bits = Pattern(pages[2]);
    for (int y : {0, 2, 41})
        for (int x : {0, 1, 2, 3, 199}) {
            int black = (bits[static_cast<size_t>(y) * 25 + x / 8] >> (7 - x % 8)) & 1;
            EXPECT_EQ(lineart.Row(y)[x] < 128, black == 1) << x << "," << y;
        }
}

TEST_F(JpegPdfWriterTest, APdfPageThatEndsEarlyIsAsHighAsItsRows) {
    ImageDescription image{100, 300, 8, 100, 100, true};
    std::vector<uint8_t> rows = Pattern(image);
    ASSERT_EQ(WriteImageFile(kFormatPdf, Path("short.pdf"), image, rows.data(), 100, 120), "");
    std::vector<PdfPage> sizes = PdfPageSizes(Path("short.pdf"));
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_NEAR(sizes[0].heightPoints, 120 * 0.72, 0.01);
    ReadBack page = RenderPdfPage(Path("short.pdf"), 1, 100, true, Path("page"));
    ASSERT_TRUE(page.ok) << page.error;
    ASSERT_EQ(page.height, 120);
    EXPECT_LE(WorstDifference(page, rows, 100, 120), 8); // the top rows, not the white ones
}

// A batch that fails on its third page keeps the two complete ones in a
// valid file, in both formats that take several pages.
TEST_F(JpegPdfWriterTest, AGivenUpPageLeavesTheEarlierPagesWhole) {
    for (OutputFormat format : {kFormatPdf, kFormatTiff}) {
        SCOPED_TRACE(FormatExtension(format));
        std::string path = Path(std::string("kept.") + FormatExtension(format));
        OutputFile file;
        std::string error;
        ASSERT_TRUE(OpenOutputFile(path, &file, &error)) << error;
        std::unique_ptr<ImageWriter> writer =
            CreateImageWriter(format, FdSink(file.fd), {}, &error);
        ASSERT_TRUE(writer);
        ImageDescription image{64, 50, 24, 100, 100, true};
        std::vector<uint8_t> rows = Pattern(image);
        for (int page = 1; page <= 3; ++page) {
            ASSERT_TRUE(writer->BeginPage(image, &error)) << error;
            ASSERT_TRUE(writer->WriteRows(rows.data(), page == 3 ? 30 : 50, 192, &error));
            if (page < 3) {
                ASSERT_TRUE(writer->EndPage(&error)) << error;
            }
        }
        ASSERT_TRUE(writer->AbandonPage(&error)) << error;
        ASSERT_TRUE(writer->Finish(&error)) << error;
        EXPECT_EQ(writer->PagesDone(), 2);
        ASSERT_TRUE(CommitOutputFile(&file, &error)) << error;
        if (format == kFormatPdf) {
            std::string report;
            EXPECT_TRUE(QpdfClean(path, &report)) << report;
            EXPECT_EQ(PdfPageSizes(path).size(), 2u);
        } else {
            EXPECT_EQ(TiffDirectoryCount(path), 2);
            ReadBack second = ReadTiffFile(path, 1);
            ASSERT_TRUE(second.ok) << second.error;
            EXPECT_EQ(second.height, 50);
            EXPECT_EQ(std::memcmp(second.Row(49), rows.data() + 49 * 192, 192), 0);
        }
    }
}

// What a server streams: the same bytes through a callback as into a file.
TEST_F(JpegPdfWriterTest, ACallbackSinkGetsTheSameBytesAsAFile) {
    for (OutputFormat format : {kFormatPdf, kFormatJpeg, kFormatPng}) {
        SCOPED_TRACE(FormatExtension(format));
        ImageDescription image{300, 200, 24, 150, 150, false};
        std::vector<uint8_t> rows = Pattern(image);
        std::string path = Path(std::string("file.") + FormatExtension(format));
        ASSERT_EQ(WriteImageFile(format, path, image, rows.data(), 900, 200), "");

        std::vector<uint8_t> received;
        ImageSink sink{-1, &received, [](void* context, const uint8_t* data, size_t size) {
                           auto* to = static_cast<std::vector<uint8_t>*>(context);
                           to->insert(to->end(), data, data + size);
                           return true;
                       }};
        std::string error;
        std::unique_ptr<ImageWriter> writer = CreateImageWriter(format, sink, {}, &error);
        ASSERT_TRUE(writer && writer->BeginPage(image, &error)) << error;
        ASSERT_TRUE(writer->WriteRows(rows.data(), 200, 900, &error)) << error;
        ASSERT_TRUE(writer->EndPage(&error) && writer->Finish(&error)) << error;
        EXPECT_TRUE(received == ReadWholeFile(path));
    }
    // A receiver that goes away fails the image with a message.
    ImageSink gone{-1, nullptr, [](void*, const uint8_t*, size_t) { return false; }};
    std::string error;
    std::unique_ptr<ImageWriter> writer = CreateImageWriter(kFormatPdf, gone, {}, &error);
    ASSERT_TRUE(writer);
    ImageDescription image{10, 10, 8, 100, 100, false};
    EXPECT_FALSE(writer->BeginPage(image, &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

} // namespace
