// QV70.ds through wine's own source manager, with the virtual scanner as
// the device in this process: every transfer mechanism and setting gives
// the rows that the scan module gives a front end's page loop (the loop of
// qv70scan) with the same settings; wrong-state triplets, a cancel in a
// feeder batch and a device fault give TWAIN's codes and leave nothing
// allocated.
#include "twain_fixture.h"

namespace {

struct TransferCase;
struct WrongState;
// Declared in the same namespace as the types and ahead of the tables, so that googletest finds
// them by argument-dependent lookup; without them a failure would print the struct's raw bytes
// instead of the case's name.
void PrintTo(const TransferCase& c, std::ostream* os);
void PrintTo(const WrongState& c, std::ostream* os);

struct TransferCase {
    const char* name;
    Mechanism mechanism;
    Settings settings;
    // FNV-1a of the rows of the PNM file that qv70scan -d virtual
    // --virtual-model mk4810-plus writes with the same settings.
    uint64_t qv70scan;
};

// Each byte is XORed in before the multiplication, which wraps modulo 2^64. The order of the bytes
// counts, and an empty vector gives the starting value.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

// An area of 2 x 1.5 inches keeps the larger resolutions quick.
const TransferCase kTransferCases[] = {
    {"colour_memory_100",
     kMemory,
     {TWPT_RGB, false, 100, 100, 0.5, 0.25, 2.5, 1.75},
     0xd8aaf6cca02e1035ull},
    {"colour_native_300",
     kNative,
     {TWPT_RGB, false, 300, 300, 0.5, 0.25, 2.5, 1.75},
     0xfa1d6b4d71ee5775ull},
    {"colour_file_150x300",
     kFile,
     {TWPT_RGB, false, 150, 300, 0.5, 0.25, 2.5, 1.75},
     0xac50765a0646c5e5ull},
    {"gray_native_whole_bed_50", kNative, {TWPT_GRAY, false, 50, 50}, 0x0fc8f67d5ac8358dull},
    {"gray_memory_handle_300",
     kMemoryHandle,
     {TWPT_GRAY, false, 300, 300, 0, 0, 2, 1.5},
     0xa571d058ff75c11dull},
    {"gray_memory_300", kMemory, {TWPT_GRAY, false, 300, 300, 0, 0, 2, 1.5}, 0xa571d058ff75c11dull},
    {"colour_tiff_300",
     kFileTiff,
     {TWPT_RGB, false, 300, 300, 0.5, 0.25, 2.5, 1.75},
     0xfa1d6b4d71ee5775ull},
    {"gray_tiff_75", kFileTiff, {TWPT_GRAY, false, 75, 75, 0.5, 0.5, 4, 4}, 0x63a70a1bd43133e8ull},
    {"lineart_tiff_150",
     kFileTiff,
     {TWPT_BW, false, 150, 150, 0.5, 0.25, 2.5, 1.75},
     0xced139ec6d21733dull},
    {"gray_file_75", kFile, {TWPT_GRAY, false, 75, 75, 0.5, 0.5, 4, 4}, 0x63a70a1bd43133e8ull},
    {"lineart_memory_300",
     kMemory,
     {TWPT_BW, false, 300, 300, 0, 0, 2.01, 1.5},
     0xa2fea7fa8a8f2b35ull},
    {"lineart_native_150",
     kNative,
     {TWPT_BW, false, 150, 150, 0.5, 0.25, 2.5, 1.75},
     0xced139ec6d21733dull},
    {"halftone_file_200",
     kFile,
     {TWPT_BW, true, 200, 200, 0.5, 0.25, 2.5, 1.75},
     0x81646c753771cc55ull},
    // Brightness and contrast: TWAIN's -1000..1000 onto the module's -127..127.
    {"gray_brighter_memory",
     kMemory,
     {TWPT_GRAY, false, 100, 100, 0, 0, 4, 3, 500, -250, 64, -32},
     0x686db0ca21fddeadull},
    {"colour_darker_native",
     kNative,
     {TWPT_RGB, false, 100, 100, 0, 0, 4, 3, -1000, 1000, -127, 127},
     0xd481b2e1a5e32805ull},
    {"lineart_brighter_file",
     kFile,
     {TWPT_BW, false, 100, 100, 0, 0, 4, 3, 300, 0, 38, 0},
     0x80e07bb846324555ull},
};

void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.name;
}

class TwainTransfers : public TwainSource, public ::testing::WithParamInterface<TransferCase> {};

