// The dialog's controls filled from the settings and read back into them,
// the preview scan and its drawing, and what Scan and Cancel tell the
// application.
#include "source_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog_ids.h"
#include "scanner_queries.h"
#include "transfers.h"

namespace {

// Runs the modeless settings dialog of the source. Fill puts the settings into the controls and
// Read takes them back into a copy, which reaches the DataSource only when Scan or OK is pressed.
// While the user types, the same Read runs quietly and updates gShown, from which DrawPreview
// draws the area. PressScan prepares the page and signals the application, which then does the
// transfer; the Scan button stays disabled until SourceDialogBatchEnded. DialogProc finds its
// session through gDialogSource, so one dialog can be served at a time.
constexpr int32_t kPreviewDpi = 25;
// In the order of the entries Fill adds to IDC_UNIT; the selected index picks the unit here.
const TW_UINT16 kUnits[] = {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS};

// Set while a dialog is open or being created; when null, DialogProc handles no message.
DataSource* gDialogSource = nullptr;
ScanSettings gShown; // the settings as the dialog shows them, for the preview's area

std::string Text(UINT id) {
    // A longer string is cut to 255 characters; one that cannot be loaded comes back empty.
    char text[256];
    int n = LoadStringA(SourceInstance(), id, text, sizeof text);
    return n > 0 ? std::string(text, n) : std::string();
}

// The order of ids fixes the indexes that Fill selects and Read interprets, so a change of order
// has to be made in both.
void AddItems(HWND dialog, int control, std::initializer_list<UINT> ids, int selected) {
    HWND box = GetDlgItem(dialog, control);
    SendMessageA(box, CB_RESETCONTENT, 0, 0);
    for (UINT id : ids)
        SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Text(id).c_str()));
    SendMessageA(box, CB_SETCURSEL, selected, 0);
}

int Selected(HWND dialog, int control) {
    // CB_ERR, which is -1, when nothing is selected.
    return static_cast<int>(SendDlgItemMessageA(dialog, control, CB_GETCURSEL, 0, 0));
}

// The reverse of the mode switch in Read: both must number the modes alike.
int ModeIndex(const ScanSettings& s) {
    switch (ScanModeOf(s)) {
    case KOR_MODE_LINEART:
        return 0;
    case KOR_MODE_HALFTONE:
        return 1;
    case KOR_MODE_GRAY:
        return 2;
    default:
        return 3;
    }
}

// A length of the area in the dialog's unit.
void ShowLength(HWND dialog, int control, const ScanSettings& s, TW_UINT16 units,
                int32_t thousandths, bool x) {
    // A copy, because ToUnits takes the unit from the settings, and the dialog's unit may differ
    // from the negotiated one.
    ScanSettings in = s;
    in.units = units;
    double value = ToUnits(in, thousandths, x);
    char text[32];
    // 8500 thousandths show as 8.50 inches, 21.59 centimetres or, at 100 dpi, 850 pixels.
    std::snprintf(text, sizeof text, units == TWUN_PIXELS ? "%.0f" : "%.2f", value);
    SetDlgItemTextA(dialog, control, text);
}

void ShowArea(HWND dialog, const DataSource& ds, const ScanSettings& s) {
    ShowLength(dialog, IDC_LEFT, s, ds.dialogUnits, s.left, true);
    ShowLength(dialog, IDC_TOP, s, ds.dialogUnits, s.top, false);
    // The dialog shows a width and height, while the settings hold right and bottom edges; Read
    // adds them up again.
    ShowLength(dialog, IDC_WIDTH, s, ds.dialogUnits, s.right - s.left, true);
    ShowLength(dialog, IDC_HEIGHT, s, ds.dialogUnits, s.bottom - s.top, false);
}

