// Opening and closing the module, the shared instance count, and lastError
// across the exports.
#include <functional>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "qv70_platform_testing.h"
#include "scan_bench.h"

namespace {

// Opens and closes the module through its exports, with the test bodies running in child
// processes, and checks three things that calls share: the blocks still allocated, the instance
// count and lastError. A test takes the number of live blocks once its bench stands, then compares
// it while the module is open and again after the close. Failures are planted by arming the n-th
// allocation just before the call under test. The two-process test passes single bytes through
// pipes to fix the order of opens, looks and closes. The LastError table plants an error first and
// then runs one export against it.
TEST(ModuleLifecycle, NoScannerGivesMinusOneAndAllocatesNothing) {
    RunInChild([] {
        Bench bench(nullptr);
        const uint32_t live = PlatformLiveBlocks();
        EXPECT_EQ(KOR_SCAN_InitModule(0, 0), KOR_NO_SCANNER);
        EXPECT_EQ(KOR_SCAN_GetLastError(), 0);
        EXPECT_EQ(PlatformLiveBlocks(), live);
        EXPECT_EQ(KOR_SCAN_GetDllCount(), 0);
    });
}

// Without shading and dark correction the open holds nothing and the device
// hears only the identification.
TEST(ModuleLifecycle, NoShadingNoDarkAllocatesNothing) {
    RunInChild([] {
        Bench bench("mk4810-plus", "DO_SHADING=0\nDO_DARK=0\n");
        const uint32_t live = PlatformLiveBlocks();
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        EXPECT_EQ(PlatformLiveBlocks(), live);
        // The number of identification commands is left open: the whole log is as long as the
        // count of inquiries, so a single command of another kind would make the two differ.
        EXPECT_EQ(VirtualLogCount(bench.scanner()), bench.Sent(kOpInquiry));
        EXPECT_EQ(KOR_SCAN_GetDllCount(), 1);
        EXPECT_EQ(KOR_SCAN_EndModule(0), 0);
        EXPECT_EQ(KOR_SCAN_GetDllCount(), 0);
    });
}

// One settings text and what the open must hold under it. An empty text leaves the module's
// defaults in force.
struct OpenCase {
    const char* settings;
    uint32_t buffers; // calibration buffers held while open
    bool darkRead;
};

class ModuleOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ModuleOpen, HoldsTheCalibrationBuffersUntilClose) {
    const OpenCase c = GetParam();
    RunInChild([c] {
        Bench bench("mk4810-plus", c.settings);
        // Taken after the bench is built, so that whatever the rig itself holds is part of the
        // baseline and only the module's own buffers show in the difference.
        const uint32_t live = PlatformLiveBlocks();
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        EXPECT_EQ(PlatformLiveBlocks(), live + c.buffers);
        EXPECT_EQ(bench.Sent(kOpRead) > 0, c.darkRead);
        EXPECT_EQ(KOR_SCAN_EndModule(0), 0);
        EXPECT_EQ(PlatformLiveBlocks(), live);
    });
}

// Shading accounts for one buffer and dark correction for two: the defaults hold 1, shading with
// dark 1 + 2 = 3, dark alone 2. DO_SHADING=7 holds the same single buffer as the default, so a
// value other than 1 switches shading on too.
INSTANTIATE_TEST_SUITE_P(Table, ModuleOpen,
                         ::testing::Values(OpenCase{"", 1, false}, OpenCase{"DO_DARK=1\n", 3, true},
                                           OpenCase{"DO_SHADING=0\nDO_DARK=1\n", 2, true},
                                           OpenCase{"DO_SHADING=7\nDO_DARK=0\n", 1, false}));

// Each allocation of the open failing in turn: 57346 with lastError 64, not
// counted, and the close releases what the open obtained. Allocations of the
// dark read do not fail the open.
TEST(ModuleLifecycle, EachAllocationFailingInTurn) {
    RunInChild([] {
        Bench bench("mk4810-plus", "DO_DARK=1\n");
        const uint32_t live = PlatformLiveBlocks();
        // With shading and dark correction on, the open needs three buffers, so n = 1 to 3 hit one
        // of them. From n = 4 on the open must succeed, whether the armed allocation belongs to
        // the dark read or is not reached at all.
        for (uint32_t n = 1; n <= 8; ++n) {
            PlatformFailNthAlloc(n);
            const int32_t result = KOR_SCAN_InitModule(0, 0);
            // Disarms a failure that the open did not reach; left armed, it could strike a later
            // allocation and spoil the next round.
            PlatformFailNthAlloc(0);
            if (n <= 3) {
                EXPECT_EQ(result, KOR_OUT_OF_MEMORY) << n;
                EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_MEMORY) << n;
                EXPECT_EQ(KOR_SCAN_GetDllCount(), 0) << n;
            } else {
                EXPECT_EQ(result, 0) << n;
                EXPECT_EQ(KOR_SCAN_GetDllCount(), 1) << n;
            }
            // The close runs after a failed open as well. At n = 3 two buffers were already
            // obtained, and they must be gone afterwards, while the count stays at 0 and does not
            // drop below it.
            EXPECT_EQ(KOR_SCAN_EndModule(0), 0);
            EXPECT_EQ(KOR_SCAN_GetDllCount(), 0) << n;
            EXPECT_EQ(PlatformLiveBlocks(), live) << n;
        }
    });
}

