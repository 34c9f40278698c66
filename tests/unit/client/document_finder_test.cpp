// Finding the document on the glass: dark, light and coloured pages at
// several places and sizes on a noisy white lid, specks ignored, an empty
// glass and a covered one found as nothing, and the box as an area.
#include "document_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

struct Glass {
    int32_t width, height, channels;
    std::vector<uint8_t> pixels;
};

// A lid of white 252 with a little noise.
Glass Lid(int32_t width, int32_t height, int32_t channels) {
    Glass g{width, height, channels, std::vector<uint8_t>(size_t(width) * height * channels)};
    uint32_t seed = 12345;
    for (uint8_t& p : g.pixels) {
        seed = seed * 1103515245 + 12345;
        p = static_cast<uint8_t>(250 + (seed >> 16) % 5);
    }
    return g;
}

// A page of paper level with a few darker lines of print on it.
void Lay(Glass* g, PixelBox box, const uint8_t paper[3]) {
    for (int32_t y = box.top; y < box.bottom; ++y)
        for (int32_t x = box.left; x < box.right; ++x)
            for (int32_t c = 0; c < g->channels; ++c) {
                bool print = (y - box.top) % 9 == 4 && x > box.left + 3 && x < box.right - 3;
                uint8_t v = print ? uint8_t(paper[c] / 3) : paper[c];
                g->pixels[(size_t(y) * g->width + x) * g->channels + c] = v;
            }
}

TEST(DocumentFinder, FindsDarkLightAndColouredPagesWhereverTheyLie) {
    const uint8_t dark[3] = {60, 60, 60}, light[3] = {232, 232, 232}, yellow[3] = {250, 240, 90};
    struct Case {
        const char* name;
        int32_t channels;
        PixelBox page;
        const uint8_t* paper;
    } cases[] = {
        {"dark at the corner", 1, {0, 0, 120, 170}, dark},
        {"light in the middle", 1, {100, 150, 300, 400}, light},
        {"light card far right", 1, {330, 500, 413, 555}, light},
        {"dark thin strip", 1, {20, 300, 400, 330}, dark},
        {"yellow in colour", 3, {50, 60, 250, 340}, yellow},
        {"dark in colour", 3, {200, 10, 410, 200}, dark},
    };
    for (const Case& c : cases) {
        Glass g = Lid(413, 585, c.channels);
        Lay(&g, c.page, c.paper);
        PixelBox found{};
        ASSERT_TRUE(FindDocument(g.pixels.data(), g.width, g.height, g.channels,
                                 g.width * g.channels, &found))
            << c.name;
        EXPECT_EQ(found.left, c.page.left) << c.name;
        EXPECT_EQ(found.top, c.page.top) << c.name;
        EXPECT_EQ(found.right, c.page.right) << c.name;
        EXPECT_EQ(found.bottom, c.page.bottom) << c.name;
    }
}

TEST(DocumentFinder, SpecksAnEmptyGlassAndAFullOneAreNoDocument) {
    Glass g = Lid(200, 300, 1);
    PixelBox found{};
    EXPECT_FALSE(FindDocument(g.pixels.data(), 200, 300, 1, 200, &found));
    // Dust: two dark pixels and a short hair.
    g.pixels[50 * 200 + 50] = 0;
    g.pixels[250 * 200 + 150] = 0;
    for (int x = 100; x < 102; ++x)
        g.pixels[120 * 200 + x] = 30;
    EXPECT_FALSE(FindDocument(g.pixels.data(), 200, 300, 1, 200, &found));
    // A page with the dust beside it: the dust stays out of the box.
    const uint8_t dark[3] = {50, 50, 50};
    Lay(&g, {60, 140, 180, 240}, dark);
    ASSERT_TRUE(FindDocument(g.pixels.data(), 200, 300, 1, 200, &found));
    EXPECT_EQ(found.left, 60);
    EXPECT_EQ(found.top, 140);
    // A plain sheet covering all the glass: nothing stands out of it.
    std::fill(g.pixels.begin(), g.pixels.end(), uint8_t{50});
    EXPECT_FALSE(FindDocument(g.pixels.data(), 200, 300, 1, 200, &found));
    EXPECT_FALSE(FindDocument(nullptr, 200, 300, 1, 200, &found));
    EXPECT_FALSE(FindDocument(g.pixels.data(), 200, 300, 2, 200, &found));
    EXPECT_FALSE(FindDocument(g.pixels.data(), 200, 300, 1, 100, &found));
}

TEST(DocumentFinder, TheBoxAsAnAreaGrowsToWholePixels) {
    int32_t area[4];
    DocumentArea({10, 20, 110, 171}, 50, area);
    EXPECT_EQ(area[0], 200);
    EXPECT_EQ(area[1], 400);
    EXPECT_EQ(area[2], 2000);
    EXPECT_EQ(area[3], 3020);
    DocumentArea({1, 1, 2, 2}, 75, area);
    EXPECT_EQ(area[0], 13);      // 13.33 down
    EXPECT_EQ(area[2], 27 - 13); // 26.67 up
}

} // namespace