// A length typed in the dialog's unit, in thousandths; false when it is no number.
bool ReadLength(HWND dialog, int control, const ScanSettings& s, TW_UINT16 units, bool x,
                int32_t* thousandths) {
    char text[64];
    GetDlgItemTextA(dialog, control, text, sizeof text);
    for (char* c = text; *c; ++c)
        if (*c == ',') *c = '.'; // a decimal comma as German and French write it
    char* end = nullptr;
    double value = std::strtod(text, &end);
    while (end != nullptr && *end == ' ')
        ++end;
    // An empty field leaves end at text. Trailing blanks were skipped above, but other trailing
    // characters refuse the entry, as in "8.5 in".
    if (end == text || end == nullptr || *end != '\0' || value < 0 || value > 1e6) return false;
    ScanSettings in = s;
    in.units = units;
    *thousandths = FromUnits(in, value, x);
    return true;
}

void Fill(HWND dialog, DataSource* ds) {
    const ScanSettings& s = ds->settings;
    // Gives the preview its area before anything is typed.
    gShown = s;
    AddItems(dialog, IDC_MODE,
             {IDS_MODE_LINEART, IDS_MODE_HALFTONE, IDS_MODE_GRAY, IDS_MODE_COLOUR}, ModeIndex(s));
    // Setting an edit field's text can send EN_CHANGE at once, so DialogProc may read a
    // half-filled dialog. That read is quiet and changes no more than gShown.
    SetDlgItemInt(dialog, IDC_RESOLUTION, static_cast<UINT>(s.xResolution), FALSE);
    AddItems(dialog, IDC_SOURCE, {IDS_SOURCE_FLATBED, IDS_SOURCE_FEEDER}, s.feederEnabled ? 1 : 0);
    int unit = ds->dialogUnits == TWUN_CENTIMETERS ? 1 : ds->dialogUnits == TWUN_PIXELS ? 2 : 0;
    AddItems(dialog, IDC_UNIT, {IDS_UNIT_INCHES, IDS_UNIT_CM, IDS_UNIT_PIXELS}, unit);
    ShowArea(dialog, *ds, s);
    for (int control : {IDC_BRIGHTNESS, IDC_CONTRAST}) {
        HWND bar = GetDlgItem(dialog, control);
        // 0 .. 2000 for -1000 .. 1000: not every trackbar takes a negative range.
        SendMessageA(bar, TBM_SETRANGEMIN, FALSE, 0);
        SendMessageA(bar, TBM_SETRANGEMAX, FALSE, 2 * kTwainLevelRange);
        SendMessageA(bar, TBM_SETPAGESIZE, 0, 100);
        // A brightness of -250 puts the bar at 750; Read subtracts kTwainLevelRange again.
        SendMessageA(bar, TBM_SETPOS, TRUE,
                     kTwainLevelRange + (control == IDC_BRIGHTNESS ? s.brightness : s.contrast));
    }
    // No scan follows in this mode, so the button gets the text of IDS_OK.
    if (ds->settingsOnly) SetDlgItemTextA(dialog, IDOK, Text(IDS_OK).c_str());
}

bool gQuiet = false; // reading as the user types: no complaint

void Complain(HWND dialog, int control, const std::string& text) {
    if (gQuiet) return;
    MessageBoxA(dialog, text.c_str(), "QV70", MB_OK | MB_ICONEXCLAMATION);
    SetFocus(GetDlgItem(dialog, control));
}

