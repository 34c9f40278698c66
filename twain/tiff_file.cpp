// The TIFF header, one image file directory and the rows after it.
#include "tiff_file.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Writes a page as an uncompressed little-endian TIFF with all its rows in one strip.
// WriteTiffFile first works out where each part will lie, then appends the parts to one buffer in
// that order and writes it out in a single call. The offsets are not checked against the buffer,
// so a change to the layout has to be made in both places.
enum : uint16_t { kShort = 3, kLong = 4, kRational = 5 };

void Put16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
    // Low byte first, to match the "II" mark: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Twelve bytes an entry. Where the data exceeds four bytes, value is its offset in the file.
void Entry(std::vector<uint8_t>* out, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Put16(out, tag);
    Put16(out, type);
    Put32(out, count);
    // A short value sits in the low bytes of the field.
    if (type == kShort && count == 1) {
        Put16(out, static_cast<uint16_t>(value));
        Put16(out, 0);
    } else {
        Put32(out, value);
    }
}

} // namespace

bool WriteTiffFile(const PageImage& image, const char* path) {
    const bool colour = image.bits == 24;
    const uint16_t samples = colour ? 3 : 1;
    // For one-bit images 0 stands for white; for gray 0 is black; 2 is RGB.
    const uint16_t photometric = image.bits == 1 ? 0 : colour ? 2 : 1;
    const uint32_t imageBytes = static_cast<uint32_t>(image.rowBytes) * image.height;
    // Must equal the number of Entry calls made; the two for tag 258 are alternatives.
    constexpr uint16_t kEntries = 14;
    // Header, directory, then the values that do not fit a field, then rows.
    const uint32_t directory = 8;
    // 8 + 2 + 14 * 12 + 4 = 182, which puts the resolutions at 190 and 198 and the rows at 206.
    const uint32_t extra = directory + 2 + kEntries * 12 + 4;
    const uint32_t bitsAt = extra;      // 3 shorts (colour)
    const uint32_t xResAt = bitsAt + 8; // 2 longs
    const uint32_t yResAt = xResAt + 8; // 2 longs
    const uint32_t rowsAt = yResAt + 8;
    std::vector<uint8_t> out;
    out.reserve(rowsAt + imageBytes);
    out.push_back('I');
    out.push_back('I');
    Put16(&out, 42);
    Put32(&out, directory);
    Put16(&out, kEntries);
    // TIFF wants the entries in ascending order of tag.
    Entry(&out, 254, kLong, 1, 0);                                  // NewSubfileType
    Entry(&out, 256, kLong, 1, static_cast<uint32_t>(image.width)); // ImageWidth
    Entry(&out, 257, kLong, 1, static_cast<uint32_t>(image.height));
    if (colour)
        Entry(&out, 258, kShort, 3, bitsAt); // BitsPerSample 8, 8, 8
    else
        Entry(&out, 258, kShort, 1, static_cast<uint32_t>(image.bits));
    Entry(&out, 259, kShort, 1, 1); // no compression
    Entry(&out, 262, kShort, 1, photometric);
    Entry(&out, 273, kLong, 1, rowsAt); // StripOffsets
    Entry(&out, 277, kShort, 1, samples);
    Entry(&out, 278, kLong, 1, static_cast<uint32_t>(image.height)); // RowsPerStrip
    Entry(&out, 279, kLong, 1, imageBytes);                          // StripByteCounts
    Entry(&out, 282, kRational, 1, xResAt);
    Entry(&out, 283, kRational, 1, yResAt);
    Entry(&out, 284, kShort, 1, 1); // chunky
    Entry(&out, 296, kShort, 1, 2); // inches
    Put32(&out, 0);                 // no further directory
    for (int i = 0; i < 3; ++i)
        Put16(&out, 8);
    // Pads the three shorts to the 8 bytes reserved; gray and one-bit files carry them unused,
    // which keeps the offsets the same.
    Put16(&out, 0);
    Put32(&out, static_cast<uint32_t>(image.xDpi));
    Put32(&out, 1);
    Put32(&out, static_cast<uint32_t>(image.yDpi));
    Put32(&out, 1);
    out.insert(out.end(), image.rows.begin(), image.rows.end());
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(out.data(), out.size(), 1, f) == 1;
    // Buffered data may reach the disk only now, so a full disk can show up here.
    if (std::fclose(f) != 0) ok = false;
    // Leaves no partial file behind.
    if (!ok) std::remove(path);
    return ok;
}
