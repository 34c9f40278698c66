// A whole letter-size page through the scan module's exports, the virtual
// scanner delivering every line at once, beside a memcpy of the same output
// bytes. The scanner's own image synthesis is part of the time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "qv70_virtual.h"

namespace {

struct PageCase {
    const char* name;
    int32_t mode, x, y;
};

const PageCase kPages[] = {
    {"gray_300", KOR_MODE_GRAY, 300, 300},
    {"colour_300_host_aligned", KOR_MODE_COLOR, 300, 300},
    {"colour_600_resampled", KOR_MODE_COLOR, 600, 600},
};

// One process-wide set-up: settings folder, virtual clock, scanner, module.
bool OpenOnce() {
    static bool open = [] {
        static char dir[] = "/tmp/qv70-bench-pipe-XXXXXX";
        if (mkdtemp(dir) == nullptr) return false;
        std::ofstream(std::string(dir) + "/qv70_32.ini") << "[Control]\n";
        PlatformSetConfigDir(dir);
        const std::string counter = "/qv70-bench-pipe-" + std::to_string(getpid());
        PlatformSetCounterName(counter.c_str());
        PlatformUseVirtualClock(1000, 0);
        VirtualInstallProvider();
        VirtualScanner* scanner = VirtualCreate("mk4810-plus"); // 8.5 x 14 inch bed
        VirtualAttach(0, scanner);
        if (KOR_SCAN_InitModule(0, 0) != 0) return false;
        char name[17] = {};
        DriverCaps caps{};
        caps.productName = name;
        return KOR_SCAN_GetDrvCap(&caps) == 0;
    }();
    return open;
}

ScanParam Letter(const PageCase& c) {
    ScanParam p{};
    p.scanMode = c.mode;
    p.grayChannel = 2;
    p.xResolution = c.x;
    p.yResolution = c.y;
    p.right = 8500;
    p.bottom = 11000;
    return p;
}

// Bytes of the page's output rows.
int64_t PageBytes(const PageCase& c) {
    const ScanParam p = Letter(c);
    KOR_SCAN_SetParam(&p);
    ScanInfo info{};
    KOR_SCAN_GetInfo(0, &info);
    return static_cast<int64_t>(info.imageHeight) * info.rowStride;
}

void BM_Page(benchmark::State& state, const PageCase& c) {
    if (!OpenOnce()) {
        state.SkipWithError("no module");
        return;
    }
    const int64_t bytes = PageBytes(c);
    std::vector<uint8_t> image(static_cast<size_t>(bytes));
    for (auto _ : state) {
        const ScanParam p = Letter(c);
        KOR_SCAN_SetParam(&p);
        ScanInfo info{};
        KOR_SCAN_GetInfo(0, &info);
        ScanStartInfo start{};
        if (KOR_SCAN_StartScan(0, 0, &start) != 0) {
            state.SkipWithError("start failed");
            break;
        }
        int32_t lines = 0;
        while (lines < start.imageHeight) {
            const int32_t n = std::min(64, start.imageHeight - lines);
            const int32_t r = KOR_SCAN_GetData(
                image.data() + static_cast<size_t>(lines) * start.rowStride, 0, 0, n);
            if (r <= 0) break;
            lines += r;
        }
        KOR_SCAN_EndScan();
        if (lines != start.imageHeight) {
            state.SkipWithError("short image");
            break;
        }
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_Memcpy(benchmark::State& state, const PageCase& c) {
    if (!OpenOnce()) {
        state.SkipWithError("no module");
        return;
    }
    const int64_t bytes = PageBytes(c);
    std::vector<uint8_t> from(static_cast<size_t>(bytes), 1), to(static_cast<size_t>(bytes));
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), to.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

const bool kRegistered = [] {
    for (const PageCase& c : kPages) {
        benchmark::RegisterBenchmark((std::string("page/") + c.name).c_str(), BM_Page, c)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
        benchmark::RegisterBenchmark((std::string("memcpy/") + c.name).c_str(), BM_Memcpy, c)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
