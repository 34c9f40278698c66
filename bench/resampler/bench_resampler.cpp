// Throughput of the resampler's line functions and row drivers on full-page
// widths (5100 pixels at 600 dpi, 2550 at 300 dpi), each next to a memcpy of
// the same bytes in the same run. Bytes counted are output bytes made.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scaler.h"

namespace {

std::vector<uint8_t> Image(size_t bytes) {
    std::mt19937 rng(5100);
    std::vector<uint8_t> image(bytes);
    // Smooth content like a scan, with some noise.
    for (size_t i = 0; i < bytes; ++i)
        image[i] = static_cast<uint8_t>((i / 7) + (rng() & 15));
    return image;
}

void Memcpy(benchmark::State& state, size_t bytes) {
    std::vector<uint8_t> src = Image(bytes), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// One line through the scaler's line function.
void Line(benchmark::State& state, uint32_t bits, uint32_t srcPixels, uint32_t dstPixels) {
    ScalerState* scaler = nullptr;
    if (CreateScaler(bits, ScalerPixelBytes(srcPixels, bits), srcPixels, 1, dstPixels, 1,
                     &scaler) != 0) {
        state.SkipWithError("no memory");
        return;
    }
    std::vector<uint8_t> src = Image(ScalerPixelBytes(srcPixels, bits));
    std::vector<uint8_t> dst(scaler->dstLineBytes);
    for (auto _ : state) {
        scaler->scaleLine(scaler, dst.data(), src.data());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * scaler->dstLineBytes);
    DestroyScaler(scaler);
}

// A whole image of srcLines through ScaleLines in one call; creation is not timed.
void Rows(benchmark::State& state, uint32_t bits, uint32_t srcPixels, uint32_t srcLines,
          uint32_t dstPixels, uint32_t dstLines) {
    const uint32_t srcLineBytes = ScalerRowBytes(srcPixels, bits);
    const uint32_t dstLineBytes = ScalerRowBytes(dstPixels, bits);
    std::vector<uint8_t> src = Image(static_cast<size_t>(srcLines) * srcLineBytes);
    std::vector<uint8_t> dst(static_cast<size_t>(dstLines) * dstLineBytes);
    for (auto _ : state) {
        state.PauseTiming();
        ScalerState* scaler = nullptr;
        if (CreateScaler(bits, srcLineBytes, srcPixels, srcLines, dstPixels, dstLines, &scaler) !=
            0) {
            state.SkipWithError("no memory");
            return;
        }
        ScalerCall call{};
        call.scaler = scaler;
        call.src = src.data();
        call.srcLinesAvail = srcLines;
        call.dst = dst.data();
        call.dstLinesWanted = dstLines;
        state.ResumeTiming();
        ScaleLines(&call);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        state.PauseTiming();
        DestroyScaler(scaler);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dstLines * dstLineBytes);
}

void Blend(benchmark::State& state, BlendRowsFn blend, uint32_t bytes) {
    std::vector<uint8_t> prev = Image(bytes), cur = Image(bytes), dst(bytes);
    for (auto _ : state) {
        blend(bytes, dst.data(), prev.data(), cur.data());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

std::string Size(uint32_t bits, uint32_t from, uint32_t to) {
    return std::to_string(bits) + "bit/" + std::to_string(from) + "->" + std::to_string(to);
}

void RegisterAll() {
    struct LineCase {
        const char* name;
        uint32_t bits, srcPixels, dstPixels;
    };
    const LineCase lines[] = {
        {"ShrinkLine24", 24, 5100, 2550}, {"ShrinkLine8", 8, 5100, 2550},
        {"ShrinkLine1", 1, 5100, 2550},   {"EnlargeLine24", 24, 2550, 5100},
        {"EnlargeLine8", 8, 2550, 5100},  {"EnlargeLine1", 1, 2550, 5100},
        {"CopyLine", 24, 5100, 5100},     {"CopyLine", 8, 5100, 5100},
    };
    for (const LineCase& c : lines) {
        const std::string size = Size(c.bits, c.srcPixels, c.dstPixels);
        benchmark::RegisterBenchmark((std::string(c.name) + "/" + size).c_str(), Line, c.bits,
                                     c.srcPixels, c.dstPixels);
        benchmark::RegisterBenchmark(("memcpy/" + std::string(c.name) + "/" + size).c_str(), Memcpy,
                                     ScalerRowBytes(c.dstPixels, c.bits));
    }

    // Full-page widths, 256 source lines: vertical 2:1 with the line
    // function of the same direction.
    struct RowCase {
        const char* name;
        uint32_t bits, srcPixels, srcLines, dstPixels, dstLines;
    };
    const RowCase rows[] = {
        {"ShrinkRows", 24, 5100, 256, 2550, 128},  {"ShrinkRows", 8, 5100, 256, 2550, 128},
        {"EnlargeRows", 24, 2550, 128, 5100, 256}, {"EnlargeRows", 8, 2550, 128, 5100, 256},
        {"CopyRows", 24, 5100, 256, 5100, 256},    {"CopyRows", 8, 5100, 256, 5100, 256},
    };
    for (const RowCase& c : rows) {
        const std::string size = Size(c.bits, c.srcPixels, c.dstPixels) + "/" +
                                 std::to_string(c.srcLines) + "->" + std::to_string(c.dstLines);
        benchmark::RegisterBenchmark((std::string(c.name) + "/" + size).c_str(), Rows, c.bits,
                                     c.srcPixels, c.srcLines, c.dstPixels, c.dstLines)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("memcpy/" + std::string(c.name) + "/" + size).c_str(), Memcpy,
                                     static_cast<size_t>(c.dstLines) *
                                         ScalerRowBytes(c.dstPixels, c.bits));
    }

    for (uint32_t bits : {24u, 8u}) {
        const uint32_t bytes = ScalerRowBytes(5100, bits);
        const std::string size = std::to_string(bits) + "bit/5100";
        benchmark::RegisterBenchmark(("AverageRows/" + size).c_str(), Blend, AverageRows, bytes);
        benchmark::RegisterBenchmark(("RepeatRow/" + size).c_str(), Blend, RepeatRow, bytes);
        benchmark::RegisterBenchmark(("memcpy/rows/" + size).c_str(), Memcpy, bytes);
    }
}

} // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