TEST(ModuleLifecycle, SecondOpenWithoutCloseLeaksNothing) {
    RunInChild([] {
        Bench bench("mk4810-plus", "DO_DARK=1\n");
        const uint32_t live = PlatformLiveBlocks();
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        // The level with all three buffers held; a repeated open must come back to exactly this
        // number, neither adding a second set nor losing one.
        const uint32_t open = PlatformLiveBlocks();
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        EXPECT_EQ(PlatformLiveBlocks(), open);
        // Settings that want less release the rest.
        bench.WriteSettings("DO_SHADING=0\nDO_DARK=0\n");
        // The settings are read again at each open, so this one, without a close before it, has to
        // drop the three buffers that the earlier opens left behind.
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        EXPECT_EQ(PlatformLiveBlocks(), live);
        bench.WriteSettings("DO_DARK=1\n");
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        EXPECT_EQ(PlatformLiveBlocks(), open);
        // Four opens came before, yet a single close gives back all the memory.
        KOR_SCAN_EndModule(0);
        EXPECT_EQ(PlatformLiveBlocks(), live);
    });
}

TEST(ModuleLifecycle, ClosingAtZeroStaysAtZero) {
    RunInChild([] {
        Bench bench;
        // Two closes with no open before them. If they took the count to -2, the open below would
        // bring it to -1 instead of 1.
        EXPECT_EQ(KOR_SCAN_EndModule(0), 0);
        EXPECT_EQ(KOR_SCAN_EndModule(0), 0);
        EXPECT_EQ(KOR_SCAN_GetDllCount(), 0);
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        EXPECT_EQ(KOR_SCAN_GetDllCount(), 1);
    });
}

#if !defined(_WIN32) // the Windows counter has a two-process test of its own
// Two processes that open the module both see the count 2; a close in a
// process that never opened still takes one off.
TEST(ModuleLifecycle, TwoProcessesSeeTheCountTwo) {
    // The name carries the parent's process id, so that test runs side by side do not share a
    // counter. It is set before either child is forked, and both inherit it.
    const std::string name = "/qv70-scan-test-pair-" + std::to_string(getpid());
    PlatformSetCounterName(name.c_str());
    PlatformRemoveCounter();
    // toFirst carries bytes to the first process and toSecond to the second; index 0 is the
    // reading end, index 1 the writing end. Both pipes must exist before the fork so that the
    // children share them.
    int toFirst[2], toSecond[2];
    ASSERT_EQ(pipe(toFirst), 0);
    ASSERT_EQ(pipe(toSecond), 0);
    // Both children run this body, and the pipe bytes fix the order: the first opens and tells the
    // second, the second opens, sees 2 and tells the first, the first sees 2 and tells the second,
    // and only then does either side close.
    auto process = [&](bool first) {
        Bench bench("mk4810-plus", "", true);
        char token = 0;
        if (!first) {
            ASSERT_EQ(read(toSecond[0], &token, 1), 1); // the first one is open
        }
        ASSERT_EQ(KOR_SCAN_InitModule(0, 0), 0);
        if (first) {
            ASSERT_EQ(write(toSecond[1], "o", 1), 1);
            ASSERT_EQ(read(toFirst[0], &token, 1), 1); // the second one is open
        } else {
            EXPECT_EQ(KOR_SCAN_GetDllCount(), 2);
            ASSERT_EQ(write(toFirst[1], "o", 1), 1);
            // Without this wait the second process could close, and take the count to 1, before
            // the first one has read it.
            ASSERT_EQ(read(toSecond[0], &token, 1), 1); // the first one has looked
        }
        if (first) {
            EXPECT_EQ(KOR_SCAN_GetDllCount(), 2);
            ASSERT_EQ(write(toSecond[1], "l", 1), 1);
        }
        EXPECT_EQ(KOR_SCAN_EndModule(0), 0);
    };
    // Forked by hand so that it runs beside the first process, which goes through RunInChild
    // further down.
    const pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        // Each process holds both ends of both pipes, so a partner that dies causes no end of file
        // and a read would wait for ever. The alarm ends the process instead, and the parent then
        // finds that it did not exit normally.
        alarm(60);
        process(false);
        // Leaves at once, without returning into the parent's copy of the test run; the exit
        // status is how a failed expectation in this process reaches the parent.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    RunInChild([&] { process(true); });
    int status = 0;
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(PlatformCounterRead(), 0);

    // A close in a process that never opened takes one off a non-zero count.
    PlatformCounterIncrement();
    // The count was raised by hand, with no open behind it. This child has no scanner and never
    // opens the module, and its close must still take the 1 down to 0.
    RunInChild([] {
        Bench bench(nullptr, "", true);
        EXPECT_EQ(KOR_SCAN_EndModule(0), 0);
    });
    EXPECT_EQ(PlatformCounterRead(), 0);
    PlatformRemoveCounter();
    for (int fd : {toFirst[0], toFirst[1], toSecond[0], toSecond[1]})
        close(fd);
}
#endif

