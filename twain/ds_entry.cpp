// DS_Entry: every triplet the source manager passes on, checked against the
// TWAIN state of the session and handed to its handler; the source's
// identity, opening and closing, enabling, events and the notices it sends
// the application through the source manager.
#include <cstdio>
#include <cstring>

#include "capabilities.h"
#include "custom_data.h"
#include "ds_memory.h"
#include "ds_source.h"
#include "qv70_platform.h"
#include "scanner_queries.h"
#include "source_dialog.h"
#include "transfers.h"
#include "wait_dialog.h"

namespace {

// Receives the source manager's calls and answers them from the single gSource. DS_Entry deals
// with what is allowed before opening, then passes the rest to ControlTriplet or ImageTriplet,
// which check the session state before most handlers. OpenSource moves the state from loaded to
// open, EnableSource to enabled, and SignalReady to ready, where transfers may start;
// MSG_DISABLEDS and MSG_CLOSEDS lead back. A failure leaves its condition code in gSource through
// Fail, and the application fetches it afterwards with DAT_STATUS.
DataSource gSource;

// Posted to the source's own window: signal that an image is ready.
constexpr UINT kReadyKick = WM_APP + 0x70;
const char kWindowClass[] = "QV70TwainSource";
HINSTANCE gInstance = nullptr;

void CopyName(char* to, size_t size, const char* from) {
    std::snprintf(to, size, "%s", from);
}

// Trailing blanks of a device field removed.
void TrimCopy(char* to, size_t size, const char* from, size_t length) {
    // The field need not be null-terminated, so length bounds the scan. Blanks and nulls are
    // dropped from the end only: "A B " with length 4 gives end 3 and keeps the inner blank.
    size_t end = length;
    while (end > 0 && (from[end - 1] == ' ' || from[end - 1] == '\0'))
        --end;
    // Leaves room for the terminator, so size must be at least 1.
    if (end >= size) end = size - 1;
    std::memcpy(to, from, end);
    to[end] = '\0';
}

// The model from the capability report and the vendor from the device's
// own INQUIRY data.
ScannerModel ModelOf(const ScannerReport& report) {
    const DriverCaps& caps = report.caps;
    ScannerModel model;
    TrimCopy(model.product, sizeof model.product, report.product.data(), report.product.size());
    model.bedWidth = static_cast<int32_t>(caps.maxWidth);
    model.bedLength = static_cast<int32_t>(caps.maxLength);
    uint32_t list[20];
    std::memcpy(list, caps.resListB, sizeof list);
    // list has 20 entries; a larger count from the device must not carry the loop past its end.
    uint32_t count = caps.resCountB < 20 ? caps.resCountB : 20;
    model.maxResolution = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (static_cast<int32_t>(list[i]) > model.maxResolution) model.maxResolution = list[i];
    // Covers an empty list as well as one whose values are all too low, so the range from
    // kMinResolution to maxResolution holds at least one value.
    if (model.maxResolution < kMinResolution) model.maxResolution = 600;
    // One missing dimension replaces both, so a reported width is never paired with a default
    // length.
    if (model.bedWidth <= 0 || model.bedLength <= 0) {
        model.bedWidth = 8500;
        model.bedLength = 11700;
    }
    // The first supported candidate supplies the vendor; when there is none, the loop leaves
    // model.vendor as it was.
    for (int index = 0; index < kCandidateCount; ++index) {
        CandidateDescription d{};
        if (PlatformDescribeCandidate(index, &d) && d.supported) {
            CopyName(model.vendor, sizeof model.vendor, d.vendor);
            break;
        }
    }
    return model;
}

void FillIdentity(TW_IDENTITY* id, const ScannerModel* model) {
    // The Id belongs to the source manager, so it has to survive the clearing of the structure.
    TW_UINT32 keep = id->Id;
    *id = TW_IDENTITY{};
    id->Id = keep;
    id->Version.MajorNum = 0;
    id->Version.MinorNum = 1;
    id->Version.Language = TWLG_USA;
    id->Version.Country = TWCY_USA;
    CopyName(id->Version.Info, sizeof id->Version.Info, "QV70 TWAIN source 0.1");
    id->ProtocolMajor = TWON_PROTOCOLMAJOR;
    id->ProtocolMinor = TWON_PROTOCOLMINOR;
    // DF_DS2 marks a source of the TWAIN 2 kind, to which the manager may offer its entry points
    // with DAT_ENTRYPOINT.
    id->SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
    const bool known = model != nullptr && model->product[0] != '\0';
    CopyName(id->Manufacturer, sizeof id->Manufacturer,
             model != nullptr && model->vendor[0] != '\0' ? model->vendor : "QV70");
    CopyName(id->ProductFamily, sizeof id->ProductFamily, "QV70 flatbed scanners");
    CopyName(id->ProductName, sizeof id->ProductName, known ? model->product : "QV70 scanner");
}

// Reached when the application dispatches the posted kick itself. If it hands the message to
// ProcessEvent instead, the signal is given there; SignalReady ignores a second call, so both
// paths can exist side by side.
LRESULT CALLBACK SourceWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kReadyKick) {
        SignalReady(&gSource);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool CreateSourceWindow(DataSource* ds) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = SourceWindowProc;
    wc.hInstance = gInstance;
    wc.lpszClassName = kWindowClass;
    RegisterClassA(&wc); // fails harmlessly when already registered
    // A message-only window is never shown; it exists so that PostMessageA has a target of the
    // source's own.
    ds->window = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 gInstance, nullptr);
    return ds->window != nullptr;
}

