// Whole letter-size pages through the scan module's exports, beside a
// memcpy of the same output bytes.
//
// page/...: the virtual scanner delivers every line at once; its own image
// synthesis is part of the time.
// host/...: the host's share alone. A first scan of the page records the
// virtual scanner's replies to the image reads; every timed scan then gets
// those replies from a replay device (a memcpy of the recorded raw lines),
// and the time spent inside the device (the replay's copies and every other
// command the virtual scanner still answers) is taken off the page's wall
// time. What is left is the scan module, the command module and the
// platform layer: shading, alignment, resampling, delivery and the requests.
//
// host/...@level: the same with the shading's vector copies capped at level
// (QV70_SHADE_VECTORS), one case for each level the processor runs.
//
// After the run a summary gives each case's median (or mean, without
// repetitions) against the memcpy of its output bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "qv70_virtual.h"
#include "request_blocks.h"

namespace {

struct PageCase {
    const char* name;
    int32_t mode, x, y;
};

// Colour 600 and 300 are aligned by the host (the device cannot hold the
// rows of a letter width); 600 dpi is the hardware's own resolution, so
// nothing is resampled, nor at gray 300.
const PageCase kPages[] = {
    {"gray_300", KOR_MODE_GRAY, 300, 300},
    {"colour_300_host_aligned", KOR_MODE_COLOR, 300, 300},
    {"colour_600_resampled", KOR_MODE_COLOR, 600, 600},
};
const PageCase kHostPages[] = {
    {"colour_600_host_aligned", KOR_MODE_COLOR, 600, 600},
    {"gray_300", KOR_MODE_GRAY, 300, 300},
};

// ---------------------------------------------------------------------------
// The replay device

using Clock = std::chrono::steady_clock;

struct RecordedRead {
    uint32_t transfer;
    uint32_t bytes; // copied into the caller's buffer
    bool ok;
    uint8_t srbStatus;
    uint8_t sense[kSenseLength];
};

struct ReplayDevice {
    VirtualScanner* scanner = nullptr;
    enum class Mode { Pass, Record, Play } mode = Mode::Pass;
    std::vector<RecordedRead> reads;
    std::vector<uint8_t> data;
    size_t nextRead = 0, nextByte = 0;
    bool diverged = false;
    double deviceSeconds = 0; // inside the device since the last reset
};

ReplayDevice gReplay;
int gDigit = 0;

void* OpenReplay(void*, int index) {
    return index == 0 ? &gDigit : nullptr;
}

void CloseReplay(void*, void*) {}

bool ImageRead(const ScsiScanCmd* cmd) {
    return cmd->Cdb[0] == kOpRead && cmd->Cdb[2] == 0;
}

bool ReplayCommand(void*, void* device, const ScsiScanCmd* cmd, uint8_t* data, uint32_t dataLength,
                   uint8_t* srbStatus, uint8_t* sense) {
    if (device == nullptr || cmd == nullptr || srbStatus == nullptr || sense == nullptr)
        return false;
    ReplayDevice& r = gReplay;
    const Clock::time_point start = Clock::now();
    bool ok;
    const uint32_t room = data != nullptr ? std::min(cmd->TransferLength, dataLength) : 0;
    if (r.mode == ReplayDevice::Mode::Play && ImageRead(cmd)) {
        if (r.nextRead >= r.reads.size() || r.reads[r.nextRead].transfer != cmd->TransferLength ||
            r.reads[r.nextRead].bytes > room) {
            r.diverged = true;
            ok = false;
        } else {
            const RecordedRead& read = r.reads[r.nextRead++];
            std::memcpy(data, r.data.data() + r.nextByte, read.bytes);
            r.nextByte += read.bytes;
            *srbStatus = read.srbStatus;
            std::memcpy(sense, read.sense, kSenseLength);
            ok = read.ok;
        }
    } else {
        ok = VirtualExecuteCommand(r.scanner, cmd, data, dataLength, srbStatus, sense);
        if (r.mode == ReplayDevice::Mode::Record && ImageRead(cmd)) {
            RecordedRead read{cmd->TransferLength, room, ok, *srbStatus, {}};
            std::memcpy(read.sense, sense, kSenseLength);
            r.reads.push_back(read);
            r.data.insert(r.data.end(), data, data + room);
        }
    }
    r.deviceSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    return ok;
}

// One process-wide set-up: settings folder, virtual clock, scanner behind
// the replay device, module.
bool OpenOnce() {
    static bool open = [] {
        static char dir[] = "/tmp/qv70-bench-pipe-XXXXXX";
        if (mkdtemp(dir) == nullptr) return false;
        std::ofstream(std::string(dir) + "/qv70_32.ini") << "[Control]\n";
        PlatformSetConfigDir(dir);
        const std::string counter = "/qv70-bench-pipe-" + std::to_string(getpid());
        PlatformSetCounterName(counter.c_str());
        PlatformUseVirtualClock(1000, 0);
        gReplay.scanner = VirtualCreate("mk4810-plus"); // 8.5 x 14 inch bed
        if (gReplay.scanner == nullptr) return false;
        const DeviceProvider provider{nullptr, OpenReplay, CloseReplay, ReplayCommand};
        PlatformInstallDeviceProvider(&provider);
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

// One whole page into image: empty, or what went wrong.
std::string ScanPage(const PageCase& c, std::vector<uint8_t>& image) {
    const ScanParam p = Letter(c);
    KOR_SCAN_SetParam(&p);
    ScanInfo info{};
    KOR_SCAN_GetInfo(0, &info);
    ScanStartInfo start{};
    if (KOR_SCAN_StartScan(0, 0, &start) != 0) return "start failed";
    int32_t lines = 0;
    while (lines < start.imageHeight) {
        const int32_t n = std::min(64, start.imageHeight - lines);
        const int32_t r =
            KOR_SCAN_GetData(image.data() + static_cast<size_t>(lines) * start.rowStride, 0, 0, n);
        if (r <= 0) break;
        lines += r;
    }
    KOR_SCAN_EndScan();
    if (lines != start.imageHeight) return "short image";
    return {};
}

void BM_Page(benchmark::State& state, const PageCase& c) {
    if (!OpenOnce()) {
        state.SkipWithError("no module");
        return;
    }
    gReplay.mode = ReplayDevice::Mode::Pass;
    const int64_t bytes = PageBytes(c);
    std::vector<uint8_t> image(static_cast<size_t>(bytes));
    for (auto _ : state) {
        const std::string error = ScanPage(c, image);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The shading's vector levels the processor runs, by the names
// QV70_SHADE_VECTORS takes.
std::vector<std::string> ShadeLevels() {
    std::vector<std::string> levels{"portable"};
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (__builtin_cpu_supports("sse4.1")) levels.push_back("sse4.1");
    if (__builtin_cpu_supports("avx2")) levels.push_back("avx2");
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"))
        levels.push_back("avx512vbmi");
#endif
#endif
    return levels;
}

// The cap of the shading's vector copies for as long as it lives (none for
// an empty level).
struct ShadeCap {
    explicit ShadeCap(const std::string& level) {
        if (!level.empty()) setenv("QV70_SHADE_VECTORS", level.c_str(), 1);
    }
    ~ShadeCap() { unsetenv("QV70_SHADE_VECTORS"); }
    ShadeCap(const ShadeCap&) = delete;
    ShadeCap& operator=(const ShadeCap&) = delete;
};

// The host's share of a page: manual time, the page's wall time less the
// time inside the device.
void BM_Host(benchmark::State& state, const PageCase& c, const std::string& level) {
    const ShadeCap cap(level);
    if (!OpenOnce()) {
        state.SkipWithError("no module");
        return;
    }
    const int64_t bytes = PageBytes(c);
    std::vector<uint8_t> image(static_cast<size_t>(bytes)), recorded;
    gReplay.mode = ReplayDevice::Mode::Record;
    gReplay.reads.clear();
    gReplay.data.clear();
    std::string error = ScanPage(c, image);
    recorded = image;
    gReplay.mode = ReplayDevice::Mode::Play;
    double deviceTotal = 0;
    for (auto _ : state) {
        if (!error.empty()) break;
        gReplay.nextRead = gReplay.nextByte = 0;
        gReplay.deviceSeconds = 0;
        const Clock::time_point begin = Clock::now();
        error = ScanPage(c, image);
        const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
        state.SetIterationTime(std::max(wall - gReplay.deviceSeconds, 0.0));
        deviceTotal += gReplay.deviceSeconds;
        benchmark::DoNotOptimize(image.data());
    }
    if (error.empty() && gReplay.diverged) error = "the replayed reads differ from the recorded";
    if (error.empty() && image != recorded) error = "the replayed page differs from the recorded";
    gReplay.mode = ReplayDevice::Mode::Pass;
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["device_ms"] = benchmark::Counter(
        1e3 * deviceTotal / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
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

// ---------------------------------------------------------------------------
// The summary: every case against the memcpy of its page's bytes.

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || single) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-40s %12s %12s %8s\n", "case", "time (ms)", "memcpy (ms)", "ratio");
        for (const auto& [name, time] : times_) {
            const size_t slash = name.find('/');
            if (slash == std::string::npos || name.compare(0, slash, "memcpy") == 0) continue;
            // A case at a capped level is set against its page's memcpy.
            const std::string page = name.substr(slash, name.find('@') - slash);
            const auto memcpy = times_.find("memcpy" + page);
            if (memcpy == times_.end() || memcpy->second <= 0) continue;
            std::printf("%-40s %12.2f %12.2f %8.2f\n", name.c_str(), time, memcpy->second,
                        time / memcpy->second);
        }
    }

  private:
    std::map<std::string, double> times_;
};

const bool kRegistered = [] {
    for (const PageCase& c : kPages) {
        benchmark::RegisterBenchmark((std::string("page/") + c.name).c_str(), BM_Page, c)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
        benchmark::RegisterBenchmark((std::string("memcpy/") + c.name).c_str(), BM_Memcpy, c)
            ->Unit(benchmark::kMillisecond);
    }
    for (const PageCase& c : kHostPages) {
        benchmark::RegisterBenchmark((std::string("host/") + c.name).c_str(), BM_Host, c,
                                     std::string())
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->MinTime(0.5);
        for (const std::string& level : ShadeLevels())
            benchmark::RegisterBenchmark((std::string("host/") + c.name + "@" + level).c_str(),
                                         BM_Host, c, level)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->MinTime(0.5);
        if (std::strcmp(c.name, "gray_300") != 0)
            benchmark::RegisterBenchmark((std::string("memcpy/") + c.name).c_str(), BM_Memcpy, c)
                ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
