// What the whole-cycle fuzzers share: the modules linked in as objects, so
// their process-wide records can be put back to their load-time state after
// every input; three settings folders to choose from; the virtual clock; and
// the checks every run must pass (nothing held after the module close).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "command_state.h"
#include "discovery.h"
#include "fuzz_input.h"
#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "scan_state.h"

namespace module_rig {

inline std::string gSettingsDirs[3];
inline uint32_t gLiveAtStart = 0;

inline std::string MakeSettingsDir(const char* body) {
    char pattern[] = "/tmp/qv70-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    std::ofstream(std::string(made) + "/qv70_32.ini") << body;
    return made;
}

// Once per process.
inline void Init() {
    PlatformSetCounterName(("/qv70-fuzz-" + std::to_string(getpid())).c_str());
    gSettingsDirs[0] = MakeSettingsDir("[Control]\n");
    gSettingsDirs[1] = MakeSettingsDir("[Control]\nDO_DARK=1\nSHADING_CURVE=0\nBLUEVALUECUT=3\n");
    gSettingsDirs[2] = MakeSettingsDir("[Control]\nDO_SHADING=0\nMaxTransferLen=16000\n");
    PlatformCaptureNotices(true);
    std::atexit([] {
        PlatformRemoveCounter();
        for (const std::string& dir : gSettingsDirs) {
            std::remove((dir + "/qv70_32.ini").c_str());
            rmdir(dir.c_str());
        }
    });
}

// At the start of every input: clean records, a settings folder, the
// virtual clock (every tick read moves it, so no wait can last).
inline void BeginRun(FuzzInput& in) {
    Close_scanner();
    ResetCommandState();
    ResetScanState();
    PlatformFailNthAlloc(0);
    PlatformCaptureNotices(true);
    PlatformSetConfigDir(gSettingsDirs[in.Pick(3)].c_str());
    PlatformUseVirtualClock(1000, 100);
    gLiveAtStart = PlatformLiveBlocks();
}

// At the end of every input: the scan and the module are closed as a front
// end would close them, and then nothing may be held.
inline void EndRun() {
    PlatformFailNthAlloc(0);
    KOR_SCAN_EndScan();
    while (KOR_SCAN_GetDllCount() > 0)
        KOR_SCAN_EndModule(0);
    KOR_SCAN_EndModule(0);
    if (PlatformLiveBlocks() != gLiveAtStart) {
        std::fprintf(stderr, "memory blocks held after the module close: %u (were %u)\n",
                     PlatformLiveBlocks(), gLiveAtStart);
        std::abort();
    }
    Close_scanner();
}

// A scan area and parameters, from the input, kept small enough that a run
// stays quick: at most width x height thousandths of an inch of the bed (a
// quarter of that either way above 300 dpi).
inline ScanParam Parameters(FuzzInput& in, int32_t width = 2100, int32_t height = 2100) {
    ScanParam p{};
    p.scanMode = static_cast<int32_t>(in.Pick(5)); // 4 is refused
    static const int32_t kDpi[] = {50, 75, 100, 150, 200, 300, 400, 600, 1200, 0, 65535};
    p.xResolution = kDpi[in.Pick(11)];
    p.yResolution = kDpi[in.Pick(11)];
    p.left = in.U16() % 9000;
    p.top = in.U16() % 12000;
    p.right = p.left + in.U16() % width;
    p.bottom = p.top + in.U16() % height;
    if (p.xResolution > 300 || p.yResolution > 300) {
        // Fine resolutions over small areas only.
        p.right = p.left + (p.right - p.left) / 4;
        p.bottom = p.top + (p.bottom - p.top) / 4;
    }
    p.grayChannel = in.Pick(5);
    p.brightness = static_cast<int8_t>(in.Byte());
    p.contrast = static_cast<int8_t>(in.Byte());
    p.invert = in.Pick(2);
    p.optionSelect = in.Pick(3);
    p.halftonePattern = in.Pick(4);
    p.vendorOption = in.Pick(4);
    p.limitTransfer = in.Pick(2);
    return p;
}

// The cycle of a whole scan through the exports, as a front end runs it:
// module open, capabilities, the feeder query, parameters, geometry, scan
// start, then up to 64 reads of 16 rows, a failed read retried. Returns the
// rows read. Both the device-reply fuzzer and the recorder of its seeds run
// exactly this, so the seeds stay inputs the fuzzer replays.
inline int32_t ScanCycle(const ScanParam& p, int32_t source) {
    if (KOR_SCAN_InitModule(0, 0) != 0) return 0;
    char name[17] = {};
    DriverCaps caps{};
    caps.productName = name;
    KOR_SCAN_GetDrvCap(&caps);
    KOR_SCAN_IfADFWork();
    if (KOR_SCAN_SetParam(&p) != 0) return 0;
    ScanInfo info{};
    KOR_SCAN_GetInfo(source, &info);
    ScanStartInfo start{};
    if (KOR_SCAN_StartScan(0, 0, &start) != 0 || start.rowStride <= 0 || start.imageHeight <= 0)
        return 0;
    const int32_t chunk = 16;
    std::vector<uint8_t> image(static_cast<size_t>(start.rowStride) * chunk);
    int32_t lines = 0;
    for (int call = 0; call < 64 && lines < start.imageHeight; ++call) {
        const int32_t r = KOR_SCAN_GetData(image.data(), 0, 0, chunk);
        if (r > chunk) std::abort(); // more rows than the buffer holds
        if (r == 0) break;
        if (r > 0) lines += r;
    }
    return lines;
}

} // namespace module_rig
