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
    V shift, whole, fraction, carryFrom, bias;
};

QV70_X86 inline Lanes SplatLanes(const ShadeMap& m) {
    return {Splat16(m.shift), Splat16(m.whole), Splat16(m.fraction), Splat16(m.carryFrom),
            Splat16(m.bias)};
}

// Lanes of half h of the vector at byte offset `at` of an interleaved line,
// each with the map of its sample's channel.
QV70_X86 inline Lanes ChannelLanes(const ShadeMap* maps, uint32_t at, uint32_t h) {
    alignas(64) uint16_t p[5][kBytes / 2];
    for (uint32_t j = 0; j < kBytes / 2; ++j) {
        const ShadeMap& m = maps[(at + 16 * (j / 8) + 8 * h + j % 8) % 3];
        p[0][j] = m.shift;
        p[1][j] = m.whole;
        p[2][j] = m.fraction;
        p[3][j] = m.carryFrom;
        p[4][j] = m.bias;
    }
    return {LoadLanes(p[0]), LoadLanes(p[1]), LoadLanes(p[2]), LoadLanes(p[3]), LoadLanes(p[4])};
}

// The gain of 16-bit samples v; without kCarry every lane's carryFrom is 0
// (a carry always, which its bias holds).
template <bool kCarry> QV70_X86 inline V Gain16(V v, const Lanes& p) {
    const V u = Add16(v, p.shift);
    V r = Add16(Add16(MulLo16(u, p.whole), MulHi16(u, p.fraction)), p.bias);
    if (kCarry) {
        const V low = MulLo16(u, p.fraction);
        r = Sub16(r, Equal16(Max16(low, p.carryFrom), low)); // all ones where low >= carryFrom
    } else {
        r = Add16(r, Splat16(1));
    }
    return Min16(r, Splat16(255));
}

template <bool kCarry>
QV70_X86 inline V MapVectorAs(V x, const Lanes& low, const Lanes& high, V raise, V lower) {
    const V zero = Zero();
    const V r =
        Pack16(Gain16<kCarry>(UnpackLo8(x, zero), low), Gain16<kCarry>(UnpackHi8(x, zero), high));
    return SubSat8(AddSat8(r, raise), lower);
}

QV70_X86 inline V MapVector(V x, const Lanes& low, const Lanes& high, V raise, V lower) {
    return MapVectorAs<true>(x, low, high, raise, lower);
}

QV70_X86 void MapX86(uint8_t* dst, const uint8_t* src, size_t n, const ShadeMap& map) {
    size_t i = 0;
    if (map.arithmetic != 0) {
        const Lanes p = SplatLanes(map);
        const V raise = Splat8(map.raise), lower = Splat8(map.lower);
        if (map.carryFrom == 0) {
            for (; i + 2 * kBytes <= n; i += 2 * kBytes) {
                const V a = Load(src + i), b = Load(src + i + kBytes);
                Store(dst + i, MapVectorAs<false>(a, p, p, raise, lower));
                Store(dst + i + kBytes, MapVectorAs<false>(b, p, p, raise, lower));
            }
        }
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
        const bool carryless =
            maps[0].carryFrom == 0 && maps[1].carryFrom == 0 && maps[2].carryFrom == 0;
        for (; i + 3 * kBytes <= n; i += 3 * kBytes)
            for (uint32_t c = 0; c < 3; ++c) {
                const V x = Load(src + i + c * kBytes);
                Store(dst + i + c * kBytes,
                      carryless ? MapVectorAs<false>(x, p[c][0], p[c][1], raise, lower)
                                : MapVector(x, p[c][0], p[c][1], raise, lower));
            }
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
    const bool carryless = !identity && arithmetic && maps[0].carryFrom == 0 &&
                           maps[1].carryFrom == 0 && maps[2].carryFrom == 0;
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
                if (carryless)
                    x = MapVectorAs<false>(x, p[c][0], p[c][1], raise, lower);
                else if (!identity)
                    x = MapVector(x, p[c][0], p[c][1], raise, lower);
                for (uint32_t k = 0; k < 3; ++k)
                    if (rows[k] != nullptr)
                        Store(rows[k] + at, Select8(Load(rows[k] + at), x, select[c][k]));
            }
    }
    for (; b < n; ++b)
        if (rows[b % 3] != nullptr) rows[b % 3][b] = maps[b % 3].table[src[b]];
}

constexpr ShadeKernels kX86Kernels = {MapX86, Map3X86, MapToRingX86, MapToRingsX86};