// Takes one image through the source with the case's mechanism, closes the source, then scans the
// same settings through ScanReference and compares the two. The recorded hash is a third opinion:
// it catches a change that alters both paths alike.
TEST_P(TwainTransfers, GiveTheFrontEndsImage) {
    const TransferCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Negotiate(c.settings, c.mechanism));
    ASSERT_EQ(session_.Enable(), TWRC_SUCCESS) << session_.Condition();
    ASSERT_TRUE(session_.WaitFor(MSG_XFERREADY, kWaitMs));
    TW_IMAGEINFO info{};
    ASSERT_EQ(session_.Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    TwainImage image;
    ASSERT_EQ(Transfer(c.mechanism, &image), TWRC_XFERDONE) << session_.Condition();
    EXPECT_EQ(session_.EndTransfer(), 0); // a flatbed gives one image
    EXPECT_EQ(session_.Disable(), TWRC_SUCCESS);
    // Closed first, so that the reference scan does not overlap an open source session.
    session_.CloseSource();

    std::vector<Reference> reference = ScanReference(c.settings, 0);
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_EQ(info.ImageWidth, reference[0].width);
    EXPECT_EQ(info.ImageLength, reference[0].height);
    EXPECT_EQ(info.BitsPerPixel, reference[0].bits);
    EXPECT_EQ(FromFix32(info.XResolution), c.settings.xDpi);
    ExpectSameImage(image, reference[0], c.mechanism, c.settings.xDpi);
    // The mechanism must not change the rows: colour_native_300 and colour_tiff_300 share their
    // settings and expect the same hash, as do gray_memory_300 and gray_memory_handle_300.
    EXPECT_EQ(Fnv1a(image.rows), c.qv70scan);
}

INSTANTIATE_TEST_SUITE_P(Cases, TwainTransfers, ::testing::ValuesIn(kTransferCases),
                         [](const ::testing::TestParamInfo<TransferCase>& info) {
                             // googletest accepts only letters, digits and underscores here and
                             // wants each name once, so a new row of the table must keep to that.
                             return std::string(info.param.name);
                         });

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
    // EndTransfer's count steers the loop: the initial -1 only gets it started, a nonzero count
    // after pages one and two asks for the next, and 0 after page three ends it. The limit of five
    // stops a source that never reports 0.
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
    for (size_t i = 0; i < pages.size(); ++i) {
        ExpectSameImage(pages[i], reference[i], kMemory, s.xDpi);
        // qv70scan ... --source adf --virtual-pages 3 --batch: three such pages.
        EXPECT_EQ(Fnv1a(pages[i].rows), 0x8c60d8f3b37bcdbdull);
    }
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
    ASSERT_NE(session_.EndTransfer(), 0);
    // The second page: one strip, then the application gives up on it.
    VirtualClearLog(gScanner);
    // The 1 stops the helper after one strip. TWRC_SUCCESS means that more strips follow;
    // TWRC_XFERDONE would come with the last strip of the image.
    ASSERT_EQ(session_.TransferMemory(&image, 1), TWRC_SUCCESS);
    // Ending the transfer gives up the rest of this page, and the reset then drops the pages still
    // pending. The order matters: a reset before the end is a sequence error, as the row
    // reset_transfers_before_end expects.
    EXPECT_NE(session_.EndTransfer(), -2);
    EXPECT_GE(session_.ResetTransfers(), 0);
    // The scan was ended with the abort page after the SCAN.
    size_t count = VirtualLogCount(gScanner);
    // The later of the two opcodes decides: SCAN, READ, MODE SELECT ends as true, while MODE
    // SELECT, SCAN ends as false. A mode page sent to set up a scan therefore does not pass for
    // the abort.
    bool aborted = false;
    for (size_t i = 0; i < count; ++i) {
        uint8_t op = VirtualLogEntry(gScanner, i)->cdb[0];
        if (op == kOpScan) aborted = false;
        if (op == kOpModeSelect) aborted = true;
    }
    EXPECT_TRUE(aborted);
    VirtualState state{};
    VirtualGetState(gScanner, &state);
    EXPECT_FALSE(state.scanning);
    // Back in state 5: the source can be disabled and enabled again.
    EXPECT_EQ(session_.Disable(), TWRC_SUCCESS);
    EXPECT_EQ(session_.Enable(), TWRC_SUCCESS);
    ASSERT_TRUE(session_.WaitFor(MSG_XFERREADY, kWaitMs));
    EXPECT_EQ(session_.TransferMemory(&image), TWRC_XFERDONE);
}

