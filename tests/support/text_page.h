// Text pages made by the tests: lines of words rendered in DejaVu Sans with
// FreeType into an 8-bit gray PNG (its resolution in pHYs) to lay on the
// virtual scanner's glass or feeder, with each word's ink box noted. A page
// may be turned by quarter turns, tinted and given sensor-like noise.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Draws lines of text into a coverage buffer, turns that into gray levels on the chosen paper,
// adds optional noise, rotates the result and writes it as a PNG. Word boxes are gathered while
// the glyphs are drawn, before the rotation, so they and the page size refer to the upright page
// even when the file is turned. A failure to start FreeType, load the font or write the file
// leaves ok false and a message in error. The noise comes from a fixed seed, so the same spec
// gives the same pixels with the same font and FreeType.
constexpr const char* kTextPageFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct TextPageWord {
    std::string text;
    // Right and bottom lie one past the last inked pixel, so right - left is the width.
    int left, top, right, bottom; // ink box in pixels of the unturned page
};

struct TextPageSpec {
    int dpi = 300;
    double widthInches = 4.0;
    double heightInches = 3.0;
    double points = 14.0;           // type size
    std::vector<std::string> lines; // words separated by single spaces
    int quarterTurns = 0;           // clockwise, applied last
    int paper = 255;                // the paper's gray level
    int noise = 0;                  // +- this much on every pixel
};

struct TextPage {
    bool ok = false;
    std::string error;
    int width = 0, height = 0; // of the unturned page
    std::vector<TextPageWord> words;
};

namespace text_page_detail {

// Expects rows packed without padding, width bytes each.
inline bool WriteGrayPng(const std::string& path, const std::vector<uint8_t>& pixels, int width,
                         int height, int dpi) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // With no error handlers of its own, libpng reports a failure in any later call by jumping
    // back to this setjmp, which then returns nonzero and takes the cleanup path.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PNG stores pixels per metre, rounded here: 300 dpi is 11811.02, stored as 11811.
    auto perMetre = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels.data() + static_cast<size_t>(y) * width);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // The last buffered bytes may reach the disk only here, so a failed close counts as a failed
    // write.
    return std::fclose(file) == 0;
}

} // namespace text_page_detail