// Shared state is taken down from the outside in: the dialog, progress and page go first, while
// the scan module is still open. The manager's allocator is given up last, after the page is
// dropped, so a later session uses GlobalAlloc unless DAT_ENTRYPOINT is sent again.
void EndSession(DataSource* ds) {
    CloseSourceDialog(ds);
    EndProgress(ds);
    DropPage(ds);
    if (ds->window != nullptr) DestroyWindow(ds->window);
    ds->window = nullptr;
    CloseScanModule();
    UseManagerMemory(nullptr);
    ds->state = kStateLoaded;
    ds->pendingMessage = 0;
}

// There is one DataSource, so a second open is refused with TWCC_MAXCONNECTIONS. The state becomes
// open only at the end; a failure on the way leaves it loaded, and a failed window closes the
// module opened just before.
TW_UINT16 OpenSource(DataSource* ds, TW_IDENTITY* origin, TW_IDENTITY* self) {
    if (ds->state != kStateLoaded) return Fail(TWCC_MAXCONNECTIONS);
    if (self == nullptr) return Fail(TWCC_BADVALUE);
    // The driver's own search: the source makes no device choice.
    ScannerReport report;
    ClientError error;
    if (!OpenScanModule(ScannerChoice{}, &report, &error)) {
        // -1: no scanner was found.
        return Fail(error.result == KOR_NO_SCANNER ? TWCC_CHECKDEVICEONLINE : ConditionOf(error));
    }
    if (!CreateSourceWindow(ds)) {
        CloseScanModule();
        return Fail(TWCC_BUMMER);
    }
    ScannerModel model = ModelOf(report);
    ds->report = report;
    ds->model = model;
    ds->settings = DefaultSettings(model);
    ds->app = origin != nullptr ? *origin : TW_IDENTITY{};
    FillIdentity(self, &model);
    // Kept because NotifyApplication names the source by it, and a later identity query is
    // answered from it without asking the device.
    ds->self = *self;
    ds->prepared = false;
    ds->transferFailed = false;
    ds->state = kStateOpen;
    return TWRC_SUCCESS;
}

