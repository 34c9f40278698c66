// The shading's maps as arithmetic in 16-bit lanes (see ShadeMap), in
// vectors of kBytes bytes: each sample is widened to 16 bits, multiplied by
// the map's whole and fraction parts, carried, capped at 255, narrowed
// again and offset with saturation. Maps that are not arithmetic take the
// portable loop. Included (without include guard) by a file that first binds
// the vector type V, kBytes, the attribute QV70_X86 and the operations Load,
// Store, Zero, Splat16, Splat8, LoadLanes, UnpackLo8, UnpackHi8, MulLo16,
// MulHi16, Max16, Min16, Equal16, Add16, Sub16, Pack16, AddSat8, SubSat8 and
// Select8; it defines kX86Kernels. The sample of 16-bit lane j of the low
// (h 0) or high (h 1) half of a vector is its byte 16 (j / 8) + 8 h + j % 8.

// One map's parameters in each 16-bit lane.
struct Lanes {
    V whole, fraction, carryFrom, bias;
};

QV70_X86 inline Lanes SplatLanes(const ShadeMap& m) {
    return {Splat16(m.whole), Splat16(m.fraction), Splat16(m.carryFrom), Splat16(m.bias)};
}

// Lanes of half h of the vector at byte offset `at` of an interleaved line,
// each with the map of its sample's channel.
QV70_X86 inline Lanes ChannelLanes(const ShadeMap* maps, uint32_t at, uint32_t h) {
    alignas(64) uint16_t p[4][kBytes / 2];
    for (uint32_t j = 0; j < kBytes / 2; ++j) {
        const ShadeMap& m = maps[(at + 16 * (j / 8) + 8 * h + j % 8) % 3];
        p[0][j] = m.whole;
        p[1][j] = m.fraction;
        p[2][j] = m.carryFrom;
        p[3][j] = m.bias;
    }
    return {LoadLanes(p[0]), LoadLanes(p[1]), LoadLanes(p[2]), LoadLanes(p[3])};
}

QV70_X86 inline V Gain16(V v, const Lanes& p) {
    const V low = MulLo16(v, p.fraction);
    const V carry = Equal16(Max16(low, p.carryFrom), low); // all ones where low >= carryFrom
    const V r = Add16(Add16(MulLo16(v, p.whole), MulHi16(v, p.fraction)), p.bias);
    return Min16(Sub16(r, carry), Splat16(255));
}

QV70_X86 inline V MapVector(V x, const Lanes& low, const Lanes& high, V raise, V lower) {
    const V zero = Zero();
    const V r = Pack16(Gain16(UnpackLo8(x, zero), low), Gain16(UnpackHi8(x, zero), high));
    return SubSat8(AddSat8(r, raise), lower);
}

QV70_X86 void MapX86(uint8_t* dst, const uint8_t* src, size_t n, const ShadeMap& map) {
    size_t i = 0;
    if (map.arithmetic != 0) {
        const Lanes p = SplatLanes(map);
        const V raise = Splat8(map.raise), lower = Splat8(map.lower);
        for (; i + 2 * kBytes <= n; i += 2 * kBytes) {
            const V a = Load(src + i), b = Load(src + i + kBytes);
            Store(dst + i, MapVector(a, p, p, raise, lower));
            Store(dst + i + kBytes, MapVector(b, p, p, raise, lower));
        }
        for (; i + kBytes <= n; i += kBytes)
            Store(dst + i, MapVector(Load(src + i), p, p, raise, lower));
    }
    for (; i < n; ++i)
        dst[i] = map.table[src[i]];
}

QV70_X86 void Map3X86(uint8_t* dst, const uint8_t* src, size_t n, const ShadeMap* maps) {
    size_t i = 0;
    const bool arithmetic = maps[0].arithmetic != 0 && maps[1].arithmetic != 0 &&
                            maps[2].arithmetic != 0 && maps[0].raise == maps[1].raise &&
                            maps[0].raise == maps[2].raise && maps[0].lower == maps[1].lower &&
                            maps[0].lower == maps[2].lower;
    // Three vectors hold a whole number of pixels.
    if (arithmetic && n >= 3 * kBytes) {
        const Lanes p[3][2] = {
            {ChannelLanes(maps, 0, 0), ChannelLanes(maps, 0, 1)},
            {ChannelLanes(maps, kBytes, 0), ChannelLanes(maps, kBytes, 1)},
            {ChannelLanes(maps, 2 * kBytes, 0), ChannelLanes(maps, 2 * kBytes, 1)}};
        const V raise = Splat8(maps[0].raise), lower = Splat8(maps[0].lower);
        for (; i + 3 * kBytes <= n; i += 3 * kBytes)
            for (uint32_t c = 0; c < 3; ++c)
                Store(dst + i + c * kBytes,
                      MapVector(Load(src + i + c * kBytes), p[c][0], p[c][1], raise, lower));
    }
    for (; i < n; ++i)
        dst[i] = maps[i % 3].table[src[i]];
}

