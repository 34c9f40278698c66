// The document on the glass: the lid's white taken from the image's own
// histogram, every pixel darker than it by the threshold counted per row and
// column, and the rows and columns that hold enough of them bounding it.
#include "document_finder.h"

#include <algorithm>
#include <vector>

namespace {

// The darkest channel: a coloured page stands out in the channel it
// absorbs.
inline int Level(const uint8_t* pixel, int32_t channels) {
    return channels == 3 ? std::min({pixel[0], pixel[1], pixel[2]}) : pixel[0];
}

// The first and one past the last index whose count reaches least; false
// when none does.
bool Span(const std::vector<int32_t>& counts, int32_t least, int32_t* first, int32_t* end) {
    int32_t n = static_cast<int32_t>(counts.size());
    int32_t a = 0;
    while (a < n && counts[a] < least)
        ++a;
    if (a == n) return false;
    int32_t b = n;
    while (counts[b - 1] < least)
        --b;
    *first = a;
    *end = b;
    return true;
}

} // namespace

bool FindDocument(const uint8_t* pixels, int32_t width, int32_t height, int32_t channels,
                  int32_t stride, PixelBox* box) {
    if (!pixels || width <= 0 || height <= 0 || (channels != 1 && channels != 3) ||
        stride < width * channels)
        return false;
    // The lid's white: the level below which all but 2 % of the pixels lie.
    // The lid is most of a preview's brightest pixels, whatever lies on it.
    std::vector<int64_t> histogram(256, 0);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<int64_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x)
            ++histogram[Level(row + x * channels, channels)];
    }
    const int64_t total = static_cast<int64_t>(width) * height;
    int64_t above = 0;
    int white = 255;
    while (white > 0 && (above += histogram[white]) < total / 50)
        --white;
    const int limit = white - kDocumentThreshold;
    if (limit <= 0) return false;

    std::vector<int32_t> columns(width, 0), rows(height, 0);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<int64_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x)
            if (Level(row + x * channels, channels) < limit) {
                ++columns[x];
                ++rows[y];
            }
    }
    // A row or column of the document holds a few such pixels at least, so
    // that dust and sensor noise do not count.
    PixelBox found{};
    if (!Span(columns, std::max(3, height / 100), &found.left, &found.right) ||
        !Span(rows, std::max(3, width / 100), &found.top, &found.bottom))
        return false;
    // What covers all the glass is no document on the lid.
    if (found.left == 0 && found.top == 0 && found.right == width && found.bottom == height)
        return false;
    *box = found;
    return true;
}

void DocumentArea(const PixelBox& box, int32_t dpi, int32_t area[4]) {
    if (dpi <= 0) dpi = 1;
    auto down = [dpi](int32_t pixels) {
        return static_cast<int32_t>(static_cast<int64_t>(pixels) * 1000 / dpi);
    };
    auto up = [dpi](int32_t pixels) {
        return static_cast<int32_t>((static_cast<int64_t>(pixels) * 1000 + dpi - 1) / dpi);
    };
    area[0] = down(box.left);
    area[1] = down(box.top);
    area[2] = up(box.right) - area[0];
    area[3] = up(box.bottom) - area[1];
}
