// A hostile front end: the exports in any order, with any parameters, and
// the virtual scanner's faults and allocation failures thrown in between.
//
// Input: a preset byte, a settings byte, then up to 48 operations, each an
// operation byte and what it takes (see RunOperation).
#include <cstring>
#include <vector>

#include "module_rig.h"
#include "qv70_virtual.h"

namespace {

constexpr const char* kPresets[] = {"qx77p", "mk4810",   "mk4810-plus", "rv4",
                                    "rv95",  "rv95-old", "rv8"};
constexpr int kOperations = 48;
constexpr size_t kMostImageBytes = 4u << 20;

struct Run {
    VirtualScanner* scanner = nullptr;
    int32_t rowStride = 0; // of the running scan; 0 when none runs, -1 when unknown
    uint8_t gamma[3][4096];
    uint8_t halftone[25];
    std::vector<uint8_t> image;
};

void GetData(FuzzInput& in, Run& run) {
    int32_t lines = 1 + in.Byte();
    if (in.Pick(16) == 0) lines = static_cast<int32_t>(in.U32()); // out of range, mostly
    if (run.rowStride < 0) return;
    if (run.rowStride == 0) {
        // No scan runs: nothing may be written, whatever the count says.
        uint8_t guard[16];
        KOR_SCAN_GetData(guard, 0, 0, lines);
        return;
    }
    const size_t most = kMostImageBytes / static_cast<size_t>(run.rowStride);
    if (lines > 0 && static_cast<size_t>(lines) > most) lines = static_cast<int32_t>(most);
    if (lines < 1) lines = 1;
    run.image.assign(static_cast<size_t>(lines) * run.rowStride + 1, 0x5A);
    const int32_t r = KOR_SCAN_GetData(run.image.data(), 0, 0, lines);
    if (r > lines || run.image.back() != 0x5A) std::abort(); // past the caller's rows
}

void SetParam(FuzzInput& in, Run& run) {
    if (in.Pick(8) == 0) {
        KOR_SCAN_SetParam(nullptr);
        return;
    }
    // The virtual scanner makes every sample of the area: small areas keep
    // the runs quick.
    ScanParam p = module_rig::Parameters(in, 1200, 600);
    if (in.Pick(4) == 0) {
        p.halftoneSize = in.Pick(7);
        in.Fill(run.halftone, sizeof run.halftone);
        p.halftoneData = run.halftone;
    }
    p.gammaChannel = static_cast<int32_t>(in.Pick(6)) - 1;
    if (in.Pick(4) == 0) {
        const uint8_t seed = in.Byte();
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 4096; ++i)
                run.gamma[k][i] = static_cast<uint8_t>(seed + k + i / 16);
        p.gammaTable1 = run.gamma[0];
        p.gammaTable2 = in.Pick(2) ? run.gamma[1] : nullptr;
        p.gammaTable3 = run.gamma[2];
    }
    KOR_SCAN_SetParam(&p);
}

void Fault(FuzzInput& in, Run& run) {
    VirtualScanner* s = run.scanner;
    static const uint8_t kOpcodes[] = {0x00, 0x03, 0x12, 0x15, 0x1A, 0x1B, 0x24, 0x28, 0x2A, 0x34};
    const uint8_t opcode = kOpcodes[in.Pick(sizeof kOpcodes)];
    switch (in.Pick(9)) {
    case 0:
        VirtualFaultNotReady(s, static_cast<int>(in.Pick(8)) - 1);
        break;
    case 1:
        VirtualFaultUnitAttentionOnce(s);
        break;
    case 2: {
        const int nth = 1 + static_cast<int>(in.Pick(4));
        VirtualFaultCheckCondition(s, opcode, nth, in.Byte() & 0x0F);
    } break;
    case 3:
        VirtualFaultDataPhase(s, opcode, static_cast<int8_t>(in.Byte()));
        break;
    case 4:
        VirtualFaultPassThrough(s, in.Pick(2) != 0);
        break;
    case 5:
        VirtualFaultStopAfterLines(s, in.Byte());
        break;
    case 6:
        VirtualFaultEarlyEnd(s, in.Byte());
        break;
    case 7: {
        const int pages = static_cast<int>(in.Pick(3));
        VirtualSetFeederPages(s, pages, in.U16() % 3000);
    } break;
    default:
        VirtualClearFaults(s);
        break;
    }
}

void RunOperation(FuzzInput& in, Run& run) {
    switch (in.Pick(16)) {
    case 0:
        KOR_SCAN_InitModule(0, 0);
        break;
    case 1:
        KOR_SCAN_EndModule(0); // ends a running scan
        run.rowStride = 0;
        break;
    case 2: {
        char name[17] = {};
        DriverCaps caps{};
        caps.productName = in.Pick(4) ? name : nullptr;
        KOR_SCAN_GetDrvCap(in.Pick(8) ? &caps : nullptr);
        break;
    }
    case 3:
    case 4:
        SetParam(in, run);
        break;
    case 5: {
        ScanInfo info{};
        const int32_t source = in.Pick(2);
        KOR_SCAN_GetInfo(source, in.Pick(8) ? &info : nullptr);
        break;
    }
    case 6: {
        ScanStartInfo start{};
        const bool withInfo = in.Pick(8) != 0;
        const int32_t r = KOR_SCAN_StartScan(0, 0, withInfo ? &start : nullptr);
        // A scan started without the record has a row size the front end
        // cannot know: no GetData for it.
        run.rowStride = r != 0 ? 0 : withInfo ? start.rowStride : -1;
        break;
    }
    case 7:
    case 8:
    case 9:
        GetData(in, run);
        break;
    case 10:
        KOR_SCAN_EndScan();
        run.rowStride = 0;
        break;
    case 11:
        KOR_AbortSCAN();
        break;
    case 12:
        switch (in.Pick(4)) {
        case 0:
            KOR_SCAN_IfADFWork();
            break;
        case 1:
            KOR_SCAN_CheckAutoScanButton();
            break;
        case 2:
            KOR_SCAN_ResetAutoScanButton();
            break;
        default:
            VirtualPressButton(run.scanner, in.Pick(2) != 0);
            break;
        }
        break;
    case 13:
        Fault(in, run);
        break;
    case 14:
        PlatformFailNthAlloc(in.Pick(12));
        break;
    default: {
        const uint32_t linesPerSecond = in.Pick(3) * 2000;
        VirtualSetTiming(run.scanner, linesPerSecond, in.Pick(2) * 65536);
    } break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    module_rig::Init();
    VirtualInstallProvider();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    Run run;
    run.scanner = VirtualCreate(kPresets[in.Pick(sizeof kPresets / sizeof kPresets[0])]);
    VirtualAttach(0, run.scanner);
    module_rig::BeginRun(in);
    for (int op = 0; op < kOperations && !in.Empty(); ++op)
        RunOperation(in, run);
    module_rig::EndRun();
    VirtualAttach(0, nullptr);
    VirtualDestroy(run.scanner);
    return 0;
}