// Takes one of three ways: the dialog for settings only, the dialog for scanning, or a page
// prepared at once without a dialog. Each moves the state to enabled only after its own step has
// succeeded, so after a failure the source is still open and can be enabled again.
TW_UINT16 EnableSource(DataSource* ds, TW_UINT16 msg, TW_USERINTERFACE* ui) {
    if (ds->state != kStateOpen) return Fail(TWCC_SEQERROR);
    if (ui == nullptr) return Fail(TWCC_BADVALUE);
    HWND parent = static_cast<HWND>(ui->hParent);
    ds->transfersDone = 0;
    ds->pendingMessage = 0;
    if (msg == MSG_ENABLEDSUIONLY) {
        if (!OpenSourceDialog(ds, parent, true)) return Fail(TWCC_BUMMER);
        ds->showUi = true;
        ds->state = kStateEnabled;
        return TWRC_SUCCESS;
    }
    // The dialog's Scan signals the image; where it cannot be shown the
    // source scans at once, as without it, and says so.
    bool dialog = ui->ShowUI != 0 && OpenSourceDialog(ds, parent, false);
    if (dialog) {
        ds->showUi = true;
        ds->state = kStateEnabled;
        return TWRC_SUCCESS;
    }
    // Asked before the page is prepared, so that an empty feeder is reported as TWCC_NOMEDIA.
    // FeederLoaded answers below zero for an error and zero for no paper.
    if (ds->settings.feederEnabled) {
        ClientError error;
        int loaded = FeederLoaded(&error);
        if (loaded < 0) return Fail(ConditionOf(error));
        if (loaded == 0) return Fail(TWCC_NOMEDIA);
    }
    ds->prepared = false;
    TW_UINT16 condition = PreparePage(ds);
    if (condition != TWCC_SUCCESS) return Fail(condition);
    ds->showUi = false;
    // Has to come before the notice, because SignalReady does nothing in any state but enabled.
    ds->state = kStateEnabled;
    // The notice goes out once the application is back in its message loop.
    if (!PostMessageA(ds->window, kReadyKick, 0, 0)) SignalReady(ds);
    // TWRC_CHECKSTATUS tells an application that asked for the dialog that the source was enabled
    // without it.
    return ui->ShowUI != 0 ? TWRC_CHECKSTATUS : TWRC_SUCCESS;
}

TW_UINT16 ProcessEvent(DataSource* ds, TW_EVENT* event) {
    if (event == nullptr) return Fail(TWCC_BADVALUE);
    const MSG* message = static_cast<const MSG*>(event->pEvent);
    event->TWMessage = MSG_NULL;
    bool ours = SourceDialogMessage(ds, const_cast<MSG*>(message));
    // Thread messages carry a null hwnd, so without the second test they would match a window that
    // does not exist.
    if (message != nullptr && message->hwnd == ds->window && ds->window != nullptr) {
        ours = true;
        // The application does not dispatch a message answered with TWRC_DSEVENT, so
        // SourceWindowProc would not see this kick; it is handled here instead.
        if (message->message == kReadyKick) SignalReady(ds);
    }
    // Tested after the signal above, which may just have set pendingMessage; the notice then goes
    // out with this same call. Clearing it makes sure it is delivered once.
    if (ds->pendingMessage != 0) {
        event->TWMessage = ds->pendingMessage;
        ds->pendingMessage = 0;
        return TWRC_DSEVENT;
    }
    return ours ? TWRC_DSEVENT : TWRC_NOTDSEVENT;
}

bool InStates(const DataSource& ds, int low, int high) {
    return ds.state >= low && ds.state <= high;
}

