// QV70.ds through wine's own source manager, with the virtual scanner as
// the device in this process: every transfer mechanism and setting gives
// the rows that the scan module gives a front end's page loop (the loop of
// qv70scan) with the same settings; wrong-state triplets, a cancel in a
// feeder batch and a device fault give TWAIN's codes and leave nothing
// allocated.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "qv70_virtual.h"
#include "twain_session.h"

namespace {

// SCSI operation codes as they stand in the first byte of a command block: kOpRead picks the
// command that a fault hits, the other two are looked for in the scanner's log.
constexpr uint8_t kOpRead = 0x28;
constexpr uint8_t kOpScan = 0x1B;
constexpr uint8_t kOpModeSelect = 0x15;
constexpr uint8_t kSenseHardwareError = 0x04;
constexpr uint32_t kWaitMs = 20000;

// Null until the environment's SetUp runs, which gtest does before the first test. It is shared by
// the whole process, so faults, feeder pages and log entries outlive a test unless they are
// cleared.
VirtualScanner* gScanner = nullptr;

// The device of every test: the scanner stays attached for the process,
// as the command module keeps the device it found.
class VirtualScannerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        PlatformSetConfigDir("qv70-settings-absent");
        // The process id keeps the counters of test programs running at the same time apart.
        std::string counter = "qv70-twain-test-" + std::to_string(GetCurrentProcessId());
        PlatformSetCounterName(counter.c_str());
        // Removed here as well as in TearDown: process ids come round again, and a run that died
        // never reached its TearDown.
        PlatformRemoveCounter();
        PlatformUseVirtualClock(1000, 0);
        PlatformChooseDevice("none");
        VirtualInstallProvider();
        gScanner = VirtualCreate("mk4810-plus");
        VirtualAttach(0, gScanner);
    }
    void TearDown() override { PlatformRemoveCounter(); }
};

// The variable exists so that the registration runs during static initialisation, before the tests
// start. gtest owns the environment and deletes it.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new VirtualScannerEnvironment);

// One record drives both sides of a comparison: Negotiate sends it to the source,
// ScanReferencePage turns it into module parameters. The tables fill it by position, so a field
// added or moved in the middle shifts the values of every case.
struct Settings {
    TW_UINT16 pixelType = TWPT_GRAY;
    bool halftone = false;
    int32_t xDpi = 100, yDpi = 100;
    // The area in inches (TWUN_INCHES), and the same in thousandths.
    double left = 0, top = 0, right = 0, bottom = 0; // 0 width: the whole bed
    // The TWAIN pair goes to the source and the module pair to the reference scan, so the tests
    // check the source's scaling by 127/1000 with rounding: 500 gives 63.5 and so 64, -250 gives
    // -31.75 and so -32, 300 gives 38.1 and so 38.
    int32_t twainBrightness = 0, twainContrast = 0;
    int32_t moduleBrightness = 0, moduleContrast = 0; // what the source must ask of the module
};

// The halftone flag counts for one-bit pages alone; colour and gray return before it is looked at.
int32_t ModeOf(const Settings& s) {
    if (s.pixelType == TWPT_RGB) return KOR_MODE_COLOR;
    if (s.pixelType == TWPT_GRAY) return KOR_MODE_GRAY;
    return s.halftone ? KOR_MODE_HALFTONE : KOR_MODE_LINEART;
}

// The rows of a page as a front end's page loop reads them: the parameters
// qv70scan builds for the same settings, SetParam, GetInfo, StartScan,
// GetData in chunks until the image is complete or the device ends it.
struct Reference {
    int32_t width = 0, height = 0, bits = 0;
    std::vector<uint8_t> rows;
};

