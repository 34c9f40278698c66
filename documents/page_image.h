// A whole page held in memory in the scan's row layout, for the work that
// needs all of it (recognition, orientation, blank detection), and its
// turning by quarter turns.
#pragma once

#include <cstdint>
#include <vector>

#include "output_format.h" // ImageDescription

struct PageImage {
    ImageDescription image{};
    int32_t rowBytes = 0;
    int32_t rows = 0; // rows held so far
    std::vector<uint8_t> data;
};

// Starts an empty page of image's size; false when memory is short.
bool StartPageImage(const ImageDescription& image, PageImage* page);
// Appends one row (rowBytes bytes); rows past the announced height are ignored.
void AppendPageRow(PageImage* page, const uint8_t* row);
// The page cut to the rows it received.
void EndPageImage(PageImage* page);

// The page turned clockwise by quarterTurns * 90 degrees (0 to 3); the
// resolutions swap with the axes. false when memory is short.
bool TurnPage(const PageImage& page, int quarterTurns, PageImage* turned);

// Gray value 0 (black) to 255 of pixel x of row y, in any layout.
uint8_t PageGray(const PageImage& page, int32_t x, int32_t y);