TEST_F(TwainSource, DeviceFaultMidPageFailsTheTransfer) {
    // 8 x 10 inches at 300 dpi are 2400 x 3000 gray pixels, about 7.2 million bytes, so the page
    // takes many READs and the fifth falls within it.
    Settings s{TWPT_GRAY, false, 300, 300, 0, 0, 8, 10};
    // Both passes share one session, so each must leave it ready for the next Negotiate: transfer
    // ended, source disabled, faults cleared.
    for (Mechanism mechanism : {kMemory, kNative}) {
        SCOPED_TRACE(mechanism == kMemory ? "memory" : "native");
        ASSERT_NO_FATAL_FAILURE(Negotiate(s, mechanism));
        ASSERT_EQ(session_.Enable(), TWRC_SUCCESS);
        ASSERT_TRUE(session_.WaitFor(MSG_XFERREADY, kWaitMs));
        // The fifth READ of the page fails with a hardware error.
        VirtualFaultCheckCondition(gScanner, kOpRead, 5, kSenseHardwareError);
        TwainImage image;
        EXPECT_EQ(Transfer(mechanism, &image), TWRC_FAILURE);
        // Asked for straight after the failing call, because a condition code belongs to the
        // latest triplet and the next one replaces it.
        EXPECT_EQ(session_.Condition(), TWCC_OPERATIONERROR);
        // A failed transfer still has to be ended before the source can be disabled; 0 says that
        // no image is left.
        EXPECT_EQ(session_.EndTransfer(), 0);
        VirtualState state{};
        VirtualGetState(gScanner, &state);
        EXPECT_FALSE(state.scanning);
        EXPECT_EQ(session_.Disable(), TWRC_SUCCESS);
        VirtualClearFaults(gScanner);
    }
}

// A triplet in a state that does not allow it: TWRC_FAILURE with
// TWCC_SEQERROR, and the session goes on.
struct WrongState {
    const char* name;
    // Decides how far the test drives the session before it sends the triplet: 4 stops after
    // Negotiate, 6 after MSG_XFERREADY, 7 after a completed native transfer.
    int state; // 4 open, 5 enabled (not yet signalled is not reachable: 6), 6 ready, 7 transferred
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
};

// The test negotiates the native mechanism for every row, which is why a memory or file transfer
// is out of sequence in state 6 although a native one is accepted there.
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

// Drives the session to the row's state, sends the one triplet, and then carries on from that
// state to show that the refusal changed nothing.
TEST_P(TwainWrongState, FailsWithSequenceError) {
    const WrongState& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Negotiate(Settings{TWPT_GRAY, false, 50, 50, 0, 0, 2, 2}, kNative));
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
    TW_UINT32 nativeHandle = 0;
    // Allocated for every row but passed only with DAT_CAPABILITY. The test keeps ownership and
    // frees it after the call.
    TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_ONEVALUE, GlobalAlloc(GHND, sizeof(TW_ONEVALUE))};
    TW_MEMREF argument = data;
    if (c.dat == DAT_CAPABILITY) argument = &cap;
    if (c.dat == DAT_IMAGENATIVEXFER) argument = &nativeHandle;
    // Record and strip share the buffer: the record sits at its start and the strip takes bytes 64
    // to 319 of the 512. With a usable strip in place, the state is what the source has to object
    // to, not the argument.
    if (c.dat == DAT_IMAGEMEMXFER) {
        auto* xfer = reinterpret_cast<TW_IMAGEMEMXFER*>(data);
        xfer->Memory = {TWMF_APPOWNS | TWMF_POINTER, 256, data + 64};
    }
    EXPECT_EQ(session_.Ds(c.dg, c.dat, c.msg, argument), TWRC_FAILURE);
    EXPECT_EQ(session_.Condition(), TWCC_SEQERROR);
    GlobalFree(cap.hContainer);
    // Stays 0 when the triplet is refused as expected. Should a source hand out an image after
    // all, the test fails but does not leak the handle.
    if (nativeHandle != 0)
        GlobalFree(reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(nativeHandle)));
    // The session still works from where it was.
    if (c.state == 7) {
        EXPECT_EQ(session_.EndTransfer(), 0);
    }
    // Accepted only if the refused triplet left the session in state 6 with its image still
    // pending.
    if (c.state == 6) {
        EXPECT_EQ(session_.TransferNative(&image), TWRC_XFERDONE);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TwainWrongState, ::testing::ValuesIn(kWrongStates),
                         [](const ::testing::TestParamInfo<WrongState>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