// Needs the module opened by ScanReference. Once StartScan has been called, each way out goes
// through EndScan, a failed start included, so the next page or EndModule does not meet a scan
// still open. On false, out may be partly filled.
bool ScanReferencePage(const Settings& s, bool feeder, Reference* out) {
    ScanParam param{};
    param.contrast = s.moduleContrast;
    param.brightness = s.moduleBrightness;
    param.scanMode = ModeOf(s);
    param.grayChannel = 2;
    if (param.scanMode == KOR_MODE_HALFTONE) param.halftonePattern = 1;
    param.xResolution = s.xDpi;
    param.yResolution = s.yDpi;
    // Rounded, not cut: the double nearest 2.01 lies just below it, so cutting 2.01 * 1000 would
    // give 2009 where 2010 is meant.
    param.left = static_cast<int32_t>(std::lround(s.left * 1000));
    param.top = static_cast<int32_t>(std::lround(s.top * 1000));
    // Zero stands for the full 8.5 by 14 inches. Negotiate decides by right alone whether to send
    // an area, so a case must set right and bottom together or the two sides scan different areas.
    param.right = s.right > 0 ? static_cast<int32_t>(std::lround(s.right * 1000)) : 8500;
    param.bottom = s.bottom > 0 ? static_cast<int32_t>(std::lround(s.bottom * 1000)) : 14000;
    if (KOR_SCAN_SetParam(&param) != 0) return false;
    ScanInfo info{};
    if (KOR_SCAN_GetInfo(feeder ? 1 : 0, &info) != 0) return false;
    ScanStartInfo start{};
    if (KOR_SCAN_StartScan(0, 0, &start) != 0) {
        KOR_SCAN_EndScan();
        return false;
    }
    out->width = start.imageWidth;
    out->bits = param.scanMode == KOR_MODE_COLOR ? 24 : param.scanMode == KOR_MODE_GRAY ? 8 : 1;
    // The module's rows may be wider than their pixels, so rowStride steps through the buffer and
    // only rowBytes of each row are kept. At one bit, 603 pixels need (603 + 7) / 8 = 76 bytes.
    const int32_t rowBytes = (out->width * out->bits + 7) / 8;
    std::vector<uint8_t> buffer(static_cast<size_t>(start.rowStride) * 64);
    out->height = 0;
    out->rows.clear();
    while (out->height < start.imageHeight) {
        // The last chunk asks just for what is left: 150 rows are read as 64, 64 and 22, so
        // neither the buffer nor the page is overrun.
        int32_t wanted = std::min(64, start.imageHeight - out->height);
        int32_t got = KOR_SCAN_GetData(buffer.data(), 0, 0, wanted);
        if (got < 0) {
            KOR_SCAN_EndScan();
            return false;
        }
        for (int32_t i = 0; i < got; ++i)
            out->rows.insert(out->rows.end(), buffer.data() + i * start.rowStride,
                             buffer.data() + i * start.rowStride + rowBytes);
        out->height += got;
        // A short chunk means that the device ended the page. Its rows are kept and height counts
        // what really came; leaving here also stops a result of 0 from looping for ever.
        if (got < wanted) break;
    }
    KOR_SCAN_EndScan();
    return true;
}

// Reference pages with the module opened the way a front end opens it.
std::vector<Reference> ScanReference(const Settings& s, int feederPages) {
    // A failure shows as missing pages, not as an error, which is why the callers assert the count
    // before they index. Both callers close the source first, as the module is opened afresh here
    // in the same process.
    std::vector<Reference> pages;
    if (KOR_SCAN_InitModule(0, 0) != 0) return pages;
    char name[17] = {};
    DriverCaps caps{};
    caps.productName = name;
    if (KOR_SCAN_GetDrvCap(&caps) == 0) {
        // Loaded again for the reference, because the transfers through the source have already
        // used up their pages.
        if (feederPages > 0) VirtualSetFeederPages(gScanner, feederPages, 0);
        // A flatbed takes one turn. A feeder goes on until it reports no more paper, a page fails
        // or a page comes back without rows.
        do {
            Reference page;
            if (feederPages > 0 && KOR_SCAN_IfADFWork() != 1) break;
            if (!ScanReferencePage(s, feederPages > 0, &page) || page.height == 0) break;
            pages.push_back(page);
        } while (feederPages > 0);
    }
    KOR_SCAN_EndModule(0);
    return pages;
}

enum Mechanism { kNative, kMemory, kFile };

struct TransferCase;
struct WrongState;
// Declared ahead of the tests so that gtest prints a case by its name; without them it would dump
// the bytes of the struct.
void PrintTo(const TransferCase& c, std::ostream* os);
void PrintTo(const WrongState& c, std::ostream* os);

// The source opened through the manager, torn down on every way out.
class TwainSource : public ::testing::Test {
  protected:
    // The scanner is shared, so what an earlier test left in it is cleared first. The block count
    // is taken before the source opens, to make it the level that TearDown must find again. If an
    // assertion fails here, gtest skips the test body but still runs TearDown.
    void SetUp() override {
        VirtualClearFaults(gScanner);
        VirtualSetFeederPages(gScanner, 0, 0);
        liveBlocks_ = PlatformLiveBlocks();
        std::string error;
        ASSERT_TRUE(session_.OpenManager(&error)) << error;
        ASSERT_TRUE(session_.OpenSource(&error)) << error;
    }
    // Runs after every outcome: some tests have closed the source already, others leave it enabled
    // or with a transfer not yet ended, so closing has to work from all of these.
    void TearDown() override {
        session_.CloseSource();
        session_.CloseManager();
        // Nothing of the scan module's is left once the source is closed.
        EXPECT_EQ(PlatformLiveBlocks(), liveBlocks_);
    }

