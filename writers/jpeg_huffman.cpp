// Fitted Huffman tables for a baseline JPEG: the markers are copied, the
// tables (DHT) replaced and the entropy-coded blocks decoded symbol by
// symbol and coded again. The tables are built as the JPEG standard's
// annex K describes: a Huffman tree from the counts with one reserved
// symbol (no code is all ones), code lengths cut to 16 bits.
#include "jpeg_huffman.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr size_t kBuffer = 65536;

// The file read through a buffer.
struct Input {
    FILE* file;
    std::vector<uint8_t> buffer;
    size_t at = 0;
    size_t end = 0;
    bool failed = false;

    int Get() {
        if (at == end) {
            end = std::fread(buffer.data(), 1, buffer.size(), file);
            at = 0;
            if (end == 0) {
                failed = failed || std::ferror(file);
                return -1;
            }
        }
        return buffer[at++];
    }
    // The next byte without taking it.
    int Peek() {
        int byte = Get();
        if (byte >= 0) --at;
        return byte;
    }
};

// The sink written through a buffer.
struct Output {
    const ImageSink* sink;
    std::vector<uint8_t> buffer;
    uint64_t* bytesOut;
    std::string error;
    bool failed = false;

    size_t used = 0;

    void Put(uint8_t byte) {
        buffer[used++] = byte;
        if (used == buffer.size()) Flush();
    }
    void Put(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i)
            Put(data[i]);
    }
    void Flush() {
        if (!failed && used > 0) {
            if (SinkWrite(*sink, buffer.data(), used, &error))
                *bytesOut += used;
            else
                failed = true;
        }
        used = 0;
    }
};

// One Huffman table as a DHT segment gives it.
struct Table {
    bool defined = false;
    uint8_t counts[17] = {}; // codes of each length 1..16
    std::vector<uint8_t> values;
    // Decoding: codes of up to kLook bits by a lookup, longer ones by length.
    static constexpr int kLook = 11;
    std::array<uint16_t, 1 << kLook> look{}; // length << 8 | value, 0 = longer
    int32_t maxCode[18] = {};
    int32_t valueOffset[18] = {};
    // Coding: each value's code and length.
    uint16_t code[256] = {};
    uint8_t size[256] = {};
};

// Builds the canonical codes; false when the counts overflow their lengths.
bool Prepare(Table* t) {
    t->look.fill(0);
    int32_t code = 0;
    size_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        t->valueOffset[length] = static_cast<int32_t>(k) - code;
        for (int i = 0; i < t->counts[length]; ++i, ++k, ++code) {
            if (k >= t->values.size()) return false;
            uint8_t value = t->values[k];
            t->code[value] = static_cast<uint16_t>(code);
            t->size[value] = static_cast<uint8_t>(length);
            if (length <= Table::kLook) {
                int shift = Table::kLook - length;
                for (int fill = 0; fill < (1 << shift); ++fill)
                    t->look[static_cast<size_t>((code << shift) | fill)] =
                        static_cast<uint16_t>(length << 8 | value);
            }
        }
        t->maxCode[length] = t->counts[length] ? code - 1 : -1;
        if (code > (1 << length)) return false;
        code <<= 1;
    }
    return true;
}

// The entropy-coded data, bytes 0xFF 0x00 read as 0xFF; at a marker the
// data ends and zero bits follow.
struct BitReader {
    Input* in;
    uint64_t bits = 0; // left-aligned
    int count = 0;
    int padding = 0; // bytes given past the data's end