// The controls into *out; false (the field told and focused) when one is wrong.
bool Read(HWND dialog, const DataSource& ds, ScanSettings* out) {
    // Starts from the current settings, so that those without a control, such as the transfer
    // mechanism and file name, are kept. *out is written only once every field has passed.
    ScanSettings s = ds.settings;
    switch (Selected(dialog, IDC_MODE)) {
    case 0:
        s.pixelType = TWPT_BW, s.bitDepthReduction = TWBR_THRESHOLD;
        break;
    case 1:
        s.pixelType = TWPT_BW, s.bitDepthReduction = TWBR_HALFTONE;
        break;
    case 2:
        s.pixelType = TWPT_GRAY;
        break;
    default:
        s.pixelType = TWPT_RGB;
        break;
    }
    BOOL ok = FALSE;
    UINT dpi = GetDlgItemInt(dialog, IDC_RESOLUTION, &ok, FALSE);
    if (!ok || dpi < static_cast<UINT>(kMinResolution) ||
        dpi > static_cast<UINT>(ds.model.maxResolution)) {
        char text[256];
        // The loaded string is itself the format, so a placeholder in it has to take an int.
        std::snprintf(text, sizeof text, Text(IDS_BAD_RESOLUTION).c_str(), ds.model.maxResolution);
        Complain(dialog, IDC_RESOLUTION, text);
        return false;
    }
    // One field serves both axes: resolutions negotiated separately become equal here.
    s.xResolution = s.yResolution = static_cast<int32_t>(dpi);
    s.feederEnabled = Selected(dialog, IDC_SOURCE) == 1;
    int32_t left, top, width, height;
    // Pixel lengths follow the resolution just read.
    if (!ReadLength(dialog, IDC_LEFT, s, ds.dialogUnits, true, &left) ||
        !ReadLength(dialog, IDC_TOP, s, ds.dialogUnits, false, &top) ||
        !ReadLength(dialog, IDC_WIDTH, s, ds.dialogUnits, true, &width) ||
        !ReadLength(dialog, IDC_HEIGHT, s, ds.dialogUnits, false, &height) || width <= 0 ||
        height <= 0 || left >= ds.model.bedWidth || top >= ds.model.bedLength) {
        Complain(dialog, IDC_LEFT, Text(IDS_BAD_AREA));
        return false;
    }
    // A hair beyond the bed's end, as rounding makes it, is the bed's end.
    s.left = left;
    s.top = top;
    // A larger excess is cut as well: left 500 and width 9000 on a bed 8500 wide end at 8500. The
    // sum fits an int32_t, as FromUnits limits width to 1e9 and left is below the bed's width.
    s.right = left + width > ds.model.bedWidth ? ds.model.bedWidth : left + width;
    s.bottom = top + height > ds.model.bedLength ? ds.model.bedLength : top + height;
    s.brightness =
        static_cast<int32_t>(SendDlgItemMessageA(dialog, IDC_BRIGHTNESS, TBM_GETPOS, 0, 0)) -
        kTwainLevelRange;
    s.contrast = static_cast<int32_t>(SendDlgItemMessageA(dialog, IDC_CONTRAST, TBM_GETPOS, 0, 0)) -
                 kTwainLevelRange;
    *out = s;
    return true;
}