    // To be called while the source is open but not enabled, as settings are refused later. A
    // failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    // Values at their defaults are sent too, so a second call in one session does not inherit them
    // from the first; the area is the exception and is sent only when there is one.
    void Negotiate(const Settings& s, Mechanism mechanism) {
        ASSERT_EQ(session_.SetCap(ICAP_XFERMECH, TWTY_UINT16,
                                  mechanism == kNative   ? TWSX_NATIVE
                                  : mechanism == kMemory ? TWSX_MEMORY
                                                         : TWSX_FILE),
                  TWRC_SUCCESS);
        ASSERT_EQ(session_.SetCap(ICAP_PIXELTYPE, TWTY_UINT16, s.pixelType), TWRC_SUCCESS);
        ASSERT_EQ(session_.SetCap(ICAP_BITDEPTHREDUCTION, TWTY_UINT16,
                                  s.halftone ? TWBR_HALFTONE : TWBR_THRESHOLD),
                  TWRC_SUCCESS);
        ASSERT_EQ(session_.SetFix(ICAP_XRESOLUTION, s.xDpi), TWRC_SUCCESS);
        ASSERT_EQ(session_.SetFix(ICAP_YRESOLUTION, s.yDpi), TWRC_SUCCESS);
        ASSERT_EQ(session_.SetFix(ICAP_BRIGHTNESS, s.twainBrightness), TWRC_SUCCESS);
        ASSERT_EQ(session_.SetFix(ICAP_CONTRAST, s.twainContrast), TWRC_SUCCESS);
        if (s.right > 0) {
            TW_IMAGELAYOUT layout{};
            layout.Frame = {ToFix32(s.left), ToFix32(s.top), ToFix32(s.right), ToFix32(s.bottom)};
            ASSERT_EQ(session_.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
        }
    }

    // The mechanism must be the one given to Negotiate, since the source refuses a transfer of
    // another kind.
    TW_UINT16 Transfer(Mechanism mechanism, TwainImage* image) {
        switch (mechanism) {
        case kNative: return session_.TransferNative(image);
        case kMemory: return session_.TransferMemory(image);
        default: {
            char dir[MAX_PATH];
            GetTempPathA(sizeof dir, dir);
            // GetTempPathA ends its path with a backslash, so the file name can follow directly.
            return session_.TransferFile(std::string(dir) + "qv70-twain-test.bmp", image);
        }
        }
    }

    void ExpectSameImage(const TwainImage& image, const Reference& reference, Mechanism mechanism,
                         int32_t xDpi) {
        EXPECT_EQ(image.width, reference.width);
        EXPECT_EQ(image.height, reference.height);
        EXPECT_EQ(image.bits, reference.bits);
        // Compared inside EXPECT_TRUE so that a mismatch prints one line and not two whole images.
        EXPECT_TRUE(image.rows == reference.rows) << "the pixels differ";
        if (mechanism != kMemory) {
            // A memory transfer has no header to carry the resolution. Dots per inch become dots
            // per metre with rounding: 150 / 0.0254 is 5905.5, so 5906.
            EXPECT_EQ(image.xPelsPerMeter, static_cast<int32_t>(std::lround(xDpi / 0.0254)));
        }
    }

    TwainSession session_;
    uint32_t liveBlocks_ = 0;
};

struct TransferCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Mechanism mechanism;
    Settings settings;
};

