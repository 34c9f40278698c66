// Throughput of the resampler: whole letter pages through ScaleLines, its
// line functions and row drivers on full-page widths (5100 pixels at 600 dpi,
// 2550 at 300 dpi) and its blends, each next to a memcpy of the same output
// bytes in the same run. Bytes counted are output bytes made. After the run a
// summary gives each case's time over its memcpy (medians when repeated).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "scaler.h"

namespace {

// Registers cases beside memcpy partners, runs them and divides their times. Line, Rows, Blend and
// Memcpy are the timed bodies, fed by Image, whose fixed seed gives the same bytes on every run.
// RegisterAll builds the names and sizes from tables, RatioReporter gathers times by name as runs
// are reported, and PrintRatios pairs them up at the end. A pair therefore needs matching names
// and one time unit, as the ratio is taken without conversion.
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
        // Makes the compiler treat dst as read, so the copy is not dropped as useless work.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// One line through the scaler's line function.
void Line(benchmark::State& state, uint32_t bits, uint32_t srcPixels, uint32_t dstPixels) {
    ScalerState* scaler = nullptr;
    // One line in and one line out. The function timed is the one CreateScaler leaves in
    // scaleLine; the case's name is only a label.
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
    // dstLineBytes is read here, before DestroyScaler takes the scaler away.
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
        // Each pass works on a scaler of its own, and its destruction, like its creation, falls
        // outside the timed stretch.
        state.PauseTiming();
        ScalerState* scaler = nullptr;
        if (CreateScaler(bits, srcLineBytes, srcPixels, srcLines, dstPixels, dstLines, &scaler) !=
            0) {
            state.SkipWithError("no memory");
            return;
        }
        // The braces zero whatever fields are not set below.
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
    // The 64-bit iteration count comes first, so the whole product is worked out in 64 bits. With
    // 3300 rows of 7650 bytes, 32 bits would run out at 171 passes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dstLines * dstLineBytes);
}

// One blend over bytes: a row's, or a whole image's at once.
void Blend(benchmark::State& state, BlendRowsFn blend, uint32_t bytes) {
    // Each call of Image starts from the same seed, so prev and cur hold equal bytes in separate
    // buffers.
    std::vector<uint8_t> prev = Image(bytes), cur = Image(bytes), dst(bytes);
    for (auto _ : state) {
        blend(bytes, dst.data(), prev.data(), cur.data());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// Size(24, 5100, 2550) gives "24bit/5100->2550".
std::string Size(uint32_t bits, uint32_t from, uint32_t to) {
    return std::to_string(bits) + "bit/" + std::to_string(from) + "->" + std::to_string(to);
}

// Sizes go into the names because RatioReporter keeps one time per name; the two 24-bit
// ShrinkImage cases would otherwise overwrite each other. A new case needs a partner with the same
// name after "memcpy/", or the summary leaves it out, and the same unit, or its ratio is off by
// the factor between the units.
void RegisterAll() {
    // Whole letter pages (8.5 x 11 inches at 600, 450 and 300 dpi) in one
    // call, as a scan at the hardware resolution resampled to the one asked for.
    struct ImageCase {
        const char* name;
        uint32_t bits, srcPixels, srcLines, dstPixels, dstLines;
    };
    const ImageCase images[] = {
        {"ShrinkImage", 24, 5100, 6600, 3825, 4950},  {"ShrinkImage", 24, 5100, 6600, 2550, 3300},
        {"ShrinkImage", 8, 5100, 6600, 2550, 3300},   {"EnlargeImage", 24, 2550, 3300, 5100, 6600},
        {"EnlargeImage", 24, 3825, 4950, 5100, 6600},
    };
    for (const ImageCase& c : images) {
        const std::string size = std::to_string(c.bits) + "bit/" + std::to_string(c.srcPixels) +
                                 "x" + std::to_string(c.srcLines) + "->" +
                                 std::to_string(c.dstPixels) + "x" + std::to_string(c.dstLines);
        benchmark::RegisterBenchmark((std::string(c.name) + "/" + size).c_str(), Rows, c.bits,
                                     c.srcPixels, c.srcLines, c.dstPixels, c.dstLines)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        // The partner copies as many bytes as the case writes, dstLines output rows, not the bytes
        // it reads.
        benchmark::RegisterBenchmark(("memcpy/" + std::string(c.name) + "/" + size).c_str(), Memcpy,
                                     static_cast<size_t>(c.dstLines) *
                                         ScalerRowBytes(c.dstPixels, c.bits))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    {
        // The page is blended as one long row: 6600 rows of 15300 bytes come to 100980000, which
        // fits the 32-bit count Blend takes.
        const uint32_t bytes = 6600 * ScalerRowBytes(5100, 24);
        benchmark::RegisterBenchmark("AverageRows/image/24bit/5100x6600", Blend, AverageRows, bytes)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("memcpy/AverageRows/image/24bit/5100x6600", Memcpy, bytes)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }

    struct LineCase {
        const char* name;
        uint32_t bits, srcPixels, dstPixels;
    };
    // Halved, doubled and equal widths, then the 3:4 step (5100 * 3 / 4 = 3825) in both
    // directions.
    const LineCase lines[] = {
        {"ShrinkLine24", 24, 5100, 2550}, {"ShrinkLine8", 8, 5100, 2550},
        {"ShrinkLine1", 1, 5100, 2550},   {"EnlargeLine24", 24, 2550, 5100},
        {"EnlargeLine8", 8, 2550, 5100},  {"EnlargeLine1", 1, 2550, 5100},
        {"CopyLine", 24, 5100, 5100},     {"CopyLine", 8, 5100, 5100},
        {"ShrinkLine24", 24, 5100, 3825}, {"EnlargeLine24", 24, 3825, 5100},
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
        // UseRealTime adds "/real_time" to this name but the partner below goes without it, so the
        // two match only after ReportRuns has cut the suffix off.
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
        benchmark::RegisterBenchmark(("memcpy/AverageRows/" + size).c_str(), Memcpy, bytes);
        // RepeatRow gets a memcpy of its own, though the size is the same as for AverageRows,
        // because partners are found by name alone.
        benchmark::RegisterBenchmark(("RepeatRow/" + size).c_str(), Blend, RepeatRow, bytes);
        benchmark::RegisterBenchmark(("memcpy/RepeatRow/" + size).c_str(), Memcpy, bytes);
    }
}

// The console report, keeping each case's real time per iteration (the
// median where repetitions are aggregated) for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // With repetitions the single runs are reported before their aggregates, so the median is
    // stored last and replaces them. The run name carries no aggregate suffix, which puts both
    // under the same key.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // Mean, deviation and the other aggregates share the median's key and would overwrite
            // it.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // Pairs are matched by name, whichever clock each case reports.
            std::string name = run.run_name.str();
            const std::string realTime = "/real_time";
            // The size is tested first, since the subtraction would wrap round for a name shorter
            // than the suffix.
            if (name.size() > realTime.size() &&
                name.compare(name.size() - realTime.size(), realTime.size(), realTime) == 0)
                name.resize(name.size() - realTime.size());
            // This is in the case's own time unit. Both halves of a pair are registered with the
            // same one, so 20 ms over 5 ms prints as 4.00.
            times_[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        std::printf("\n%-60s %10s\n", "case / memcpy of its output bytes", "ratio");
        for (const auto& [name, time] : times_) {
            if (name.rfind("memcpy/", 0) == 0) continue;
            const auto copy = times_.find("memcpy/" + name);
            // A filter on the command line can leave the partner out; such a case gets no ratio.
            // The second test keeps the division from zero.
            if (copy == times_.end() || copy->second <= 0) continue;
            std::printf("%-60s %10.2f\n", name.c_str(), time / copy->second);
        }
    }

  private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    // Initialize has taken its own flags out of argv, so whatever is left is unknown and ends the
    // program before anything is timed.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The times are gathered while the benchmarks run, so the ratios can only be printed after
    // them.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