    void Fill() {
        // Bytes other than 0xFF straight from the buffer.
        while (count <= 56 && in->at < in->end && in->buffer[in->at] != 0xFF) {
            bits |= static_cast<uint64_t>(in->buffer[in->at++]) << (56 - count);
            count += 8;
        }
        while (count <= 56) {
            int byte = 0;
            if (padding > 0) {
                ++padding;
            } else {
                byte = in->Get();
                if (byte < 0) {
                    byte = 0;
                    padding = 1;
                } else if (byte == 0xFF) {
                    int next = in->Peek();
                    if (next == 0x00) {
                        in->Get();
                    } else {
                        // A marker: the data ends (the EOI is written anew).
                        byte = 0;
                        padding = 1;
                    }
                }
            }
            bits |= static_cast<uint64_t>(byte) << (56 - count);
            count += 8;
        }
    }
    uint32_t Peek(int n) const { return static_cast<uint32_t>(bits >> (64 - n)); }
    void Skip(int n) {
        bits <<= n;
        count -= n;
    }
    // A value of the table; -1 for a code the table does not hold.
    int Decode(const Table& t) {
        Fill();
        uint16_t entry = t.look[Peek(Table::kLook)];
        if (entry) {
            Skip(entry >> 8);
            return entry & 0xFF;
        }
        for (int length = Table::kLook + 1; length <= 16; ++length) {
            int32_t code = static_cast<int32_t>(Peek(length));
            if (code <= t.maxCode[length]) {
                Skip(length);
                size_t index = static_cast<size_t>(t.valueOffset[length] + code);
                return index < t.values.size() ? t.values[index] : -1;
            }
        }
        return -1;
    }
    // n bits right after a Decode, which left at least 41 in hand.
    uint32_t Take(int n) {
        if (n == 0) return 0;
        uint32_t value = Peek(n);
        Skip(n);
        return value;
    }
};

// The entropy-coded data written, 0xFF followed by 0x00.
struct BitWriter {
    Output* out;
    uint64_t bits = 0; // right-aligned
    int count = 0;

    // n bits of code, n at most 32; whole bytes go out four at a time.
    void Put(uint32_t code, int n) {
        bits = (bits << n) | (code & ((1ull << n) - 1));
        count += n;
        if (count >= 32) Drain(32);
    }
    void Drain(int least) {
        while (count >= least && count >= 8) {
            uint8_t byte = static_cast<uint8_t>(bits >> (count - 8));
            out->Put(byte);
            if (byte == 0xFF) out->Put(0x00);
            count -= 8;
        }
    }
    // The last byte filled with one bits.
    void End() {
        if (count % 8) Put((1u << (8 - count % 8)) - 1, 8 - count % 8);
        Drain(8);
    }
};

struct Component {
    int id;
    int h, v;
};

struct ScanComponent {
    int h, v;
    int dc, ac; // table numbers
};

struct Image {
    int width = 0, height = 0;
    std::vector<Component> components;
    Table tables[2][4]; // [DC, AC][number], as the file has them
    Table fitted[2][4]; // the same, made for the image
    uint32_t counts[2][4][257] = {};
};

uint16_t Big16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

