// Makes the front-end benchmark's document: a colour PNM (the test chart as
// scanned) with deterministic sensor-like noise added, written as a PNG the
// virtual scanner can lay on its glass, stored uncompressed so that loading
// it costs little.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// xorshift32: the same noise on every run and machine.
uint32_t Next(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

// Noise of -8..+8, roughly bell-shaped (the sum of four small uniforms).
int Noise(uint32_t* state) {
    uint32_t r = Next(state);
    return static_cast<int>((r & 7) + ((r >> 3) & 7) + ((r >> 6) & 3) + ((r >> 8) & 3)) - 10;
}

bool ReadHeader(FILE* in, int* width, int* height) {
    int maxval = 0;
    if (std::fscanf(in, "P6 %d %d %d", width, height, &maxval) != 3 || maxval != 255) return false;
    return std::fgetc(in) != EOF && *width > 0 && *height > 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CHART.pnm NOISY.png\n", argv[0]);
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    FILE* out = std::fopen(argv[2], "wb");
    int width = 0, height = 0;
    if (!in || !out || !ReadHeader(in, &width, &height)) {
        std::fprintf(stderr, "%s: cannot read a colour PNM from %s\n", argv[0], argv[1]);
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, out);
    // Stored blocks and no row filter: the scan's cost, not inflating the
    // document, is what the benchmark times.
    png_set_compression_level(png, 0);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // 600 pixels per inch, so the page keeps its size on the glass.
    png_set_pHYs(png, info, 23622, 23622, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    uint32_t state = 2463534242u;
    for (int y = 0; y < height; ++y) {
        if (std::fread(row.data(), 1, row.size(), in) != row.size()) return 1;
        for (uint8_t& v : row) {
            int n = v + Noise(&state);
            v = static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}