// The bed in gray at a low resolution.
void ScanPreview(HWND dialog, DataSource* ds) {
    ScanRequest request; // the whole bed, from the glass
    request.scanMode = KOR_MODE_GRAY;
    request.xResolution = request.yResolution = kPreviewDpi;
    ScanInfo info{};
    PageScanner page;
    PageImage image;
    image.bits = 8;
    image.xDpi = image.yDpi = kPreviewDpi;
    std::string why; // what failed, in the driver's words
    ClientError error;
    // The scan begins only if the preparation succeeded. A failed preparation explains itself in
    // why, the later calls in error.
    bool scanned = PrepareRequest(request, ds->report.caps, &info, &why) == TWCC_SUCCESS &&
                   BeginPageScan(&page, info, request.scanMode, false, 256 * 1024, &error);
    image.width = page.image.width;
    image.rowBytes = ImageRowBytes(page.image);
    while (scanned && !page.ended) {
        PageRows rows;
        scanned = NextPageRows(&page, &rows, &error);
        for (int32_t i = 0; scanned && i < rows.count; ++i) {
            // Rows lie stride bytes apart in the chunk but are stored without padding, rowBytes
            // each.
            const uint8_t* row = rows.data + static_cast<size_t>(i) * page.stride;
            image.rows.insert(image.rows.end(), row, row + image.rowBytes);
            // Counts the rows that really came, so a page that ends early gives a shorter image.
            ++image.height;
        }
    }
    EndPageScan(&page);
    ds->prepared = false; // the next scan sets its own parameters again
    // A failure returns before ds->preview is replaced, so an earlier preview stays visible.
    if (!scanned || image.height == 0) {
        std::string text = Text(IDS_PREVIEW_FAILED);
        if (why.empty()) why = error.text;
        if (!why.empty()) text += "\n" + why;
        MessageBoxA(dialog, text.c_str(), "QV70", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    ds->preview = std::move(image);
    InvalidateRect(GetDlgItem(dialog, IDC_PREVIEW), nullptr, TRUE);
}

void DrawPreview(const DataSource& ds, const DRAWITEMSTRUCT* item) {
    HDC dc = item->hDC;
    RECT r = item->rcItem;
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const int w = r.right - r.left, h = r.bottom - r.top;
    // The bed keeps its proportions in the control.
    double scale = std::min(static_cast<double>(w) / ds.model.bedWidth,
                            static_cast<double>(h) / ds.model.bedLength);
    // A bed of 8500 by 11700 in a control of 170 by 260 gets the smaller scale, 0.02, and is drawn
    // 170 by 234.
    int bedW = static_cast<int>(ds.model.bedWidth * scale),
        bedH = static_cast<int>(ds.model.bedLength * scale);
    if (!ds.preview.rows.empty()) {
        std::vector<uint8_t> dib(DibSize(ds.preview));
        FillDib(ds.preview, dib.data());
        const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
        // The preview has 8 bits per pixel, so its pixels follow the header and a palette of 256
        // entries.
        const uint8_t* bits = dib.data() + sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
        // Averages source pixels when the image is shrunk, where the default mode would drop
        // lines.
        SetStretchBltMode(dc, HALFTONE);
        StretchDIBits(dc, r.left, r.top, bedW, bedH, 0, 0, ds.preview.width, ds.preview.height,
                      bits, info, DIB_RGB_COLORS, SRCCOPY);
    }
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(220, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // Without a brush, Rectangle draws the outline and leaves the preview inside it visible.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    const ScanSettings& s = gShown;
    // Same scale and origin as the image, so the outline matches it. Rectangle leaves out its
    // right and bottom edges, hence the + 1 on those two.
    Rectangle(dc, r.left + static_cast<int>(s.left * scale),
              r.top + static_cast<int>(s.top * scale),
              r.left + static_cast<int>(s.right * scale) + 1,
              r.top + static_cast<int>(s.bottom * scale) + 1);
    // The pen must be out of the device context before it is deleted.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}

void PressScan(HWND dialog, DataSource* ds) {
    ScanSettings s;
    if (!Read(dialog, *ds, &s)) return;
    // Kept even if the feeder check or the preparation below fails; the dialog then stays open for
    // another try.
    ds->settings = s;
    InvalidateRect(GetDlgItem(dialog, IDC_PREVIEW), nullptr, TRUE);
    // Only the application is told here; the window goes when CloseSourceDialog is called.
    if (ds->settingsOnly) {
        NotifyApplication(ds, MSG_CLOSEDSOK);
        return;
    }
    if (ds->state != kStateEnabled) return; // transfers under way
    ClientError error;
    // The flatbed needs no check and counts as loaded. For the feeder 0 means empty, and other
    // values but 1 are failures described in error.
    int loaded = s.feederEnabled ? FeederLoaded(&error) : 1;
    if (loaded != 1) {
        Complain(dialog, IDC_SOURCE, loaded == 0 ? Text(IDS_FEEDER_EMPTY) : error.text);
        return;
    }
    // Parameters prepared for earlier settings must not pass for these.
    ds->prepared = false;
    std::string why;
    // Done before the application hears of an image, so that a refusal can still be shown and
    // corrected in the dialog.
    TW_UINT16 condition = PreparePage(ds, &why);
    if (condition != TWCC_SUCCESS) {
        // The area or resolution does not suit the scanner, or the scanner failed.
        Complain(dialog, IDC_RESOLUTION, condition == TWCC_BADVALUE ? Text(IDS_BAD_AREA) : why);
        return;
    }
    // Disabled before the signal, since the application may begin its transfers on it.
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    SignalReady(ds);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DataSource* ds = gDialogSource;
    if (ds == nullptr) return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        Fill(dialog, ds);
        return TRUE;
    case WM_DRAWITEM:
        if (wParam == IDC_PREVIEW) {
            DrawPreview(*ds, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        }
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            PressScan(dialog, ds);
            return TRUE;
        case IDCANCEL:
            // Cancel is a request to the application; the dialog does not close itself.
            NotifyApplication(ds, MSG_CLOSEDSREQ);
            return TRUE;
        case IDC_PREVIEW_SCAN:
            ScanPreview(dialog, ds);
            return TRUE;
        case IDC_RESOLUTION:
        case IDC_LEFT:
        case IDC_TOP:
        case IDC_WIDTH:
        case IDC_HEIGHT:
            // The preview's area follows what is typed, once it reads.
            if (HIWORD(wParam) == EN_CHANGE) {
                ScanSettings typed;
                // A half-typed number must not bring up a message box at every key.
                gQuiet = true;
                if (Read(dialog, *ds, &typed)) {
                    gShown = typed;
                    InvalidateRect(GetDlgItem(dialog, IDC_PREVIEW), nullptr, TRUE);
                }
                gQuiet = false;
            }
            return TRUE;
        case IDC_UNIT:
            if (HIWORD(wParam) == CBN_SELCHANGE) {
                // The area stays where it is, shown in the new unit.
                ScanSettings s;
                // Read before dialogUnits changes, because the fields still hold numbers in the
                // old unit. If they do not read, the last accepted area is shown instead.
                bool valid = Read(dialog, *ds, &s);
                int index = Selected(dialog, IDC_UNIT);
                ds->dialogUnits = kUnits[index >= 0 && index < 3 ? index : 0];
                ShowArea(dialog, *ds, valid ? s : ds->settings);
            }
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

} // namespace

bool OpenSourceDialog(DataSource* ds, HWND parent, bool settingsOnly) {
    // At most one dialog exists; this also drops the old preview.
    CloseSourceDialog(ds);
    // The trackbars and progress bar need their window classes registered before a dialog using
    // them is created.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    // WM_INITDIALOG arrives inside CreateDialogParamA, and Fill then uses the source, settingsOnly
    // and dialogUnits, so all three are set first.
    gDialogSource = ds;
    ds->settingsOnly = settingsOnly;
    ds->dialogUnits = ds->settings.units;
    // A stale window handle would make the creation fail; the dialog opens without an owner
    // instead.
    if (parent != nullptr && !IsWindow(parent)) parent = nullptr;
    ds->dialog =
        CreateDialogParamA(SourceInstance(), MAKEINTRESOURCEA(IDD_SOURCE), parent, DialogProc, 0);
    if (ds->dialog == nullptr) {
        gDialogSource = nullptr;
        return false;
    }
    ShowWindow(ds->dialog, SW_SHOW);
    SetForegroundWindow(ds->dialog);
    return true;
}

// Does no harm when no dialog is open, as OpenSourceDialog relies on.
void CloseSourceDialog(DataSource* ds) {
    if (ds->dialog != nullptr) DestroyWindow(ds->dialog);
    ds->dialog = nullptr;
    ds->preview = PageImage{};
    gDialogSource = nullptr;
}

bool SourceDialogMessage(DataSource* ds, MSG* msg) {
    // IsDialogMessageA also handles keys such as Tab and dispatches the message itself, so after
    // true the caller must not dispatch it again.
    return ds->dialog != nullptr && msg != nullptr && IsDialogMessageA(ds->dialog, msg);
}

void SourceDialogBatchEnded(DataSource* ds) {
    if (ds->dialog != nullptr) EnableWindow(GetDlgItem(ds->dialog, IDOK), TRUE);
}
