// Page images to DIBs and BMP files.
#include "dib_image.h"

#include <cstring>

namespace {

// Turns a top-down page into a bottom-up DIB and, for a file, puts a BMP header before it. DibSize
// gives the bytes FillDib will write, so a caller allocates by the first before calling the
// second, as WriteBmpFile does. Both build on the same palette and row-padding helpers, which
// keeps size, header and pixel layout in agreement.
int32_t PaletteEntries(const PageImage& image) {
    return image.bits == 1 ? 2 : image.bits == 8 ? 256 : 0;
}

// Rounds the row's bits up to whole 32-bit words. Ten pixels of 24 bits are 240 bits; (240 + 31) /
// 32 is 8 words, so 32 bytes, of which 30 hold pixels.
int32_t PaddedRow(const PageImage& image) {
    return ((image.width * image.bits + 31) / 32) * 4;
}

// An inch is 0.0254 m, so the factor is 10000 / 254, and 127 rounds to nearest: 300 dpi gives
// 3000127 / 254 = 11811.
int32_t PerMetre(int32_t dpi) {
    return static_cast<int32_t>((dpi * 10000 + 127) / 254);
}

} // namespace

size_t DibSize(const PageImage& image) {
    return sizeof(BITMAPINFOHEADER) + PaletteEntries(image) * sizeof(RGBQUAD) +
           static_cast<size_t>(PaddedRow(image)) * image.height;
}

void FillDib(const PageImage& image, uint8_t* out) {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = image.width;
    header.biHeight = image.height; // positive: bottom-up
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(image.bits);
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(PaddedRow(image)) * image.height;
    header.biXPelsPerMeter = PerMetre(image.xDpi);
    header.biYPelsPerMeter = PerMetre(image.yDpi);
    header.biClrUsed = static_cast<DWORD>(PaletteEntries(image));
    header.biClrImportant = header.biClrUsed;
    std::memcpy(out, &header, sizeof header);
    uint8_t* p = out + sizeof header;
    int32_t entries = PaletteEntries(image);
    for (int32_t i = 0; i < entries; ++i) {
        // One-bit rows: 1 is black; gray rows: the level itself.
        uint8_t level = image.bits == 1 ? (i == 0 ? 255 : 0) : static_cast<uint8_t>(i);
        RGBQUAD quad{level, level, level, 0};
        std::memcpy(p, &quad, sizeof quad);
        p += sizeof quad;
    }
    const int32_t padded = PaddedRow(image);
    // Output row 0 takes the last source row: with height 3, y = 0 reads row 2.
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* src =
            image.rows.data() + static_cast<size_t>(image.height - 1 - y) * image.rowBytes;
        uint8_t* dst = p + static_cast<size_t>(y) * padded;
        if (image.bits == 24) {
            for (int32_t x = 0; x < image.width; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        } else {
            std::memcpy(dst, src, image.rowBytes);
        }
        std::memset(dst + image.rowBytes, 0, padded - image.rowBytes);
    }
}

bool WriteBmpFile(const PageImage& image, const char* path) {
    std::vector<uint8_t> dib(DibSize(image));
    FillDib(image, dib.data());
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42; // "BM"
    file.bfSize = static_cast<DWORD>(sizeof file + dib.size());
    file.bfOffBits = static_cast<DWORD>(sizeof file + sizeof(BITMAPINFOHEADER) +
                                        PaletteEntries(image) * sizeof(RGBQUAD));
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(&file, sizeof file, 1, f) == 1 &&
              std::fwrite(dib.data(), dib.size(), 1, f) == 1;
    // Buffered bytes may reach the disk only at fclose, so its failure counts as a write failure
    // too.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) std::remove(path);
    return ok;
}
