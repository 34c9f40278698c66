// The document on the glass: the built-in chart and PNG files placed at the
// bed's top-left corner at their own resolution.
#include <png.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "child_process.h"

#include "device_fixture.h"

namespace {

// Writes an RGBA PNG; dpi 0 leaves out the pHYs chunk.
std::string WritePng(const char* tag, int width, int height, const std::vector<uint8_t>& rgba,
                     uint32_t dpi, bool interlaced = false) {
    std::string path =
        std::string("/tmp/qv70_virtual_") + tag + "_" + std::to_string(getpid()) + ".png";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return "";
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (dpi) {
        png_uint_32 ppm = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
        png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y)
            png_write_row(png, const_cast<png_bytep>(rgba.data() + size_t(y) * width * 4));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return path;
}

class DocumentTest : public VirtualDeviceTest {
  protected:
    std::vector<std::string> files;
    void TearDown() override {
        for (const std::string& f : files)
            unlink(f.c_str());
        VirtualDeviceTest::TearDown();
    }
    std::string Png(const char* tag, int width, int height, const std::vector<uint8_t>& rgba,
                    uint32_t dpi, bool interlaced = false) {
        std::string path = WritePng(tag, width, height, rgba, dpi, interlaced);
        EXPECT_FALSE(path.empty());
        files.push_back(path);
        return path;
    }
    // A w x h picture whose pixel (x, y) is (10x + 1, 20y + 2, 30 + x + y),
    // opaque except the last pixel, which is transparent.
    static std::vector<uint8_t> Picture(int w, int h) {
        std::vector<uint8_t> rgba(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
                p[0] = uint8_t(10 * x + 1), p[1] = uint8_t(20 * y + 2), p[2] = uint8_t(30 + x + y);
                p[3] = 255;
            }
        rgba.back() = 0;
        return rgba;
    }
};

TEST_F(DocumentTest, PngIsPlacedAtItsResolutionWithWhiteAround) {
    Open("rv4");
    std::string path = Png("300dpi", 4, 3, Picture(4, 3), 300);
    const char* error = nullptr;
    ASSERT_TRUE(VirtualLoadDocument(scanner, path.c_str(), &error)) << (error ? error : "");
    // Each 300-dpi pixel covers 2 x 2 cells of the 600-dpi grid.
    for (int line = 0; line < 6; ++line)
        for (int column = 0; column < 8; ++column) {
            int x = column / 2, y = line / 2;
            if (x == 3 && y == 2) {
                EXPECT_EQ(VirtualDocumentSample(scanner, 0, column, line), 255); // transparent
                continue;
            }
            EXPECT_EQ(VirtualDocumentSample(scanner, 0, column, line), 10 * x + 1);
            EXPECT_EQ(VirtualDocumentSample(scanner, 1, column, line), 20 * y + 2);
            EXPECT_EQ(VirtualDocumentSample(scanner, 2, column, line), 30 + x + y);
        }
    EXPECT_EQ(VirtualDocumentSample(scanner, 0, 8, 0), 255);
    EXPECT_EQ(VirtualDocumentSample(scanner, 0, 0, 6), 255);

    // A scan at the picture's resolution gives its pixels through the sensor.
    ConvertedWindow w = StartScan({300, 300, 0, 0, 1000, 100, 2});
    std::vector<uint8_t> image = ReadImage(w.areaWidth);
    EXPECT_EQ(image[0], FlatRaw(2));
    EXPECT_EQ(image[w.areaWidth + 1], FlatRaw(22));
    EXPECT_EQ(image[5], FlatRaw(255));
}

TEST_F(DocumentTest, PngWithoutPhysIs600DpiAndFinerPicturesAverage) {
    Open("mk4810");
    std::string plain = Png("plain", 4, 3, Picture(4, 3), 0);
    ASSERT_TRUE(VirtualLoadDocument(scanner, plain.c_str(), nullptr));
    EXPECT_EQ(VirtualDocumentSample(scanner, 0, 2, 0), 21);
    EXPECT_EQ(VirtualDocumentSample(scanner, 0, 4, 0), 255);

    std::string fine = Png("1200dpi", 4, 4, Picture(4, 4), 1200);
    ASSERT_TRUE(VirtualLoadDocument(scanner, fine.c_str(), nullptr));
    // Cell (0, 0) averages pixels x 0..1, y 0..1.
    EXPECT_EQ(VirtualDocumentSample(scanner, 0, 0, 0), (1 + 11 + 1 + 11 + 2) / 4);
    EXPECT_EQ(VirtualDocumentSample(scanner, 1, 0, 0), (2 + 2 + 22 + 22 + 2) / 4);
}

// A black 8000 x 8000 gray PNG at 60 dpi: 11 feet a side, of which the
// bed shows 496 x 703 pixels. Written row by row, so the test holds no
// picture either.
std::string WriteHugeBlackPng(const std::string& path) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return "";
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, 8000, 8000, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const png_uint_32 ppm = static_cast<png_uint_32>(60 / 0.0254 + 0.5);
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    std::vector<uint8_t> row(8000, 0);
    for (int y = 0; y < 8000; ++y)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return path;
}