TW_UINT16 ControlTriplet(DataSource* ds, TW_IDENTITY* origin, TW_UINT16 dat, TW_UINT16 msg,
                         TW_MEMREF data) {
    switch (dat) {
    case DAT_IDENTITY:
        if (msg == MSG_OPENDS) return OpenSource(ds, origin, static_cast<TW_IDENTITY*>(data));
        if (msg == MSG_CLOSEDS) {
            // An enabled source has to be disabled first; closing is accepted in the open state
            // alone.
            if (ds->state != kStateOpen) return Fail(TWCC_SEQERROR);
            EndSession(ds);
            return TWRC_SUCCESS;
        }
        break;
    case DAT_CAPABILITY:
        if (!InStates(*ds, kStateOpen, kStateXfer)) return Fail(TWCC_SEQERROR);
        return NegotiateCapability(ds, msg, static_cast<TW_CAPABILITY*>(data));
    case DAT_USERINTERFACE:
        if (msg == MSG_ENABLEDS || msg == MSG_ENABLEDSUIONLY)
            return EnableSource(ds, msg, static_cast<TW_USERINTERFACE*>(data));
        if (msg == MSG_DISABLEDS) {
            if (ds->state != kStateEnabled) return Fail(TWCC_SEQERROR);
            CloseSourceDialog(ds);
            EndProgress(ds);
            DropPage(ds);
            // A notice not yet collected must not turn up after the source is disabled.
            ds->pendingMessage = 0;
            ds->state = kStateOpen;
            return TWRC_SUCCESS;
        }
        break;
    case DAT_EVENT:
        if (msg != MSG_PROCESSEVENT) break;
        if (!InStates(*ds, kStateEnabled, kStateXfer)) return Fail(TWCC_SEQERROR);
        return ProcessEvent(ds, static_cast<TW_EVENT*>(data));
    case DAT_PENDINGXFERS:
        if (data == nullptr) return Fail(TWCC_BADVALUE);
        if (msg == MSG_GET && !InStates(*ds, kStateOpen, kStateXfer)) return Fail(TWCC_SEQERROR);
        return PendingTransfers(ds, msg, static_cast<TW_PENDINGXFERS*>(data));
    case DAT_SETUPMEMXFER:
        if (msg != MSG_GET) break;
        if (!InStates(*ds, kStateOpen, kStateReady)) return Fail(TWCC_SEQERROR);
        return SetupMemory(ds, static_cast<TW_SETUPMEMXFER*>(data));
    case DAT_SETUPFILEXFER:
        // Changes to the file setup end at the ready state, while queries are still answered
        // during a transfer.
        if (msg == MSG_SET || msg == MSG_RESET) {
            if (!InStates(*ds, kStateOpen, kStateReady)) return Fail(TWCC_SEQERROR);
        } else if (!InStates(*ds, kStateOpen, kStateXfer)) {
            return Fail(TWCC_SEQERROR);
        }
        // Runs after the state test, so an unsupported message in the wrong state gets
        // TWCC_SEQERROR rather than TWCC_BADPROTOCOL.
        if (msg != MSG_GET && msg != MSG_GETDEFAULT && msg != MSG_SET && msg != MSG_RESET) break;
        return SetupFile(ds, msg, static_cast<TW_SETUPFILEXFER*>(data));
    case DAT_CUSTOMDSDATA:
        if (ds->state != kStateOpen) return Fail(TWCC_SEQERROR);
        if (msg == MSG_GET) return GetCustomData(ds, static_cast<TW_CUSTOMDSDATA*>(data));
        if (msg == MSG_SET) return SetCustomData(ds, static_cast<const TW_CUSTOMDSDATA*>(data));
        break;
    case DAT_XFERGROUP:
        if (msg != MSG_GET) break;
        *static_cast<TW_UINT32*>(data) = DG_IMAGE;
        return TWRC_SUCCESS;
    default:
        break;
    }
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 ImageTriplet(DataSource* ds, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    switch (dat) {
    case DAT_IMAGEINFO:
        if (msg != MSG_GET) break;
        if (!InStates(*ds, kStateReady, kStateXfer)) return Fail(TWCC_SEQERROR);
        return ImageInfo(ds, static_cast<TW_IMAGEINFO*>(data));
    case DAT_IMAGELAYOUT:
        if (!InStates(*ds, kStateOpen, kStateReady)) return Fail(TWCC_SEQERROR);
        return ImageLayout(ds, msg, static_cast<TW_IMAGELAYOUT*>(data));
    case DAT_IMAGEMEMXFER:
        if (msg != MSG_GET) break;
        // A memory transfer delivers the page in several calls, so it is also accepted in the
        // transfer state; the native and file transfers below start from ready only. Each of the
        // three requires that its own mechanism was the one negotiated.
        if (!InStates(*ds, kStateReady, kStateXfer) || ds->settings.xferMech != TWSX_MEMORY)
            return Fail(TWCC_SEQERROR);
        return MemoryTransfer(ds, static_cast<TW_IMAGEMEMXFER*>(data));
    case DAT_IMAGENATIVEXFER:
        if (msg != MSG_GET) break;
        if (ds->state != kStateReady || ds->settings.xferMech != TWSX_NATIVE)
            return Fail(TWCC_SEQERROR);
        return NativeTransfer(ds, static_cast<TW_UINT32*>(data));
    case DAT_IMAGEFILEXFER:
        if (msg != MSG_GET) break;
        if (ds->state != kStateReady || ds->settings.xferMech != TWSX_FILE)
            return Fail(TWCC_SEQERROR);
        return FileTransfer(ds);
    default:
        break;
    }
    return Fail(TWCC_BADPROTOCOL);
}

} // namespace

