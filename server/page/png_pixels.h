// Reading back a PNG the page's jobs wrote (a kept page, a preview) as 8-bit
// gray or RGB pixels, for the session's documents and Find document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PngPixels {
    int32_t width = 0, height = 0, channels = 0; // channels 1 or 3
    std::vector<uint8_t> data;                   // rows of width * channels bytes
};

// colour: RGB, else gray (a 1-bit PNG reads as 0 and 255). false with a
// message.
bool ReadPngPixels(const std::string& path, bool colour, PngPixels* pixels, std::string* error);
