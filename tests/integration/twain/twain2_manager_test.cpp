// QV70.ds under a TWAIN 2 source manager, played here by the test (wine's
// manager offers no DAT_ENTRYPOINT): the source allocates the containers
// with the manager's memory functions and sends MSG_XFERREADY through the
// manager's DSM_Entry to the application, without MSG_PROCESSEVENT.
#include <cstring>
#include <vector>

#include "twain_fixture.h"

namespace {

// One call the source made to the manager. The identities are kept as the pointers passed in, not
// as copies, so what they point to must still exist when the test reads their Ids.
struct Recorded {
    TW_IDENTITY* origin;
    TW_IDENTITY* dest;
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
};

// Filled by ManagerEntry and polled by the message loop of the test.
std::vector<Recorded> gNotices;
// Counted by Allocate and Free alone; memory the test takes straight from GlobalAlloc stays out of
// the balance.
int gAllocated = 0, gFreed = 0;

// Stands in for the manager's DSM_Entry: it notes the call and reports success whatever the
// triplet, so the test judges the notices afterwards and not inside the source's call.
TW_UINT16 WINAPI ManagerEntry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat,
                              TW_UINT16 msg, TW_MEMREF) {
    gNotices.push_back({origin, dest, dg, dat, msg});
    return TWRC_SUCCESS;
}
// GHND gives movable, zeroed memory, so the result is a handle that must go through Lock before
// anything is read or written.
TW_HANDLE WINAPI Allocate(TW_UINT32 size) {
    ++gAllocated;
    return GlobalAlloc(GHND, size);
}
void WINAPI Free(TW_HANDLE handle) {
    ++gFreed;
    GlobalFree(handle);
}
TW_MEMREF WINAPI Lock(TW_HANDLE handle) {
    return GlobalLock(handle);
}
void WINAPI Unlock(TW_HANDLE handle) {
    GlobalUnlock(handle);
}

