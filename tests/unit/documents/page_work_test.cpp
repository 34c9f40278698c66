// Blank-page judgement on tinted, noisy and near-blank pages in every
// depth; quarter turns of every depth; the packages named for missing
// language data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "blank_page.h"
#include "ocr_languages.h"
#include "page_image.h"
#include "test_process.h"

namespace {

// A page of width x height at 200 dpi whose gray value at (x, y) is gray(x, y),
// stored in bits per pixel (1: black below 128).
PageImage MakePage(int bits, int32_t width, int32_t height,
                   const std::function<int(int32_t, int32_t)>& gray) {
    PageImage page;
    EXPECT_TRUE(StartPageImage(ImageDescription{width, height, bits, 200, 200, false}, &page));
    std::vector<uint8_t> row(static_cast<size_t>(page.rowBytes));
    for (int32_t y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int32_t x = 0; x < width; ++x) {
            int value = std::clamp(gray(x, y), 0, 255);
            if (bits == 1 && value < 128) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            if (bits == 8) row[x] = static_cast<uint8_t>(value);
            if (bits == 24)
                row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = static_cast<uint8_t>(value);
        }
        AppendPageRow(&page, row.data());
    }
    EndPageImage(&page);
    return page;
}

int Noise(int32_t x, int32_t y, int amplitude) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<int>(h % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
}

TEST(BlankPage, TintAndNoiseAreNoInkButOneLineIs) {
    struct Case {
        const char* name;
        std::function<int(int32_t, int32_t)> gray;
        bool blank;
    } cases[] = {
        {"white", [](int32_t, int32_t) { return 255; }, true},
        {"tinted and noisy", [](int32_t x, int32_t y) { return 200 + Noise(x, y, 25); }, true},
        {"dark paper", [](int32_t x, int32_t y) { return 150 + Noise(x, y, 10); }, true},
        // Isolated dark specks (dust, noise spikes) alone.
        {"specks", [](int32_t x, int32_t y) { return (x * 7 + y * 13) % 97 == 0 ? 0 : 240; }, true},
        // Ink in the margin only: a punched hole's shadow, the sheet's edge.
        {"margin", [](int32_t x, int32_t) { return x < 10 ? 0 : 245; }, true},
        // One line of 8-pixel strokes across the page: 0.2 % of it.
        {"one line",
         [](int32_t x, int32_t y) {
             return y >= 500 && y < 520 && x >= 100 && x < 700 && x % 20 < 8 ? 30 : 235;
         },
         false},
    };
    for (int bits : {1, 8, 24}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(bits));
            PageImage page = MakePage(bits, 800, 1000, c.gray);
            EXPECT_EQ(PageIsBlank(page, kDefaultBlankThreshold), c.blank) << InkCoverage(page);
        }
    }
}

// Each turn moves the corner pixel where it belongs and swaps the
// resolutions; four turns give the page back.
TEST(TurnPage, QuarterTurnsOfEveryDepth) {
    for (int bits : {1, 8, 24}) {
        SCOPED_TRACE(bits);
        // 11 x 5, black at the top left pixel and along the top row's first 3.
        PageImage page =
            MakePage(bits, 11, 5, [](int32_t x, int32_t y) { return y == 0 && x < 3 ? 0 : 255; });
        page.image.yDpi = 100;
        PageImage turned;
        ASSERT_TRUE(TurnPage(page, 1, &turned));
        EXPECT_EQ(turned.image.width, 5);
        EXPECT_EQ(turned.image.height, 11);
        EXPECT_EQ(turned.image.xDpi, 100);
        EXPECT_EQ(turned.image.yDpi, 200);
        // Clockwise: the top row becomes the right column, downwards.
        for (int32_t y = 0; y < 11; ++y)
            EXPECT_EQ(PageGray(turned, 4, y), y < 3 ? 0 : 255) << y;
        EXPECT_EQ(PageGray(turned, 0, 0), 255);
        ASSERT_TRUE(TurnPage(page, 2, &turned));
        EXPECT_EQ(PageGray(turned, 10, 4), 0);
        EXPECT_EQ(PageGray(turned, 8, 4), 0);
        EXPECT_EQ(PageGray(turned, 7, 4), 255);
        ASSERT_TRUE(TurnPage(page, 3, &turned));
        EXPECT_EQ(PageGray(turned, 0, 10), 0);
        EXPECT_EQ(PageGray(turned, 0, 8), 0);
        EXPECT_EQ(PageGray(turned, 0, 7), 255);
        PageImage back = page;
        for (int turn = 0; turn < 4; ++turn) {
            PageImage next;
            ASSERT_TRUE(TurnPage(back, 1, &next));
            back = next;
        }
        EXPECT_EQ(back.data, page.data);
        EXPECT_EQ(back.image.width, 11);
    }
}

TEST(OcrLanguages, AMissingLanguageNamesItsDebianPackage) {
    EXPECT_EQ(OcrLanguagePackage("chi_sim"), "tesseract-ocr-chi-sim");
    EXPECT_EQ(OcrLanguagePackage("eng"), "tesseract-ocr-eng");
    std::string dir = MakeTestDir("tessdata");
    ASSERT_FALSE(dir.empty());
    SetTestEnv("TESSDATA_PREFIX", dir.c_str());
    std::string found, error;
    EXPECT_FALSE(FindOcrLanguages("eng+deu", &found, &error));
    EXPECT_NE(error.find("install the package tesseract-ocr-eng"), std::string::npos) << error;
    EXPECT_FALSE(FindOcrLanguages("../eng", &found, &error));
    EXPECT_NE(error.find("bad OCR language name"), std::string::npos) << error;
    EXPECT_FALSE(FindOcrLanguages("+", &found, &error));
    std::FILE* data = std::fopen((dir + "/eng.traineddata").c_str(), "w");
    ASSERT_NE(data, nullptr);
    std::fclose(data);
    EXPECT_TRUE(FindOcrLanguages("eng", &found, &error)) << error;
    EXPECT_EQ(found, dir + "/");
    EXPECT_FALSE(FindOcrLanguages("eng+deu", &found, &error));
    EXPECT_NE(error.find("tesseract-ocr-deu"), std::string::npos) << error;
    SetTestEnv("TESSDATA_PREFIX", nullptr);
}

} // namespace
