// Sweeps over whole scan cycles, module open to module close: every fault
// the device can show on every command a cycle sends, and every allocation
// of a cycle failing in turn. Whatever happens, a cycle that reports no
// failure has the clean image, nothing stays held, no wait lasts, and the
// next cycle is the clean one again.
#include <set>

#include "scan_rig.h"

namespace {

constexpr uint8_t kOpRead = 0x28;
constexpr uint8_t kOpScan = 0x1B;

struct CycleSetup {
    const char* name;
    const char* preset;
    const char* settings;
    int32_t mode, x, y;
    Area area;
    // Passed on to KOR_SCAN_GetInfo; a value other than 0 also makes RunCycle load one feeder page
    // before the module opens.
    int32_t source = 0;
    bool tables = false; // a downloaded halftone pattern and gamma tables
};

// Both flags are sticky: once a call has set one, later successes in the same cycle leave it set.
struct Cycle {
    // Also set when fewer lines arrive than the start announced, even if no export returned an
    // error.
    bool failed = false;    // some export reported a failure
    bool oddResult = false; // a result that is neither success nor a failure's value
    Scan scan;
    uint32_t elapsedMs = 0; // on the virtual clock
};

// Any nonzero value outside this set makes RunCycle flag oddResult. Line counts from
// KOR_SCAN_GetData are positive on success, so they must not go through this check.
bool FailureResult(int32_t r) {
    return r < 0 || r == KOR_OUT_OF_MEMORY || r == KOR_MIRROR_OUT_OF_MEMORY;
}

// Four cells for the halftoneSize of 2. Static storage keeps the pointer stored in ScanParam valid
// for the whole cycle.
const uint8_t kPattern[4] = {10, 200, 120, 60};

// The ScanParam holds raw pointers into gamma, so the caller owns the vector and must keep it
// alive and unresized while the parameters are in use.
ScanParam ParamOf(const CycleSetup& setup, std::vector<uint8_t>* gamma) {
    ScanParam p = Param(setup.mode, setup.x, setup.y, setup.area);
    if (setup.tables) {
        p.halftonePattern = 0;
        p.halftoneSize = 2;
        p.halftoneData = kPattern;
        gamma->resize(4096);
        // A falling ramp over 4096 entries, 16 to a step: entry 0 gives 255, entry 16 gives 254
        // and entry 4095 gives 0.
        for (size_t i = 0; i < gamma->size(); ++i)
            (*gamma)[i] = static_cast<uint8_t>(255 - i / 16);
        p.gammaChannel = 0;
        p.gammaTable1 = p.gammaTable2 = p.gammaTable3 = gamma->data();
    }
    return p;
}

// One cycle as a front end that retries a failed read twice would run it.
// beforeStart runs just before the scan start, midScan after the first
// lines arrived.
Cycle RunCycle(Rig& rig, const CycleSetup& setup, void (*beforeStart)(Rig&) = nullptr,
               void (*midScan)(Rig&) = nullptr) {
    Cycle c;
    const uint32_t started = PlatformTickCount();
    // Hands the result back so that a call can be wrapped and still be tested or stored. Zero is
    // the one value it takes as success.
    auto note = [&c](int32_t r) {
        if (r != 0) c.failed = true;
        if (r != 0 && !FailureResult(r)) c.oddResult = true;
        return r;
    };
    std::vector<uint8_t> gamma;
    const ScanParam p = ParamOf(setup, &gamma);
    // Loaded for each cycle, so the clean cycle after a faulty one finds a page too.
    if (setup.source != 0) VirtualSetFeederPages(rig.scanner(), 1, 0);
    if (note(KOR_SCAN_InitModule(0, 0)) == 0) {
        char name[17] = {};
        DriverCaps caps{};
        caps.productName = name;
        note(KOR_SCAN_GetDrvCap(&caps));
        // A failure here or in GetInfo is noted but does not end the cycle: the start is still
        // tried, which exercises the driver after a rejected step.
        c.scan.setParam = note(KOR_SCAN_SetParam(&p));
        note(KOR_SCAN_GetInfo(setup.source, &c.scan.info));
        if (beforeStart != nullptr) beforeStart(rig);
        c.scan.startResult = note(KOR_SCAN_StartScan(0, 0, &c.scan.start));
        if (c.scan.startResult == 0) {
            const int32_t height = c.scan.start.imageHeight;
            const int32_t stride = c.scan.start.rowStride;
            // The fixed fill makes bytes that the driver never writes equal in two cycles, while a
            // row delivered in only one of them shows up as a difference.
            c.scan.image.assign(static_cast<size_t>(height) * stride, 0xA5);
            // Counts failed reads over the whole scan, not in a row: two are retried and the third
            // ends the loop.
            int failures = 0;
            while (c.scan.lines < height && failures <= 2) {
                // The last call asks for just the remainder: 108 lines are read as 37, 37 and 34.
                const int32_t n = std::min(37, height - c.scan.lines);
                const int32_t r = KOR_SCAN_GetData(
                    c.scan.image.data() + static_cast<size_t>(c.scan.lines) * stride, 0, 0, n);
                // The line count does not move, so the retry writes to the same place in the
                // image.
                if (r < 0) {
                    note(r);
                    ++failures;
                    continue;
                }
                if (r == 0) break;
                c.scan.lines += r;
                // The two are equal only after the first successful read, when the count was still
                // 0, so midScan runs at most once.
                if (midScan != nullptr && c.scan.lines == r) midScan(rig);
            }
            // Catches a scan that ended with a result of 0, which is not an error by itself.
            if (c.scan.lines < height) c.failed = true;
        }
        // Runs after a failed start as well, and its own result counts towards failed.
        note(KOR_SCAN_EndScan());
    }
    // Closes the module even when opening it failed, so that the caller can compare the live
    // blocks afterwards. The result is not noted.
    KOR_SCAN_EndModule(0);
    c.elapsedMs = PlatformTickCount() - started;
    return c;
}

// What every faulty cycle must show, and the clean cycle after it.
// reachable: the device could still be told to stop.
void CheckCycle(Rig& rig, const CycleSetup& setup, const Cycle& c, const Scan& clean, uint32_t live,
                bool reachable = true) {
    EXPECT_FALSE(c.oddResult);
    // A fault may be absorbed by a retry, so failing is not demanded here; a cycle that claims
    // success must match the clean image byte for byte.
    if (!c.failed) {
        EXPECT_EQ(c.scan.lines, clean.lines);
        EXPECT_TRUE(c.scan.image == clean.image) << "a changed image reported as success";
    }
    EXPECT_EQ(PlatformLiveBlocks(), live) << "memory held after the module close";
    EXPECT_LT(c.elapsedMs, 5u * 60u * 1000u) << "virtual ms";
    // When commands no longer get through, the stop cannot reach the device, and its scanning
    // state says nothing about the driver.
    if (reachable) {
        EXPECT_FALSE(rig.State().scanning);
    }
    // A fault that was armed but never hit would otherwise strike the clean cycle below.
    VirtualClearFaults(rig.scanner());
    const Cycle after = RunCycle(rig, setup);
    EXPECT_FALSE(after.failed);
    EXPECT_TRUE(after.scan.image == clean.image) << "the next cycle differs from a clean one";
}

// Both windows are longer than the 60 lines after which the late faults strike: 360 thousandths at
// 300 dpi make 108 lines, 620 at 150 dpi make 93.
const CycleSetup kFaultSetups[] = {
    {"gray 300, dark reference",
     "rv95",
     "MaxTransferLen=16000\nDO_DARK=1\n",
     KOR_MODE_GRAY,
     300,
     300,
     {300, 880, 1700, 1240}},
    {"colour 150, host aligns",
     "rv95",
     "MaxTransferLen=16000\n",
     KOR_MODE_COLOR,
     150,
     150,
     {0, 880, 4200, 1500}},
};

struct FaultKind {
    const char* name;
    void (*arm)(VirtualScanner*, uint8_t opcode);
};

const FaultKind kFaultKinds[] = {
    {"check condition, hardware error, 1st",
     [](VirtualScanner* s, uint8_t op) { VirtualFaultCheckCondition(s, op, 1, 0x04); }},
    {"check condition, hardware error, 3rd",
     [](VirtualScanner* s, uint8_t op) { VirtualFaultCheckCondition(s, op, 3, 0x04); }},
    {"not ready, 1st",
     [](VirtualScanner* s, uint8_t op) { VirtualFaultCheckCondition(s, op, 1, 0x02); }},
    {"not ready, 3rd",
     [](VirtualScanner* s, uint8_t op) { VirtualFaultCheckCondition(s, op, 3, 0x02); }},
    {"unit attention, 1st",
     [](VirtualScanner* s, uint8_t op) { VirtualFaultCheckCondition(s, op, 1, 0x06); }},
    {"unit attention, 3rd",
     [](VirtualScanner* s, uint8_t op) { VirtualFaultCheckCondition(s, op, 3, 0x06); }},
    {"data phase a byte short",
     [](VirtualScanner* s, uint8_t op) { VirtualFaultDataPhase(s, op, -1); }},
    {"data phase a byte long",
     [](VirtualScanner* s, uint8_t op) { VirtualFaultDataPhase(s, op, 1); }},
};

// All faults of a setup share one child process and one rig, so state left behind by one cycle is
// carried into the next and shows there.
TEST(ScanSweeps, EveryDeviceFaultOnEveryCommandOfACycle) {
    for (const CycleSetup& setup : kFaultSetups) {
        InChild([&setup] {
            SCOPED_TRACE(setup.name);
            Rig rig(setup.preset, setup.settings);
            PlatformUseVirtualClock(1000, 1); // every wait for lines runs out
            // Taken after the rig is built and before the first open, so the rig's own blocks are
            // part of the baseline.
            const uint32_t live = PlatformLiveBlocks();
            VirtualClearLog(rig.scanner());
            const Cycle clean = RunCycle(rig, setup);
            // Every later cycle is measured against this one, so the sweep stops here if it is not
            // clean.
            ASSERT_FALSE(clean.failed);
            ASSERT_EQ(clean.scan.lines, clean.scan.info.imageHeight);
            // The commands a cycle sends (past the first open's INQUIRY).
            std::set<uint8_t> opcodes;
            for (size_t i = 0; i < VirtualLogCount(rig.scanner()); ++i)
                opcodes.insert(VirtualLogEntry(rig.scanner(), i)->cdb[0]);
            // Guards the sweep itself: a command missing from the log would silently drop out of
            // the loop below.
            for (uint8_t op : {0x00, 0x15, 0x1B, 0x24, 0x28, 0x34})
                EXPECT_EQ(opcodes.count(op), 1u) << std::hex << int(op);
            for (uint8_t op : opcodes)
                for (const FaultKind& kind : kFaultKinds) {
                    SCOPED_TRACE(::testing::Message()
                                 << "opcode " << std::hex << int(op) << ": " << kind.name);
                    kind.arm(rig.scanner(), op);
                    CheckCycle(rig, setup, RunCycle(rig, setup), clean.scan, live);
                }
            // Faults that come in the middle of the scan, whatever the command.
            struct Late {
                const char* name;
                void (*beforeStart)(Rig&);
                void (*midScan)(Rig&);
                bool reachable;
            } late[] = {
                {"pass-through fails", nullptr,
                 [](Rig& r) { VirtualFaultPassThrough(r.scanner(), true); }, false},
                {"scanner stalls", [](Rig& r) { VirtualFaultStopAfterLines(r.scanner(), 60); },
                 nullptr, true},
                {"document ends early", [](Rig& r) { VirtualFaultEarlyEnd(r.scanner(), 60); },
                 nullptr, true},
                {"unit attention", nullptr,
                 [](Rig& r) { VirtualFaultUnitAttentionOnce(r.scanner()); }, true},
            };
            // Faults counted in lines are armed before the start, the others once lines have
            // arrived, so that the open and the start succeed first.
            for (const Late& l : late) {
                SCOPED_TRACE(l.name);
                const Cycle c = RunCycle(rig, setup, l.beforeStart, l.midScan);
                // Unlike the faults on single commands, these may not be absorbed: the cycle has
                // to report them.
                EXPECT_TRUE(c.failed);
                CheckCycle(rig, setup, c, clean.scan, live, l.reachable);
            }
        });
    }
}

// Windows are kept small because each allocation costs two cycles, the failing one and the clean
// one after it. The last setup, for example, is 300 by 120 pixels.
const CycleSetup kAllocationSetups[] = {
    {"gray 300", "rv95", "", KOR_MODE_GRAY, 300, 300, {300, 880, 1700, 1240}},
    {"colour 150, host aligns",
     "rv95",
     "MaxTransferLen=16000\n",
     KOR_MODE_COLOR,
     150,
     150,
     {0, 880, 4200, 1100}},
    {"colour 300, device aligns",
     "mk4810-plus",
     "",
     KOR_MODE_COLOR,
     300,
     300,
     {300, 880, 1300, 1100}},
    {"lineart 300", "rv4", "", KOR_MODE_LINEART, 300, 300, {300, 880, 1700, 1240}},
    {"halftone with its own pattern and tables",
     "mk4810-plus",
     "",
     KOR_MODE_HALFTONE,
     300,
     300,
     {300, 880, 1700, 1240},
     0,
     true},
    {"gray 75, measured white and dark",
     "rv8",
     "SHADING_CURVE=0\nDO_DARK=1\n",
     KOR_MODE_GRAY,
     75,
     75,
     {0, 880, 8000, 1300}},
    {"colour 100 from the feeder",
     "mk4810-plus",
     "",
     KOR_MODE_COLOR,
     100,
     100,
     {0, 0, 4000, 1000},
     1},
    {"gray 600, small blocks",
     "qx77p",
     "MaxTransferLen=16000\n",
     KOR_MODE_GRAY,
     600,
     600,
     {1000, 1000, 1500, 1200}},
};

TEST(ScanSweeps, EveryAllocationOfACycleFailingInTurn) {
    for (const CycleSetup& setup : kAllocationSetups) {
        InChild([&setup] {
            SCOPED_TRACE(setup.name);
            Rig rig(setup.preset, setup.settings);
            const uint32_t live = PlatformLiveBlocks();
            const uint32_t before = PlatformAllocCount();
            const Cycle clean = RunCycle(rig, setup);
            // The number of allocations from module open to close, which bounds the loop below.
            const uint32_t allocations = PlatformAllocCount() - before;
            ASSERT_FALSE(clean.failed);
            ASSERT_EQ(clean.scan.lines, clean.scan.info.imageHeight);
            ASSERT_EQ(PlatformLiveBlocks(), live);
            ASSERT_GE(allocations, 8u);
            int failedCycles = 0;
            for (uint32_t n = 1; n <= allocations; ++n) {
                SCOPED_TRACE(::testing::Message() << "allocation " << n << " of " << allocations);
                PlatformFailNthAlloc(n);
                const Cycle c = RunCycle(rig, setup);
                // Disarmed before CheckCycle, whose clean cycle must not meet a pending failure;
                // VirtualClearFaults is called on the scanner alone.
                PlatformFailNthAlloc(0);
                failedCycles += c.failed ? 1 : 0;
                CheckCycle(rig, setup, c, clean.scan, live);
            }
            // Single cycles may survive a failed allocation, but if none failed, the injection did
            // not reach the driver.
            EXPECT_GT(failedCycles, 0);
        });
    }
}

} // namespace