// An area of 2 x 1.5 inches keeps the larger resolutions quick.
const TransferCase kTransferCases[] = {
    {"colour_memory_100", kMemory, {TWPT_RGB, false, 100, 100, 0.5, 0.25, 2.5, 1.75}},
    {"colour_native_300", kNative, {TWPT_RGB, false, 300, 300, 0.5, 0.25, 2.5, 1.75}},
    {"colour_file_150x300", kFile, {TWPT_RGB, false, 150, 300, 0.5, 0.25, 2.5, 1.75}},
    {"gray_native_whole_bed_50", kNative, {TWPT_GRAY, false, 50, 50}},
    {"gray_memory_300", kMemory, {TWPT_GRAY, false, 300, 300, 0, 0, 2, 1.5}},
    {"gray_file_75", kFile, {TWPT_GRAY, false, 75, 75, 0.5, 0.5, 4, 4}},
    {"lineart_memory_300", kMemory, {TWPT_BW, false, 300, 300, 0, 0, 2.01, 1.5}},
    {"lineart_native_150", kNative, {TWPT_BW, false, 150, 150, 0.5, 0.25, 2.5, 1.75}},
    {"halftone_file_200", kFile, {TWPT_BW, true, 200, 200, 0.5, 0.25, 2.5, 1.75}},
    // Brightness and contrast: TWAIN's -1000..1000 onto the module's -127..127.
    {"gray_brighter_memory", kMemory, {TWPT_GRAY, false, 100, 100, 0, 0, 4, 3, 500, -250, 64, -32}},
    {"colour_darker_native", kNative, {TWPT_RGB, false, 100, 100, 0, 0, 4, 3, -1000, 1000, -127, 127}},
    {"lineart_brighter_file", kFile, {TWPT_BW, false, 100, 100, 0, 0, 4, 3, 300, 0, 38, 0}},
};

void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.name;
}

class TwainTransfers : public TwainSource, public ::testing::WithParamInterface<TransferCase> {};

// Walks one page through TWAIN's states: settings in 4, enabled and ready in 6, transferred in 7,
// back to 5 by EndTransfer and to 4 by Disable. The reference is scanned only after the source is
// closed.
TEST_P(TwainTransfers, GiveTheFrontEndsImage) {
    const TransferCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Negotiate(c.settings, c.mechanism));
    ASSERT_EQ(session_.Enable(), TWRC_SUCCESS) << session_.Condition();
    ASSERT_TRUE(session_.WaitFor(MSG_XFERREADY, kWaitMs));
    TW_IMAGEINFO info{};
    // Asked before the transfer, so the size announced to the application is checked against the
    // reference as well as the size delivered.
    ASSERT_EQ(session_.Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    TwainImage image;
    ASSERT_EQ(Transfer(c.mechanism, &image), TWRC_XFERDONE) << session_.Condition();
    EXPECT_EQ(session_.EndTransfer(), 0); // a flatbed gives one image
    EXPECT_EQ(session_.Disable(), TWRC_SUCCESS);
    session_.CloseSource();

    std::vector<Reference> reference = ScanReference(c.settings, 0);
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_EQ(info.ImageWidth, reference[0].width);
    EXPECT_EQ(info.ImageLength, reference[0].height);
    EXPECT_EQ(info.BitsPerPixel, reference[0].bits);
    EXPECT_EQ(FromFix32(info.XResolution), c.settings.xDpi);
    ExpectSameImage(image, reference[0], c.mechanism, c.settings.xDpi);
}

INSTANTIATE_TEST_SUITE_P(Cases, TwainTransfers, ::testing::ValuesIn(kTransferCases),
                         [](const ::testing::TestParamInfo<TransferCase>& info) {
                             return std::string(info.param.name);
                         });

