// Drawing the scanner's icon: a flatbed seen from the front at an angle, its
// lid raised over a page, written through the PNG writer.
#include "escl/escl_icon.h"

#include <cstdint>
#include <vector>

#include "image_encoder.h"

namespace {

struct Rgb {
    uint8_t r, g, b;
};

bool Keep(void* context, const uint8_t* data, size_t size) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
    return true;
}

void Fill(std::vector<uint8_t>* pixels, int left, int top, int right, int bottom, Rgb colour) {
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            uint8_t* p = pixels->data() + (static_cast<size_t>(y) * kIconSize + x) * 3;
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
        }
}

std::string DrawIcon() {
    std::vector<uint8_t> pixels(static_cast<size_t>(kIconSize) * kIconSize * 3, 0xff);
    const Rgb body{0x4a, 0x55, 0x68}, lid{0x6b, 0x77, 0x8c}, glass{0x9f, 0xd3, 0xe6},
        paper{0xfa, 0xfa, 0xfa}, line{0x33, 0x66, 0x99}, light{0x5c, 0xe0, 0x7a};
    Fill(&pixels, 12, 20, 116, 34, lid);   // the raised lid
    Fill(&pixels, 16, 34, 112, 70, glass); // the glass under it
    Fill(&pixels, 30, 40, 98, 68, paper);  // a page on the glass
    for (int y = 46; y < 64; y += 6)
        Fill(&pixels, 36, y, 92, y + 2, line); // its lines of text
    Fill(&pixels, 8, 70, 120, 104, body);      // the scanner's body
    Fill(&pixels, 8, 104, 120, 108, lid);      // its base
    Fill(&pixels, 98, 82, 110, 90, light);     // the ready light
    std::string png;
    ImageDescription image{kIconSize, kIconSize, 24, 72, 72, false};
    std::string error;
    ImageEncoder* encoder =
        OpenImageEncoder(EncoderFormatOf("image/png"), image, 85, Keep, &png, &error);
    if (!encoder) return "";
    if (!EncodeRows(encoder, pixels.data(), kIconSize, kIconSize * 3, &error)) {
        DiscardImageEncoder(encoder);
        return "";
    }
    if (!FinishImageEncoder(encoder, &error)) return "";
    return png;
}

} // namespace

const std::string& ScannerIconPng() {
    static const std::string kIcon = DrawIcon();
    return kIcon;
}
