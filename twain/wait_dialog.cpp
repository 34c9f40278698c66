// The wait dialog: shown only where there is a display to show it on.
#include "wait_dialog.h"

#include <commctrl.h>

#include "dialog_ids.h"

namespace {

// The module's own text (German and French); else the source's.
void WaitText(char* text, int size) {
    // Finds the module only if it is already loaded and adds no reference, so there is nothing to
    // free.
    HMODULE module = GetModuleHandleA("QV70_32.dll");
    if (module != nullptr && LoadStringA(module, 2118, text, size) > 0) return;
    if (LoadStringA(SourceInstance(), IDS_WAIT, text, size) > 0) return;
    lstrcpynA(text, "Please wait...", size);
}

} // namespace

void BeginProgress(DataSource* ds, int32_t rows) {
    EndProgress(ds);
    if (!ds->settings.indicators) return;
    HWND owner = ds->dialog != nullptr ? ds->dialog : GetActiveWindow();
    ds->wait = CreateDialogParamA(SourceInstance(), MAKEINTRESOURCEA(IDD_WAIT), owner,
                                  reinterpret_cast<DLGPROC>(reinterpret_cast<void*>(WaitProc)), 0);
    // Without a window ds->wait stays null and later calls do nothing, so the scan goes on without
    // a display.
    if (ds->wait == nullptr) return;
    char text[64];
    WaitText(text, sizeof text);
    SetDlgItemTextA(ds->wait, IDC_WAIT_TEXT, text);
    SendDlgItemMessageA(ds->wait, IDC_WAIT_PROGRESS, PBM_SETRANGE32, 0, rows > 0 ? rows : 1);
    ShowWindow(ds->wait, SW_SHOWNA);
    UpdateWindow(ds->wait);
}

void UpdateProgress(DataSource* ds, int32_t rowsDone) {
    if (ds->wait == nullptr) return;
    SendDlgItemMessageA(ds->wait, IDC_WAIT_PROGRESS, PBM_SETPOS, rowsDone, 0);
    // Paints at once, since a transfer in progress need not return to a message loop.
    RedrawWindow(ds->wait, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void EndProgress(DataSource* ds) {
    if (ds->wait != nullptr) DestroyWindow(ds->wait);
    // The null lets this be called again, as BeginProgress, ScanWholePage and DropPage may each do
    // for one page.
    ds->wait = nullptr;
}