// The pages go in before the feeder is enabled and asked whether it is loaded. Each page is then
// compared with the reference page of the same position, so order counts as well as number.
TEST_F(TwainSource, FeederBatchGivesOneTransferPerPage) {
    Settings s{TWPT_GRAY, false, 100, 100, 0, 0, 3, 2};
    ASSERT_NO_FATAL_FAILURE(Negotiate(s, kMemory));
    VirtualSetFeederPages(gScanner, 3, 0);
    ASSERT_EQ(session_.SetCap(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    TW_UINT32 loaded = 0;
    ASSERT_TRUE(session_.GetCurrent(CAP_FEEDERLOADED, &loaded));
    EXPECT_EQ(loaded, 1u);
    ASSERT_EQ(session_.Enable(), TWRC_SUCCESS) << session_.Condition();
    ASSERT_TRUE(session_.WaitFor(MSG_XFERREADY, kWaitMs));
    std::vector<TwainImage> pages;
    // The count starts at -1 only to enter the loop. Afterwards 0 ends it, while -1, TWAIN's
    // answer when the number left is unknown, carries on. The limit of 5 stops a source that never
    // reports 0, and the later check for 3 pages then fails.
    for (int32_t count = -1; count != 0 && pages.size() < 5;) {
        TwainImage image;
        ASSERT_EQ(session_.TransferMemory(&image), TWRC_XFERDONE) << session_.Condition();
        pages.push_back(image);
        count = session_.EndTransfer();
        ASSERT_NE(count, -2);
    }
    EXPECT_EQ(session_.Disable(), TWRC_SUCCESS);
    session_.CloseSource();

    std::vector<Reference> reference = ScanReference(s, 3);
    ASSERT_EQ(reference.size(), 3u);
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < pages.size(); ++i)
        ExpectSameImage(pages[i], reference[i], kMemory, s.xDpi);
}

TEST_F(TwainSource, CancelInABatchEndsTheScan) {
    Settings s{TWPT_RGB, false, 100, 100, 0, 0, 4, 3};
    ASSERT_NO_FATAL_FAILURE(Negotiate(s, kMemory));
    VirtualSetFeederPages(gScanner, 3, 0);
    ASSERT_EQ(session_.SetCap(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    ASSERT_EQ(session_.Enable(), TWRC_SUCCESS);
    ASSERT_TRUE(session_.WaitFor(MSG_XFERREADY, kWaitMs));
    TwainImage image;
    ASSERT_EQ(session_.TransferMemory(&image), TWRC_XFERDONE);
    // One of three pages is done, so pages must remain and the source must be ready for the next.
    ASSERT_NE(session_.EndTransfer(), 0);
    // The second page: one strip, then the application gives up on it.
    VirtualClearLog(gScanner);
    // One strip gives TWRC_SUCCESS, not TWRC_XFERDONE, because the page is not complete.
    // EndTransfer gives up this page and ResetTransfers the rest of the batch; the order matters,
    // as a reset is refused until the transfer has been ended.
    ASSERT_EQ(session_.TransferMemory(&image, 1), TWRC_SUCCESS);
    EXPECT_NE(session_.EndTransfer(), -2);
    EXPECT_GE(session_.ResetTransfers(), 0);
    // The scan was ended with the abort page after the SCAN.
    size_t count = VirtualLogCount(gScanner);
    bool aborted = false;
    for (size_t i = 0; i < count; ++i) {
        uint8_t op = VirtualLogEntry(gScanner, i)->cdb[0];
        // A SCAN clears the flag and a MODE SELECT sets it, so a MODE SELECT sent before the last
        // SCAN does not count: MODE SELECT, SCAN ends false, while SCAN, MODE SELECT, READ ends
        // true.
        if (op == kOpScan) aborted = false;
        if (op == kOpModeSelect) aborted = true;
    }
    EXPECT_TRUE(aborted);
    VirtualState state{};
    VirtualGetState(gScanner, &state);
    EXPECT_FALSE(state.scanning);
    // Back in state 5: the source can be disabled and enabled again.
    EXPECT_EQ(session_.Disable(), TWRC_SUCCESS);
    // No pages are loaded again, so this run has to manage with what the cancelled batch left.
    EXPECT_EQ(session_.Enable(), TWRC_SUCCESS);
    ASSERT_TRUE(session_.WaitFor(MSG_XFERREADY, kWaitMs));
    EXPECT_EQ(session_.TransferMemory(&image), TWRC_XFERDONE);
}

TEST_F(TwainSource, DeviceFaultMidPageFailsTheTransfer) {
    // A large area, nominally 2400 by 3000 gray pixels, so that the page is still under way at its
    // fifth READ. Both mechanisms run in one session, so the second round also shows that the
    // source recovered from the first fault.
    Settings s{TWPT_GRAY, false, 300, 300, 0, 0, 8, 10};
    for (Mechanism mechanism : {kMemory, kNative}) {
        SCOPED_TRACE(mechanism == kMemory ? "memory" : "native");
        ASSERT_NO_FATAL_FAILURE(Negotiate(s, mechanism));
        ASSERT_EQ(session_.Enable(), TWRC_SUCCESS);
        ASSERT_TRUE(session_.WaitFor(MSG_XFERREADY, kWaitMs));
        // The fifth READ of the page fails with a hardware error.
        VirtualFaultCheckCondition(gScanner, kOpRead, 5, kSenseHardwareError);
        TwainImage image;
        EXPECT_EQ(Transfer(mechanism, &image), TWRC_FAILURE);
        // Asked right after the failing call, because the condition code belongs to the latest
        // operation.
        EXPECT_EQ(session_.Condition(), TWCC_OPERATIONERROR);
        // A failed transfer still has to be ended before the source can be disabled.
        EXPECT_EQ(session_.EndTransfer(), 0);
        VirtualState state{};
        VirtualGetState(gScanner, &state);
        EXPECT_FALSE(state.scanning);
        EXPECT_EQ(session_.Disable(), TWRC_SUCCESS);
        // Keeps the fault out of the next round; when an assertion leaves the loop early, the next
        // SetUp clears it.
        VirtualClearFaults(gScanner);
    }
}

// A triplet in a state that does not allow it: TWRC_FAILURE with
// TWCC_SEQERROR, and the session goes on.
struct WrongState {
    const char* name;
    // The state the test reaches before it sends the triplet. Native transfer is always the
    // mechanism chosen, which is what makes the memory and file rows wrong even in state 6.
    int state; // 4 open, 5 enabled (not yet signalled is not reachable: 6), 6 ready, 7 transferred
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
};

const WrongState kWrongStates[] = {
    {"native_transfer_before_enable", 4, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET},
    {"memory_transfer_before_enable", 4, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET},
    {"image_info_before_enable", 4, DG_IMAGE, DAT_IMAGEINFO, MSG_GET},
    {"end_transfer_before_enable", 4, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER},
    {"reset_transfers_before_enable", 4, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET},
    {"disable_before_enable", 4, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS},
    {"enable_twice", 6, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS},
    {"disable_while_ready", 6, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS},
    {"end_transfer_before_transfer", 6, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER},
    {"set_capability_while_ready", 6, DG_CONTROL, DAT_CAPABILITY, MSG_SET},
    {"set_layout_while_ready", 6, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET},
    {"memory_transfer_with_native_chosen", 6, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET},
    {"file_transfer_with_native_chosen", 6, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET},
    {"native_transfer_twice", 7, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET},
    {"reset_transfers_before_end", 7, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET},
    {"enable_while_transferred", 7, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS},
};

void PrintTo(const WrongState& c, std::ostream* os) {
    *os << c.name;
}

class TwainWrongState : public TwainSource, public ::testing::WithParamInterface<WrongState> {};

TEST_P(TwainWrongState, FailsWithSequenceError) {
    const WrongState& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Negotiate(Settings{TWPT_GRAY, false, 50, 50, 0, 0, 2, 2}, kNative));
    // The steps add up: 4 needs nothing more, 6 enables and waits for the page, 7 also transfers
    // it.
    if (c.state >= 6) {
        ASSERT_EQ(session_.Enable(), TWRC_SUCCESS);
        ASSERT_TRUE(session_.WaitFor(MSG_XFERREADY, kWaitMs));
    }
    TwainImage image;
    if (c.state == 7) {
        ASSERT_EQ(session_.TransferNative(&image), TWRC_XFERDONE);
    }
    // Room for any of the records these triplets take.
    alignas(8) uint8_t data[512] = {};
    // Stays 0 when the transfer is refused as expected; if a handle did come back, it is freed
    // below.
    TW_UINT32 nativeHandle = 0;
    // The test owns this container and frees it at the end, whichever triplet is sent. It is a
    // valid one, so that only the state can be the reason for a refusal.
    TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_ONEVALUE, GlobalAlloc(GHND, sizeof(TW_ONEVALUE))};
    TW_MEMREF argument = data;
    if (c.dat == DAT_CAPABILITY) argument = &cap;
    if (c.dat == DAT_IMAGENATIVEXFER) argument = &nativeHandle;
    if (c.dat == DAT_IMAGEMEMXFER) {
        auto* xfer = reinterpret_cast<TW_IMAGEMEMXFER*>(data);
        // The record lies at the start of data and its strip buffer from byte 64 to 320, so the
        // two do not overlap and both fit in the 512 bytes.
        xfer->Memory = {TWMF_APPOWNS | TWMF_POINTER, 256, data + 64};
    }
    EXPECT_EQ(session_.Ds(c.dg, c.dat, c.msg, argument), TWRC_FAILURE);
    EXPECT_EQ(session_.Condition(), TWCC_SEQERROR);
    GlobalFree(cap.hContainer);
    if (nativeHandle != 0) GlobalFree(reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(nativeHandle)));
    // The session still works from where it was.
    if (c.state == 7) {
        // The refused triplet must not have moved the state: in 7 the finished page can still be
        // ended, with none left, and in 6 the waiting page can still be transferred.
        EXPECT_EQ(session_.EndTransfer(), 0);
    }
    if (c.state == 6) {
        EXPECT_EQ(session_.TransferNative(&image), TWRC_XFERDONE);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TwainWrongState, ::testing::ValuesIn(kWrongStates),
                         [](const ::testing::TestParamInfo<WrongState>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