TEST(TwainManager2, UsesTheManagersMemoryAndCallback) {
    if (gScanner == nullptr) GTEST_SKIP() << "no scanner in this process";
    // The baseline for the last check; it is taken before the source is loaded so that blocks
    // already live in this process do not count against it.
    uint32_t liveBlocks = PlatformLiveBlocks();
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string source = path;
    // Looks for the source beside the test program. Without a separator in the path find_last_of
    // gives npos, npos + 1 wraps to 0, and the bare name QV70.ds remains.
    source = source.substr(0, source.find_last_of("\\/") + 1) + "QV70.ds";
    HMODULE module = LoadLibraryA(source.c_str());
    ASSERT_NE(module, nullptr) << source;
    auto entry =
        reinterpret_cast<DSENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(module, "DS_Entry")));
    ASSERT_NE(entry, nullptr);
    TW_IDENTITY app{};
    app.Id = 1;
    app.ProtocolMajor = 2;
    // DF_APP2 and DF_DSM2 announce a TWAIN 2 application and manager; the source must answer with
    // DF_DS2 in its own groups, checked after the open.
    app.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2 | DF_DSM2;
    TW_IDENTITY self{};
    self.Id = 2;
    TW_ENTRYPOINT manager{sizeof manager, ManagerEntry, Allocate, Free, Lock, Unlock};
    // The entry points are handed over before the open, so the source has the manager's functions
    // before it is asked for its first container.
    ASSERT_EQ(entry(&app, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &manager), TWRC_SUCCESS);
    ASSERT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &self), TWRC_SUCCESS);
    EXPECT_NE(self.SupportedGroups & DF_DS2, 0u);

    // The container handle goes in as null; the source allocates it and the application has to
    // free it after reading.
    TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_DONTCARE16, nullptr};
    ASSERT_EQ(entry(&app, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_SUCCESS);
    EXPECT_EQ(gAllocated, 1); // the container came from the manager
    Free(cap.hContainer);
    // This container belongs to the test, which allocates it with GlobalAlloc and frees it with
    // GlobalFree after the call, so neither counter moves.
    TW_CAPABILITY mech{ICAP_XFERMECH, TWON_ONEVALUE, GlobalAlloc(GHND, sizeof(TW_ONEVALUE))};
    *static_cast<TW_ONEVALUE*>(GlobalLock(mech.hContainer)) = {TWTY_UINT16, TWSX_MEMORY};
    GlobalUnlock(mech.hContainer);
    ASSERT_EQ(entry(&app, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &mech), TWRC_SUCCESS);
    GlobalFree(mech.hContainer);

    // HWND_MESSAGE makes a message-only window: it is never shown but still serves as the parent
    // window the enable asks for.
    HWND window =
        CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    TW_USERINTERFACE ui{0, 0, window};
    // Drops whatever came before the enable, so that the single notice expected below can only
    // stem from it.
    gNotices.clear();
    ASSERT_EQ(entry(&app, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    // A TWAIN 2 application only dispatches its messages.
    DWORD start = GetTickCount();
    // The unsigned difference of tick counts stays right even when the counter wraps. The 10 ms
    // wait at the end of each pass lets the loop look at the deadline although no message arrives.
    while (gNotices.empty() && GetTickCount() - start < kWaitMs) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    // Fatal on purpose: the lines below index the first entry, which an empty list does not have.
    ASSERT_EQ(gNotices.size(), 1u);
    EXPECT_EQ(gNotices[0].dat, DAT_NULL);
    EXPECT_EQ(gNotices[0].msg, MSG_XFERREADY);
    // The notice runs from the source to the application, so origin must carry the source's Id 2
    // and dest the application's Id 1.
    ASSERT_NE(gNotices[0].origin, nullptr);
    EXPECT_EQ(gNotices[0].origin->Id, self.Id);
    ASSERT_NE(gNotices[0].dest, nullptr);
    EXPECT_EQ(gNotices[0].dest->Id, app.Id);

    TW_IMAGEINFO info{};
    ASSERT_EQ(entry(&app, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    // Room for 64 rows at one byte a pixel; a width of 850 would give 54400 bytes.
    std::vector<uint8_t> strip(static_cast<size_t>(info.ImageWidth) * 64);
    TW_UINT16 rc;
    int32_t rows = 0;
    // The last strip arrives together with TWRC_XFERDONE, so its rows are added before the return
    // code ends the loop.
    do {
        TW_IMAGEMEMXFER xfer{};
        xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(strip.size()),
                       strip.data()};
        rc = entry(&app, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        rows += static_cast<int32_t>(xfer.Rows);
    } while (rc == TWRC_SUCCESS);
    EXPECT_EQ(rc, TWRC_XFERDONE);
    EXPECT_EQ(rows, info.ImageLength);
    // The session is unwound in the reverse order of its start: end the transfer, disable, close,
    // and only then unload the module. A count of 0 says that no further image waits.
    TW_PENDINGXFERS pending{};
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0);
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &self), TWRC_SUCCESS);
    DestroyWindow(window);
    FreeLibrary(module);
    // Compared only after the close and the unload, when the source has had its last chance to
    // give memory back.
    EXPECT_EQ(gAllocated, gFreed);
    EXPECT_EQ(PlatformLiveBlocks(), liveBlocks);
}

} // namespace