// Bytes of a vector at offset `at` of the ring row that belong to its
// channel (offsets 0, 3, 6 ...): all ones there.
QV70_X86 inline V RingSelect(uint32_t at) {
    alignas(64) uint8_t m[kBytes];
    for (uint32_t p = 0; p < kBytes; ++p)
        m[p] = (at + p) % 3 == 0 ? 0xFF : 0;
    return Load(m);
}

QV70_X86 void MapToRingX86(uint8_t* dst, const uint8_t* src, uint32_t step, uint32_t pixels,
                           const ShadeMap& map) {
    uint32_t j = 0;
    // Source and ring share the layout: each vector of source bytes is mapped
    // and its channel's bytes put into the ring row's vector. Only bytes up to
    // the last sample are read or written.
    if (step == 3 && pixels > 0 && (map.arithmetic != 0 || map.identity != 0)) {
        const size_t span = 3 * static_cast<size_t>(pixels) - 2;
        const V select[3] = {RingSelect(0), RingSelect(kBytes), RingSelect(2 * kBytes)};
        const Lanes p = SplatLanes(map);
        const V raise = Splat8(map.raise), lower = Splat8(map.lower);
        size_t b = 0;
        if (map.identity != 0) {
            // Samples shaded before (or not at all) are only moved.
            for (; b + 3 * kBytes <= span; b += 3 * kBytes)
                for (uint32_t c = 0; c < 3; ++c) {
                    const size_t at = b + c * kBytes;
                    Store(dst + at, Select8(Load(dst + at), Load(src + at), select[c]));
                }
        }
        for (uint32_t c = 0; b + kBytes <= span; b += kBytes, c = c == 2 ? 0 : c + 1) {
            V x = Load(src + b);
            if (map.identity == 0) x = MapVector(x, p, p, raise, lower);
            Store(dst + b, Select8(Load(dst + b), x, select[c]));
        }
        j = static_cast<uint32_t>((b + 2) / 3);
    }
    for (size_t o = 3 * static_cast<size_t>(j), i = static_cast<size_t>(j) * step; j < pixels;
         ++j, o += 3, i += step)
        dst[o] = map.table[src[i]];
}

// Each vector of the line is mapped once (with its channels' maps) and put
// into the ring rows under each channel's bytes.
QV70_X86 void MapToRingsX86(uint8_t* const* rows, const uint8_t* src, uint32_t pixels,
                            const ShadeMap* maps) {
    const size_t n = 3 * static_cast<size_t>(pixels);
    size_t b = 0;
    const bool identity = maps[0].identity != 0 && maps[1].identity != 0 && maps[2].identity != 0;
    const bool arithmetic = maps[0].arithmetic != 0 && maps[1].arithmetic != 0 &&
                            maps[2].arithmetic != 0 && maps[0].raise == maps[1].raise &&
                            maps[0].raise == maps[2].raise && maps[0].lower == maps[1].lower &&
                            maps[0].lower == maps[2].lower;
    if (identity || arithmetic) {
        const Lanes p[3][2] = {
            {ChannelLanes(maps, 0, 0), ChannelLanes(maps, 0, 1)},
            {ChannelLanes(maps, kBytes, 0), ChannelLanes(maps, kBytes, 1)},
            {ChannelLanes(maps, 2 * kBytes, 0), ChannelLanes(maps, 2 * kBytes, 1)}};
        // select[c][k]: channel k's bytes of vector c of three.
        V select[3][3];
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t k = 0; k < 3; ++k)
                select[c][k] = RingSelect(c * kBytes + 3 - k);
        const V raise = Splat8(maps[0].raise), lower = Splat8(maps[0].lower);
        for (; b + 3 * kBytes <= n; b += 3 * kBytes)
            for (uint32_t c = 0; c < 3; ++c) {
                const size_t at = b + c * kBytes;
                V x = Load(src + at);
                if (!identity) x = MapVector(x, p[c][0], p[c][1], raise, lower);
                for (uint32_t k = 0; k < 3; ++k)
                    if (rows[k] != nullptr)
                        Store(rows[k] + at, Select8(Load(rows[k] + at), x, select[c][k]));
            }
    }
    for (; b < n; ++b)
        if (rows[b % 3] != nullptr) rows[b % 3][b] = maps[b % 3].table[src[b]];
}

constexpr ShadeKernels kX86Kernels = {MapX86, Map3X86, MapToRingX86, MapToRingsX86};