bool ReadBytes(Input* in, uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        int byte = in->Get();
        if (byte < 0) return false;
        data[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

bool ParseTables(Image* image, const std::vector<uint8_t>& body) {
    size_t at = 0;
    while (at < body.size()) {
        int kind = body[at] >> 4, number = body[at] & 15;
        if (kind > 1 || number > 3 || at + 17 > body.size()) return false;
        Table& t = image->tables[kind][number];
        t = Table{};
        size_t total = 0;
        for (int length = 1; length <= 16; ++length) {
            t.counts[length] = body[at + static_cast<size_t>(length)];
            total += t.counts[length];
        }
        at += 17;
        if (total > 256 || at + total > body.size()) return false;
        t.values.assign(body.begin() + static_cast<long>(at),
                        body.begin() + static_cast<long>(at + total));
        at += total;
        if (!Prepare(&t)) return false;
        t.defined = true;
    }
    return true;
}

void BuildTable(const uint32_t* counts, Table* t) {
    *t = Table{};
    FitHuffmanTable(counts, t->counts, &t->values);
    Prepare(t);
    t->defined = true;
}

// Decodes the scan's blocks; counting their symbols, or coding them with
// the fitted tables into writer. False for data that does not decode.
bool CodeBlocks(Image* image, const std::vector<ScanComponent>& scan, Input* in,
                BitWriter* writer) {
    int hMax = 1, vMax = 1;
    for (const Component& c : image->components) {
        hMax = std::max(hMax, c.h);
        vMax = std::max(vMax, c.v);
    }
    int64_t units;
    std::vector<const ScanComponent*> order; // the blocks of one unit
    if (scan.size() == 1) {
        int64_t w = (static_cast<int64_t>(image->width) * scan[0].h + hMax - 1) / hMax;
        int64_t h = (static_cast<int64_t>(image->height) * scan[0].v + vMax - 1) / vMax;
        units = ((w + 7) / 8) * ((h + 7) / 8);
        order.push_back(&scan[0]);
    } else {
        units = ((image->width + 8 * hMax - 1) / (8 * hMax)) *
                static_cast<int64_t>((image->height + 8 * vMax - 1) / (8 * vMax));
        for (const ScanComponent& c : scan)
            for (int i = 0; i < c.h * c.v; ++i)
                order.push_back(&c);
    }
    BitReader reader{in};
    for (int64_t unit = 0; unit < units; ++unit) {
        for (const ScanComponent* c : order) {
            const Table& dc = image->tables[0][c->dc];
            const Table& ac = image->tables[1][c->ac];
            int symbol = reader.Decode(dc);
            if (symbol < 0 || symbol > 11) return false;
            uint32_t extra = reader.Take(symbol);
            if (writer) {
                const Table& fitted = image->fitted[0][c->dc];
                writer->Put(static_cast<uint32_t>(fitted.code[symbol]) << symbol | extra,
                            fitted.size[symbol] + symbol);
            } else {
                ++image->counts[0][c->dc][symbol];
            }
            for (int k = 1; k < 64;) {
                symbol = reader.Decode(ac);
                if (symbol < 0) return false;
                int run = symbol >> 4, size = symbol & 15;
                if (size == 0 && run != 15) {
                    k = 64; // end of block
                } else {
                    k += run + 1;
                    if (k > 64) return false;
                }
                extra = reader.Take(size);
                if (writer) {
                    const Table& fitted = image->fitted[1][c->ac];
                    writer->Put(static_cast<uint32_t>(fitted.code[symbol]) << size | extra,
                                fitted.size[symbol] + size);
                } else {
                    ++image->counts[1][c->ac][symbol];
                }
            }
        }
        if (reader.padding > 8) return false; // ran past the data
    }
    return !in->failed;
}

// One pass over the file: the markers (copied to out when it is given, with
// the fitted tables in place of the file's), then the scan.
RecodeResult Pass(Image* image, Input* in, Output* out) {
    uint8_t start[2];
    if (!ReadBytes(in, start, 2) || start[0] != 0xFF || start[1] != 0xD8)
        return RecodeResult::kNotHandled;
    if (out) out->Put(start, 2);
    bool frame = false;
    for (;;) {
        int byte = in->Get();
        if (byte != 0xFF) return RecodeResult::kNotHandled;
        int marker;
        do
            marker = in->Get();
        while (marker == 0xFF);
        if (marker < 0) return RecodeResult::kNotHandled;
        uint8_t length[2];
        if (!ReadBytes(in, length, 2) || Big16(length) < 2) return RecodeResult::kNotHandled;
        std::vector<uint8_t> body(Big16(length) - 2u);
        if (!ReadBytes(in, body.data(), body.size())) return RecodeResult::kNotHandled;
        if (marker == 0xC4) {
            if (!out && !ParseTables(image, body)) return RecodeResult::kNotHandled;
            continue; // the fitted tables go before the scan
        }
        if (marker == 0xC0 || marker == 0xC1) {
            if (body.size() < 6 || body[0] != 8) return RecodeResult::kNotHandled;
            image->height = Big16(&body[1]);
            image->width = Big16(&body[3]);
            size_t n = body[5];
            if (image->height == 0 || image->width == 0 || n == 0 || body.size() != 6 + 3 * n)
                return RecodeResult::kNotHandled;
            image->components.clear();
            for (size_t i = 0; i < n; ++i) {
                Component c{body[6 + 3 * i], body[7 + 3 * i] >> 4, body[7 + 3 * i] & 15};
                if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return RecodeResult::kNotHandled;
                image->components.push_back(c);
            }
            frame = true;
        } else if ((marker >= 0xC2 && marker <= 0xCF) || marker == 0xD9 || marker == 0xDC ||
                   (marker == 0xDD && (body.size() != 2 || Big16(body.data()) != 0))) {
            return RecodeResult::kNotHandled; // other codings, restarts, no scan
        }
        if (marker != 0xDA) {
            if (out) {
                out->Put(0xFF);
                out->Put(static_cast<uint8_t>(marker));
                out->Put(length, 2);
                out->Put(body.data(), body.size());
            }
            continue;
        }
        // The scan: every component at once, the whole spectrum.
        if (!frame || body.empty()) return RecodeResult::kNotHandled;
        size_t n = body[0];
        if (n != image->components.size() || body.size() != 1 + 2 * n + 3 || body[1 + 2 * n] != 0 ||
            body[2 + 2 * n] != 63 || body[3 + 2 * n] != 0)
            return RecodeResult::kNotHandled;
        std::vector<ScanComponent> scan;
        for (size_t i = 0; i < n; ++i) {
            int id = body[1 + 2 * i], dc = body[2 + 2 * i] >> 4, ac = body[2 + 2 * i] & 15;
            auto c = std::find_if(image->components.begin(), image->components.end(),
                                  [id](const Component& k) { return k.id == id; });
            if (c == image->components.end() || dc > 3 || ac > 3 || !image->tables[0][dc].defined ||
                !image->tables[1][ac].defined)
                return RecodeResult::kNotHandled;
            scan.push_back(ScanComponent{c->h, c->v, dc, ac});
        }
        if (!out) {
            if (!CodeBlocks(image, scan, in, nullptr)) return RecodeResult::kNotHandled;
            return RecodeResult::kDone;
        }
        // The fitted tables, the scan's header and its blocks coded anew.
        bool used[2][4] = {};
        for (const ScanComponent& c : scan) {
            used[0][c.dc] = true;
            used[1][c.ac] = true;
        }
        std::vector<uint8_t> tables;
        for (int kind = 0; kind < 2; ++kind)
            for (int number = 0; number < 4; ++number) {
                if (!used[kind][number]) continue;
                const Table& t = image->fitted[kind][number];
                tables.push_back(static_cast<uint8_t>(kind << 4 | number));
                tables.insert(tables.end(), t.counts + 1, t.counts + 17);
                tables.insert(tables.end(), t.values.begin(), t.values.end());
            }
        out->Put(0xFF);
        out->Put(0xC4);
        out->Put(static_cast<uint8_t>((tables.size() + 2) >> 8));
        out->Put(static_cast<uint8_t>(tables.size() + 2));
        out->Put(tables.data(), tables.size());
        out->Put(0xFF);
        out->Put(0xDA);
        out->Put(length, 2);
        out->Put(body.data(), body.size());
        BitWriter writer{out};
        if (!CodeBlocks(image, scan, in, &writer)) return RecodeResult::kFailed;
        writer.End();
        out->Put(0xFF);
        out->Put(0xD9);
        return RecodeResult::kDone;
    }
}

} // namespace

// Annex K.2 and K.3: a Huffman tree over the counts and a reserved value,
// its code sizes, codes longer than 16 bits moved up in pairs, and the
// reserved code taken out.
void FitHuffmanTable(const uint32_t counts[256], uint8_t lengths[17],
                     std::vector<uint8_t>* values) {
    uint64_t frequency[257];
    bool any = false;
    for (int i = 0; i < 256; ++i) {
        frequency[i] = counts[i];
        any = any || counts[i] != 0;
    }
    if (!any) frequency[0] = 1; // a table no block uses still holds one code
    frequency[256] = 1;         // reserved, so that no code is all ones
    int codeSize[257] = {};
    int others[257];
    std::fill(others, others + 257, -1);
    for (;;) {
        int c1 = -1, c2 = -1;
        uint64_t least = UINT64_MAX;
        for (int i = 0; i <= 256; ++i)
            if (frequency[i] && frequency[i] <= least) {
                least = frequency[i];
                c1 = i;
            }
        least = UINT64_MAX;
        for (int i = 0; i <= 256; ++i)
            if (frequency[i] && frequency[i] <= least && i != c1) {
                least = frequency[i];
                c2 = i;
            }
        if (c2 < 0) break;
        frequency[c1] += frequency[c2];
        frequency[c2] = 0;
        ++codeSize[c1];
        while (others[c1] >= 0) {
            c1 = others[c1];
            ++codeSize[c1];
        }
        others[c1] = c2;
        ++codeSize[c2];
        while (others[c2] >= 0) {
            c2 = others[c2];
            ++codeSize[c2];
        }
    }
    int sizes[258] = {};
    for (int i = 0; i <= 256; ++i)
        if (codeSize[i]) ++sizes[codeSize[i]];
    // Codes longer than 16 bits: a pair of them moves up to one shorter and
    // a code of a shorter length splits to make room.
    for (int i = 257; i > 16; --i) {
        while (sizes[i] > 0) {
            int j = i - 2;
            while (sizes[j] == 0)
                --j;
            sizes[i] -= 2;
            ++sizes[i - 1];
            sizes[j + 1] += 2;
            --sizes[j];
        }
    }
    int longest = 16;
    while (sizes[longest] == 0)
        --longest;
    --sizes[longest]; // the reserved code
    lengths[0] = 0;
    for (int length = 1; length <= 16; ++length)
        lengths[length] = static_cast<uint8_t>(sizes[length]);
    // The values by their code's size, the reserved one (the longest) left out.
    values->clear();
    for (int size = 1; size <= 256; ++size)
        for (int value = 0; value < 256; ++value)
            if (codeSize[value] == size) values->push_back(static_cast<uint8_t>(value));
}

RecodeResult WriteWithFittedTables(FILE* in, const ImageSink& sink, uint64_t* bytesOut,
                                   std::string* error) {
    std::unique_ptr<Image> image(new (std::nothrow) Image);
    Input input{in, {}};
    try {
        input.buffer.resize(kBuffer);
    } catch (const std::bad_alloc&) {
        image.reset();
    }
    if (!image || std::fseek(in, 0, SEEK_SET) != 0) return RecodeResult::kNotHandled;
    RecodeResult counted = Pass(image.get(), &input, nullptr);
    if (counted != RecodeResult::kDone) return counted;
    for (int kind = 0; kind < 2; ++kind)
        for (int number = 0; number < 4; ++number)
            if (image->tables[kind][number].defined)
                BuildTable(image->counts[kind][number], &image->fitted[kind][number]);
    if (std::fseek(in, 0, SEEK_SET) != 0) return RecodeResult::kNotHandled;
    input.at = input.end = 0;
    Output output{&sink, {}, bytesOut, {}};
    try {
        output.buffer.resize(kBuffer);
    } catch (const std::bad_alloc&) {
        return RecodeResult::kNotHandled;
    }
    RecodeResult written = Pass(image.get(), &input, &output);
    output.Flush();
    if (output.failed) {
        *error = output.error;
        return RecodeResult::kFailed;
    }
    if (written != RecodeResult::kDone || input.failed) {
        *error = "cannot write the JPEG image: its data changed while it was written";
        return RecodeResult::kFailed;
    }
    return RecodeResult::kDone;
}