namespace {

// Records that are wrong in themselves, straight to the source: a clear
// failure each, and the source goes on.
TEST(TwainBadRecords, AreRefusedWithoutHarm) {
    if (gScanner == nullptr) GTEST_SKIP() << "no scanner in this process";
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string source = path;
    source = source.substr(0, source.find_last_of("\\/") + 1) + "QV70.ds";
    HMODULE module = LoadLibraryA(source.c_str());
    ASSERT_NE(module, nullptr) << source;
    auto entry =
        reinterpret_cast<DSENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(module, "DS_Entry")));
    TW_IDENTITY app{};
    app.Id = 1;
    TW_IDENTITY self{};
    self.Id = 2;
    // Asks for the condition of the failure just before it, so it must be called before any other
    // triplet. The status starts zeroed, which is TWCC_SUCCESS, so an unanswered query cannot pass
    // for one of the expected codes.
    auto condition = [&] {
        TW_STATUS status{};
        entry(&app, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        return status.ConditionCode;
    };
    // Before the source is open only its identity may be asked.
    TW_CAPABILITY early{ICAP_PIXELTYPE, TWON_DONTCARE16, nullptr};
    // The data is well formed here, so the refusal can only come from the state the source is in.
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &early), TWRC_FAILURE);
    EXPECT_EQ(condition(), TWCC_SEQERROR);
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, nullptr), TWRC_FAILURE);
    ASSERT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &self), TWRC_SUCCESS);
    // The second open must fail without ending the first session, which the rest of the test goes
    // on using.
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &self),
              TWRC_FAILURE); // one session
    EXPECT_EQ(condition(), TWCC_MAXCONNECTIONS);

    struct Null {
        TW_UINT32 dg;
        TW_UINT16 dat, msg;
    };
    // Triplets that need a data record, each sent with a null pointer while the source is open.
    const Null kNull[] = {
        {DG_CONTROL, DAT_CAPABILITY, MSG_GET},         {DG_CONTROL, DAT_CAPABILITY, MSG_SET},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS}, {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET},
        {DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET},      {DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET},
        {DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET},          {DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET},
    };
    for (const Null& n : kNull) {
        SCOPED_TRACE(n.dat);
        EXPECT_EQ(entry(&app, n.dg, n.dat, n.msg, nullptr), TWRC_FAILURE);
        EXPECT_EQ(condition(), TWCC_BADVALUE);
    }
    // An enumeration whose current item lies beyond its handle.
    TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_ENUMERATION,
                      GlobalAlloc(GHND, offsetof(TW_ENUMERATION, ItemList) + 2)};
    auto* head = static_cast<TW_ENUMERATION*>(GlobalLock(cap.hContainer));
    head->ItemType = TWTY_UINT16;
    // The handle has room for the header and one 16-bit item, yet the record claims 1000. Item 999
    // would start 1998 bytes into the list, so the source has to compare the index with the size
    // of the handle before it reads.
    head->NumItems = 1000;
    head->CurrentIndex = 999;
    GlobalUnlock(cap.hContainer);
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), TWRC_FAILURE);
    EXPECT_EQ(condition(), TWCC_BADVALUE);
    GlobalFree(cap.hContainer);
    // A one-value container too small for its item.
    cap = {ICAP_PIXELTYPE, TWON_ONEVALUE, GlobalAlloc(GMEM_FIXED, 2)};
    // Two bytes hold the item type and nothing of the value behind it. GMEM_FIXED memory is not
    // zeroed, so the type itself is arbitrary too.
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), TWRC_FAILURE);
    GlobalFree(cap.hContainer);
    // A file name without its end.
    TW_SETUPFILEXFER file;
    // Every byte of the name becomes x, so no terminating zero is left; the format is then set to
    // a valid one to leave the name as the only reason for the refusal.
    std::memset(&file, 'x', sizeof file);
    file.Format = TWFF_BMP;
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &file), TWRC_FAILURE);
    EXPECT_EQ(condition(), TWCC_BADVALUE);
    // Unknown groups and triplets.
    TW_UINT32 data[16] = {};
    // The data pointer is valid in both calls, so the group and then the data type must be what is
    // refused, with TWCC_BADPROTOCOL and not TWCC_BADVALUE.
    EXPECT_EQ(entry(&app, 0x80, DAT_CAPABILITY, MSG_GET, data), TWRC_FAILURE);
    EXPECT_EQ(condition(), TWCC_BADPROTOCOL);
    EXPECT_EQ(entry(&app, DG_CONTROL, 0x7777, MSG_GET, data), TWRC_FAILURE);
    EXPECT_EQ(condition(), TWCC_BADPROTOCOL);
    // Still working.
    TW_CAPABILITY get{ICAP_PIXELTYPE, TWON_DONTCARE16, nullptr};
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &get), TWRC_SUCCESS);
    GlobalFree(get.hContainer);
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &self), TWRC_SUCCESS);
    FreeLibrary(module);
}

} // namespace