// One export call with the value it must return when it runs with an error pending.
struct ExportCase {
    const char* name;
    std::function<int32_t()> call;
    int32_t result;
};

class LastError : public ::testing::TestWithParam<ExportCase> {};

// Every export but the two readers clears the error of the call before.
TEST_P(LastError, ExportClearsThePreviousError) {
    const ExportCase c = GetParam();
    RunInChild([c] {
        Bench bench;
        // Opened before the failure is armed; the other way round the open's own buffer would use
        // up the failing allocation and no error would be left by GetDrvCap.
        OpenModule();
        PlatformFailNthAlloc(1); // the capability report's mirror
        DriverCaps caps{};
        ASSERT_EQ(KOR_SCAN_GetDrvCap(&caps), KOR_MIRROR_OUT_OF_MEMORY);
        ASSERT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_MEMORY);
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_EQ(KOR_SCAN_GetLastError(), 0) << c.name;
    });
}

// Targets for the calls in the table below. The lambdas capture nothing and run long after the
// table was built, so what they write to must have static storage.
char gName[17];
DriverCaps gCaps{};
ScanInfo gInfo;

// The arguments vary on purpose, and a result of 0 is not the rule for all: ResetAutoScanButton
// answers 1. WaitProc gets a message it does not handle, hence its 0.
INSTANTIATE_TEST_SUITE_P(
    Table, LastError,
    ::testing::Values(
        ExportCase{"InitModule", [] { return KOR_SCAN_InitModule(1, 2); }, 0},
        ExportCase{"EndModule", [] { return KOR_SCAN_EndModule(3); }, 0},
        ExportCase{"EndScan", [] { return KOR_SCAN_EndScan(); }, 0},
        ExportCase{"AbortSCAN", [] { return KOR_AbortSCAN(); }, 0},
        ExportCase{"Park", [] { return KOR_SCAN_Park(); }, 0},
        ExportCase{"StartBatchScan", [] { return KOR_SCAN_StartBatchScan(); }, 0},
        ExportCase{"EndBatchScan", [] { return KOR_SCAN_EndBatchScan(); }, 0},
        ExportCase{"WarmUpLamp", [] { return KOR_SCAN_WarmUpLamp(); }, 0},
        ExportCase{"GetLptMode", [] { return KOR_SCAN_GetLptMode(-1); }, 0},
        ExportCase{"GetInterfaceInfo", [] { return KOR_SCAN_GetInterfaceInfo(7); }, 0},
        ExportCase{"GetDrvCap",
                   [] {
                       gCaps.productName = gName;
                       return KOR_SCAN_GetDrvCap(&gCaps);
                   },
                   0},
        ExportCase{"SetParam", [] { return KOR_SCAN_SetParam(nullptr); }, 0},
        ExportCase{"GetInfo", [] { return KOR_SCAN_GetInfo(0, &gInfo); }, 0},
        ExportCase{"IfADFWork", [] { return KOR_SCAN_IfADFWork(); }, 0},
        ExportCase{"CheckAutoScanButton", [] { return KOR_SCAN_CheckAutoScanButton(); }, 0},
        ExportCase{"ResetAutoScanButton", [] { return KOR_SCAN_ResetAutoScanButton(); }, 1},
        ExportCase{"WaitProc", [] { return static_cast<int32_t>(WaitProc(0, 0x0200, 0, 0)); }, 0}),
    [](const ::testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.name); });

// The two readers leave it as it was.
TEST(ModuleLifecycle, CountAndErrorReadersKeepTheError) {
    RunInChild([] {
        Bench bench;
        OpenModule();
        PlatformFailNthAlloc(1);
        DriverCaps caps{};
        ASSERT_EQ(KOR_SCAN_GetDrvCap(&caps), KOR_MIRROR_OUT_OF_MEMORY);
        // The count is read between the failure and the first look at the error, and the error is
        // then read twice, so that a reader which cleared it would be caught either way.
        EXPECT_EQ(KOR_SCAN_GetDllCount(), 1);
        EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_MEMORY);
        EXPECT_EQ(KOR_SCAN_GetLastError(), KOR_ERR_MEMORY);
    });
}

} // namespace
