// The shading's table lookups in 64-byte vectors with AVX-512 BW and VBMI: a
// 256-entry byte table is four registers, looked up as two two-register
// 128-entry lookups blended on the sample's bit 7; the 24-bit ring's
// channels are written with byte-masked stores. Included (without include
// guard) by a file that first binds the vector type V512, the mask type M64,
// the attribute QV70_VBMI and the operations Load, Store, MaskzLoad,
// MaskStore, Permute2, Blend, SignBits and MaskzPermute; it defines
// kVbmiKernels. The module binds them to the processor's instructions, the
// tests also to a portable implementation of them.

// Bit p set where sample p of a 64-byte vector whose first sample is of
// channel phase belongs to channel k.
constexpr uint64_t ChannelMask(uint32_t phase, uint32_t k) {
    uint64_t m = 0;
    for (uint32_t p = 0; p < 64; ++p)
        if ((phase + p) % 3 == k) m |= uint64_t{1} << p;
    return m;
}

constexpr uint64_t kChannelMask[3][3] = {
    {ChannelMask(0, 0), ChannelMask(0, 1), ChannelMask(0, 2)},
    {ChannelMask(1, 0), ChannelMask(1, 1), ChannelMask(1, 2)},
    {ChannelMask(2, 0), ChannelMask(2, 1), ChannelMask(2, 2)},
};

// Spreading 64 plane samples over 192 ring bytes: byte p of part c takes
// sample (64c + p) / 3.
struct SpreadIndex {
    uint8_t index[3][64];
};
constexpr SpreadIndex MakeSpreadIndex() {
    SpreadIndex s{};
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t p = 0; p < 64; ++p)
            s.index[c][p] = static_cast<uint8_t>((64 * c + p) / 3);
    return s;
}
constexpr SpreadIndex kSpread = MakeSpreadIndex();

inline uint64_t FirstBits(size_t n) {
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

struct Table {
    V512 q0, q1, q2, q3;
};

QV70_VBMI inline Table LoadTable(const uint8_t* t) {
    return {Load(t), Load(t + 64), Load(t + 128), Load(t + 192)};
}

QV70_VBMI inline V512 Lookup(const Table& t, V512 v) {
    const V512 low = Permute2(t.q0, v, t.q1);
    const V512 high = Permute2(t.q2, v, t.q3);
    return Blend(SignBits(v), low, high);
}

QV70_VBMI void MapVbmi(uint8_t* dst, const uint8_t* src, size_t n, const ShadeMap& map) {
    const Table t = LoadTable(map.table);
    size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        const V512 a = Load(src + i);
        const V512 b = Load(src + i + 64);
        Store(dst + i, Lookup(t, a));
        Store(dst + i + 64, Lookup(t, b));
    }
    for (; i < n; i += 64) {
        const M64 m = FirstBits(n - i);
        MaskStore(dst + i, m, Lookup(t, MaskzLoad(m, src + i)));
    }
}

// One vector of interleaved samples whose first is of channel phase.
QV70_VBMI inline V512 Lookup3(const Table* t, V512 v, uint32_t phase) {
    V512 r = Lookup(t[0], v);
    r = Blend(kChannelMask[phase][1], r, Lookup(t[1], v));
    return Blend(kChannelMask[phase][2], r, Lookup(t[2], v));
}

QV70_VBMI void Map3Vbmi(uint8_t* dst, const uint8_t* src, size_t n, const ShadeMap* maps) {
    const Table t[3] = {LoadTable(maps[0].table), LoadTable(maps[1].table),
                        LoadTable(maps[2].table)};
    size_t i = 0;
    for (; i + 192 <= n; i += 192)
        for (uint32_t c = 0; c < 3; ++c)
            Store(dst + i + 64 * c, Lookup3(t, Load(src + i + 64 * c), c));
    for (uint32_t c = 0; i < n; i += 64, ++c) {
        const M64 m = FirstBits(n - i);
        MaskStore(dst + i, m, Lookup3(t, MaskzLoad(m, src + i), c));
    }
}

QV70_VBMI void MapToRingVbmi(uint8_t* dst, const uint8_t* src, uint32_t step, uint32_t pixels,
                             const ShadeMap& map) {
    if (pixels == 0) return;
    const uint8_t* table = map.table;
    const Table t = LoadTable(table);
    if (step == 3) {
        // Source and ring share the layout: the channel's bytes of each vector
        // are looked up and stored under the channel's mask.
        const size_t span = 3 * static_cast<size_t>(pixels) - 2;
        size_t b = 0;
        for (; b + 192 <= span; b += 192)
            for (uint32_t c = 0; c < 3; ++c)
                MaskStore(dst + b + 64 * c, kChannelMask[c][0], Lookup(t, Load(src + b + 64 * c)));
        for (uint32_t c = 0; b < span; b += 64, ++c) {
            const M64 m = kChannelMask[c][0] & FirstBits(span - b);
            MaskStore(dst + b, m, Lookup(t, MaskzLoad(m, src + b)));
        }
        return;
    }
    if (step != 1) {
        for (uint32_t j = 0, o = 0, i = 0; j < pixels; ++j, o += 3, i += step)
            dst[o] = table[src[i]];
        return;
    }
    const V512 spread[3] = {Load(kSpread.index[0]), Load(kSpread.index[1]), Load(kSpread.index[2])};
    for (uint32_t j = 0; j < pixels; j += 64, dst += 192) {
        const uint32_t r = pixels - j < 64 ? pixels - j : 64;
        const V512 v = Lookup(t, MaskzLoad(FirstBits(r), src + j));
        for (uint32_t c = 0; c < 3 && 64 * c < 3 * r; ++c) {
            const M64 m = kChannelMask[c][0] & FirstBits(3 * r - 64 * c);
            MaskStore(dst + 64 * c, m, MaskzPermute(m, spread[c], v));
        }
    }
}

QV70_VBMI void MapToRingsVbmi(uint8_t* const* rows, const uint8_t* src, uint32_t pixels,
                              const ShadeMap* maps) {
    for (uint32_t k = 0; k < 3; ++k)
        if (rows[k] != nullptr) MapToRingVbmi(rows[k] + k, src + k, 3, pixels, maps[k]);
}

constexpr ShadeKernels kVbmiKernels = {MapVbmi, Map3Vbmi, MapToRingVbmi, MapToRingsVbmi};