TEST_F(DocumentTest, PngLargerThanTheBedHoldsOnlyWhatLiesOnTheBed) {
    Open("rv4");
    const std::string path =
        WriteHugeBlackPng("/tmp/qv70_virtual_huge_" + std::to_string(getpid()) + ".png");
    ASSERT_FALSE(path.empty());
    files.push_back(path);
    RunChildProcess(
        [&] {
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            const char* error = nullptr;
            ASSERT_TRUE(VirtualLoadDocument(scanner, path.c_str(), &error)) << (error ? error : "");
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            // The whole picture would take 256 MB to decode and 192 MB to hold;
            // the bed's part is about 1 MB.
            EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
            // Black to the bed's edges, the lid's white beyond them.
            EXPECT_EQ(VirtualDocumentSample(scanner, 1, 0, 0), 0);
            EXPECT_EQ(VirtualDocumentSample(scanner, 1, 4955, 7019), 0);
            EXPECT_EQ(VirtualDocumentSample(scanner, 1, 4956, 7019), 255);
            EXPECT_EQ(VirtualDocumentSample(scanner, 1, 4955, 7020), 255);
        },
        120);
}

// Interlaced or not, a picture reaching past the bed gives the same samples.
TEST_F(DocumentTest, InterlacedPngPastTheBedEdgeMatchesThePlainOne) {
    Open("rv4");
    const std::vector<uint8_t> picture = Picture(600, 30);
    const std::string plain = Png("wide_plain", 600, 30, picture, 60);
    const std::string laced = Png("wide_laced", 600, 30, picture, 60, true);
    std::vector<uint8_t> seen[2];
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(VirtualLoadDocument(scanner, (k ? laced : plain).c_str(), nullptr));
        for (int line = 0; line < 310; line += 3)
            for (int column = 0; column < 4970; column += 7)
                for (int channel = 0; channel < 3; ++channel)
                    seen[k].push_back(VirtualDocumentSample(scanner, channel, column, line));
    }
    EXPECT_TRUE(seen[0] == seen[1]);
    // Pixel 495 is the last on the bed (cells 4950..4955), at column 4955.
    EXPECT_EQ(VirtualDocumentSample(scanner, 0, 4955, 0), uint8_t(10 * 495 + 1));
}

TEST_F(DocumentTest, FailedLoadsReportAndKeepTheDocument) {
    Open("rv4");
    const uint8_t chart = VirtualDocumentSample(scanner, 1, 301, 100); // a wedge step
    const char* error = nullptr;
    EXPECT_FALSE(VirtualLoadDocument(scanner, "/nonexistent/qv70.png", &error));
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("cannot open"), std::string::npos);

    std::string junk = std::string("/tmp/qv70_virtual_junk_") + std::to_string(getpid()) + ".png";
    files.push_back(junk);
    FILE* f = fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("this is no picture", f);
    fclose(f);
    error = nullptr;
    EXPECT_FALSE(VirtualLoadDocument(scanner, junk.c_str(), &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(VirtualDocumentSample(scanner, 1, 301, 100), chart);

    // A PNG cut short after its header.
    std::string good = Png("whole", 64, 64, Picture(64, 64), 0);
    std::string cut = junk + ".cut";
    files.push_back(cut);
    {
        FILE* in = fopen(good.c_str(), "rb");
        FILE* out = fopen(cut.c_str(), "wb");
        ASSERT_TRUE(in && out);
        char buffer[60];
        size_t n = fread(buffer, 1, sizeof(buffer), in);
        fwrite(buffer, 1, n, out);
        fclose(in);
        fclose(out);
    }
    EXPECT_FALSE(VirtualLoadDocument(scanner, cut.c_str(), &error));
    EXPECT_EQ(VirtualDocumentSample(scanner, 1, 301, 100), chart);
}

TEST_F(DocumentTest, TestChartHasItsFeaturesAndWhiteBeyondTheBed) {
    Open("rv4");
    std::string path = Png("any", 2, 2, Picture(2, 2), 0);
    ASSERT_TRUE(VirtualLoadDocument(scanner, path.c_str(), nullptr));
    VirtualUseTestChart(scanner);
    // The wedge falls step by step from white to black.
    int previous = 256;
    for (int step = 0; step < 17; ++step) {
        int v = VirtualDocumentSample(scanner, 1, step * 300 + 150, 300);
        if (step * 300 >= 4956) break; // the A4 bed ends inside the wedge
        EXPECT_LT(v, previous);
        previous = v;
    }
    // Vertical line pairs of two columns, and a sharp block edge.
    EXPECT_EQ(VirtualDocumentSample(scanner, 0, 0, 1500), 0);
    EXPECT_EQ(VirtualDocumentSample(scanner, 0, 1, 1500), 255);
    EXPECT_EQ(VirtualDocumentSample(scanner, 0, 599, 2400 + 100), 255);
    EXPECT_EQ(VirtualDocumentSample(scanner, 0, 600, 2400 + 100), 0);
    // Outside the 8.26 x 11.7 inch bed there is only the white lid.
    EXPECT_EQ(VirtualDocumentSample(scanner, 1, 4956, 300), 255);
    EXPECT_EQ(VirtualDocumentSample(scanner, 1, 0, 7020), 255);
    EXPECT_EQ(VirtualDocumentSample(scanner, 1, 0, -1), 255);
}

} // namespace