// Tells the application of msg: through the source manager when it takes
// the notice, else as the answer of the next MSG_PROCESSEVENT.
void NotifyApplication(DataSource* ds, TW_UINT16 msg) {
    DSMENTRYPROC entry = ManagerEntry();
    if (entry == nullptr) {
        // Without an entry point from DAT_ENTRYPOINT, the manager is looked up among the modules
        // already loaded. GetModuleHandleA neither loads it nor adds a reference, so there is
        // nothing to release.
        HMODULE manager = GetModuleHandleA("twain_32.dll");
        if (manager != nullptr)
            entry = reinterpret_cast<DSMENTRYPROC>(
                reinterpret_cast<void*>(GetProcAddress(manager, "DSM_Entry")));
    }
    if (entry != nullptr &&
        entry(&ds->self, &ds->app, DG_CONTROL, DAT_NULL, msg, nullptr) == TWRC_SUCCESS)
        return;
    // Reached when no entry was found or the manager did not accept the notice. There is one slot,
    // so a newer notice replaces one still waiting.
    ds->pendingMessage = msg;
}

// The image is ready: state 6, and the application is told.
void SignalReady(DataSource* ds) {
    // Makes repeated kicks harmless, and drops one that arrives after the source was disabled.
    if (ds->state != kStateEnabled) return;
    // Set before the notice, since the application may ask for the image from inside that call,
    // and ImageTriplet refuses it before the ready state.
    ds->state = kStateReady;
    ds->transfersDone = 0;
    NotifyApplication(ds, MSG_XFERREADY);
}

HINSTANCE SourceInstance() {
    return gInstance;
}

DataSource& Source() {
    return gSource;
}

// Callers return its result directly, which ties each TWRC_FAILURE to a stored code. The next
// failure overwrites that code.
TW_UINT16 Fail(TW_UINT16 condition) {
    gSource.condition = condition;
    return TWRC_FAILURE;
}

// Turns a client error into a TWAIN condition code without storing it; callers pass the result to
// Fail. For driver faults the two specific results are tested first, and only the others go
// through ClassifyDriverFailure.
TW_UINT16 ConditionOf(const ClientError& error) {
    switch (error.fault) {
    case kFaultNone:
        return TWCC_SUCCESS;
    case kFaultDriver:
        // Parameters the module refuses are the application's to mend.
        if (error.result == KOR_REFUSED) return TWCC_BADVALUE;
        if (error.result == KOR_DEVICE_NONE) return TWCC_CHECKDEVICEONLINE;
        switch (ClassifyDriverFailure(error.result)) {
        case kDriverNotReady:
            return TWCC_CHECKDEVICEONLINE;
        case kDriverOutOfMemory:
            return TWCC_LOWMEMORY;
        case kDriverDeviceError:
            return TWCC_OPERATIONERROR;
        }
        // Driver failures outside the three classes above end here.
        return TWCC_OPERATIONERROR;
    case kFaultChoice:
    case kFaultTooSmall:
        return TWCC_BADVALUE;
    case kFaultOutOfMemory:
        return TWCC_LOWMEMORY;
    case kFaultNoImageSize:
        return TWCC_OPERATIONERROR; // the device announced another image than was prepared
    }
    return TWCC_OPERATIONERROR;
}