// Renders spec into a PNG at path. The text starts an inch from the left
// and top edges' tenth, lines 1.6 times the type size apart.
inline TextPage RenderTextPage(const TextPageSpec& spec, const std::string& path) {
    TextPage page;
    int w = static_cast<int>(spec.widthInches * spec.dpi + 0.5);
    int h = static_cast<int>(spec.heightInches * spec.dpi + 0.5);
    page.width = w;
    page.height = h;
    std::vector<int> ink(static_cast<size_t>(w) * h, 0); // 0..255 coverage
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0) {
        page.error = "FreeType does not start";
        return page;
    }
    if (FT_New_Face(library, kTextPageFont, 0, &face) != 0) {
        FT_Done_FreeType(library);
        page.error = std::string("cannot load ") + kTextPageFont;
        return page;
    }
    // FreeType takes the size in 64ths of a point: 14 points become 896.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(spec.points * 64), spec.dpi, spec.dpi);
    double pixelsPerPoint = spec.dpi / 72.0;
    // Both margins are a third of an inch. At 300 dpi and 14 points the pen starts at x = 100 and
    // the first baseline lies at 100 + 58 = 158.
    int x0 = spec.dpi / 3;
    int baseline = spec.dpi / 3 + static_cast<int>(spec.points * pixelsPerPoint);
    for (const std::string& line : spec.lines) {
        int pen = x0;
        // The box starts inside out, left and top at the page size and right and bottom at 0, so
        // the first inked pixel sets every edge.
        TextPageWord word{"", w, h, 0, 0};
        auto endWord = [&] {
            // A word that left no ink on the page, for instance one wholly past the right edge, is
            // not reported.
            if (!word.text.empty() && word.right > word.left) page.words.push_back(word);
            word = TextPageWord{"", w, h, 0, 0};
        };
        for (char c : line) {
            if (c == ' ') {
                endWord();
                // A space moves the pen by a third of the font's widest advance, not by the space
                // glyph's own; the division by 64 turns FreeType's units into pixels.
                pen += static_cast<int>(face->size->metrics.max_advance / 64 / 3);
                continue;
            }
            // The cast keeps bytes above 127 from becoming negative codes. Each byte is taken as
            // one character, and one that cannot be loaded adds neither text nor width.
            if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_RENDER) != 0) continue;
            FT_GlyphSlot g = face->glyph;
            // bitmap_top counts upwards from the baseline while page rows count downwards, hence
            // the subtraction.
            int left = pen + g->bitmap_left, top = baseline - g->bitmap_top;
            for (unsigned row = 0; row < g->bitmap.rows; ++row) {
                for (unsigned col = 0; col < g->bitmap.width; ++col) {
                    int x = left + static_cast<int>(col), y = top + static_cast<int>(row);
                    int value = g->bitmap.buffer[row * g->bitmap.pitch + col];
                    // Pixels off the page or without coverage are skipped, so the box encloses
                    // visible ink only.
                    if (x < 0 || y < 0 || x >= w || y >= h || value == 0) continue;
                    int& cell = ink[static_cast<size_t>(y) * w + x];
                    // Neighbouring glyphs may overlap; their coverage adds up but stops at 255.
                    cell = std::min(255, cell + value);
                    word.left = std::min(word.left, x);
                    word.top = std::min(word.top, y);
                    word.right = std::max(word.right, x + 1);
                    word.bottom = std::max(word.bottom, y + 1);
                }
            }
            word.text += c;
            pen += static_cast<int>(g->advance.x / 64);
        }
        // No space follows the last word of a line, so it is closed here.
        endWord();
        baseline += static_cast<int>(spec.points * pixelsPerPoint * 1.6);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    uint32_t seed = 12345;
    std::vector<uint8_t> gray(ink.size());
    for (size_t i = 0; i < ink.size(); ++i) {
        // Ink darkens in proportion to the paper: on paper 200, coverage 0 stays 200, 128 gives
        // 100 and 255 gives 0.
        int value = spec.paper - ink[i] * spec.paper / 255;
        if (spec.noise > 0) {
            seed = seed * 1664525u + 1013904223u;
            // Noise 4 takes the remainder by 9, 0 to 8, and shifts it to -4 to 4. The low 8 bits
            // are dropped because they repeat quickly in this kind of generator.
            value += static_cast<int>((seed >> 8) % static_cast<uint32_t>(2 * spec.noise + 1)) -
                     spec.noise;
        }
        // Without the clamp, noise on white paper would wrap from 256 to black.
        gray[i] = static_cast<uint8_t>(std::clamp(value, 0, 255));
    }
    // The mask also brings other counts into range: 5 acts as 1 and -1 as 3.
    int turns = spec.quarterTurns & 3;
    int tw = (turns & 1) ? h : w, th = (turns & 1) ? w : h;
    std::vector<uint8_t> turned(gray.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int dx = x, dy = y;
            // One clockwise turn sends the top left pixel to the top right: on a 1200 x 900 page,
            // (0, 0) goes to (899, 0).
            if (turns == 1) dx = h - 1 - y, dy = x;
            if (turns == 2) dx = w - 1 - x, dy = h - 1 - y;
            if (turns == 3) dx = y, dy = w - 1 - x;
            turned[static_cast<size_t>(dy) * tw + dx] = gray[static_cast<size_t>(y) * w + x];
        }
    }
    if (!text_page_detail::WriteGrayPng(path, turned, tw, th, spec.dpi)) {
        page.error = "cannot write " + path;
        return page;
    }
    page.ok = true;
    return page;
}