extern "C" TW_UINT16 WINAPI DS_Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat,
                                     TW_UINT16 msg, TW_MEMREF data) {
    DataSource* ds = &gSource;
    // What may be asked before the source is open.
    if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_GET) {
        if (data == nullptr) return Fail(TWCC_BADVALUE);
        // Before opening, the device itself is asked, and when none answers FillIdentity falls
        // back to general names. Once open, the identity stored by OpenSource is returned, with
        // the caller's Id put back.
        if (ds->state == kStateLoaded) {
            ScannerReport report;
            ClientError error;
            bool found = ReadScannerReport(&report, &error);
            ScannerModel model = found ? ModelOf(report) : ScannerModel{};
            FillIdentity(static_cast<TW_IDENTITY*>(data), found ? &model : nullptr);
        } else {
            TW_UINT32 id = static_cast<TW_IDENTITY*>(data)->Id;
            *static_cast<TW_IDENTITY*>(data) = ds->self;
            static_cast<TW_IDENTITY*>(data)->Id = id;
        }
        return TWRC_SUCCESS;
    }
    // Accepted in the loaded state too, so the allocator can be chosen before the session hands
    // out its first handle.
    if (dg == DG_CONTROL && dat == DAT_ENTRYPOINT && msg == MSG_SET) {
        if (data == nullptr) return Fail(TWCC_BADVALUE);
        UseManagerMemory(static_cast<const TW_ENTRYPOINT*>(data));
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
        // Returns the bare code because Fail would overwrite the very condition being asked for.
        if (data == nullptr) return TWRC_FAILURE;
        TW_STATUS* status = static_cast<TW_STATUS*>(data);
        status->ConditionCode = ds->condition;
        status->Data = 0;
        // Reading the condition clears it, so a second query reports success.
        ds->condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    // Goes ahead of the loaded test below, which would otherwise refuse the one call that leaves
    // that state.
    if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_OPENDS)
        return ControlTriplet(ds, origin, dat, msg, data);
    if (ds->state == kStateLoaded) return Fail(TWCC_SEQERROR);
    // The handlers check their pointer where it may be null; these all need one.
    const bool takesNothing =
        (dg == DG_CONTROL && dat == DAT_IDENTITY) || (dg == DG_IMAGE && dat == DAT_IMAGEFILEXFER);
    if (data == nullptr && !takesNothing) return Fail(TWCC_BADVALUE);
    // Removes the code of an earlier failure, so that after a successful call DAT_STATUS does not
    // report it.
    ds->condition = TWCC_SUCCESS;
    if (dg == DG_CONTROL) return ControlTriplet(ds, origin, dat, msg, data);
    if (dg == DG_IMAGE) return ImageTriplet(ds, dat, msg, data);
    return Fail(TWCC_BADPROTOCOL);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        gInstance = instance;
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // Unloaded while open (an application that freed the source without
        // closing it): the scan and the module are ended. At process exit
        // (reserved set) the other DLLs may be gone already, and nothing
        // outlives the process anyway.
        if (gSource.state != kStateLoaded) {
            EndPageScan(&gSource.page);
            CloseScanModule();
            gSource.state = kStateLoaded;
        }
        // Windows does not remove a class registered by a DLL when the DLL is unloaded.
        UnregisterClassA(kWindowClass, instance);
    }
    return TRUE;
}
