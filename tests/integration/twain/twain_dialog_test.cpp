// The source's own dialog under a display (Xvfb, see CMakeLists.txt): it
// opens, Tab reaches every control in order, Scan delivers the image the
// dialog's settings make, Cancel asks the application to close, and the
// settings-only dialog keeps what OK was pressed on. Screenshots of the
// dialog are kept in $QV70_TWAIN_SHOTS.
#include <windows.h>

#include <commctrl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialog_ids.h"
#include "twain_fixture.h"

namespace {

// A value that starts with '1' turns the dialog cases on. An unset or empty variable, or "0",
// leaves them skipped rather than failed.
bool HaveDisplay() {
    const char* display = std::getenv("QV70_TWAIN_DISPLAY");
    return display != nullptr && display[0] == '1';
}

// Callback of EnumThreadWindows; data is the address of the caller's HWND. "#32770" is the window
// class that dialogs share, message boxes included, so the preview control is what tells the
// source's dialog from the rest. Returning FALSE stops the enumeration at the first match.
BOOL CALLBACK CheckWindow(HWND window, LPARAM data) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    if (std::strcmp(name, "#32770") == 0 && GetDlgItem(window, IDC_PREVIEW) != nullptr &&
        IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
    }
    return TRUE;
}

// Looks at the calling thread's windows alone, so it must run on the thread the dialog was created
// on. The result is null while the dialog does not exist or is still hidden.
HWND FindSourceDialog() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), CheckWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The window as the screen shows it, as a BMP file in $QV70_TWAIN_SHOTS.
void Screenshot(HWND window, const char* name) {
    const char* dir = std::getenv("QV70_TWAIN_SHOTS");
    if (dir == nullptr || dir[0] == '\0') return;
    RECT r;
    GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // The pixels come from the screen, not from the window, so whatever lies over the dialog is in
    // the picture too. The caller pumps messages first so that the dialog has painted.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // GetDIBits requires that the bitmap is not selected into a device context, so the old one
    // goes back first.
    SelectObject(memory, old);
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = w;
    header.biHeight = h;
    header.biPlanes = 1;
    header.biBitCount = 24;
    // BMP rows are padded to four bytes: 201 pixels take 603 bytes, and (4824 + 31) / 32 * 4 gives
    // 604.
    const int stride = ((w * 24 + 31) / 32) * 4;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * h);
    GetDIBits(memory, bitmap, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&header),
              DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // A Unix folder is drive Z: to wine.
    const char* tag = std::getenv("QV70_TWAIN_SHOT_TAG"); // the language of a run
    // With the folder /tmp/shots, the name "dialog" and the tag "de", the path becomes
    // Z:\tmp\shots\dialog-de.bmp once the slashes are turned.
    std::string path = std::string(dir[0] == '/' ? "Z:" : "") + dir + "/" + name +
                       (tag != nullptr && tag[0] != '\0' ? std::string("-") + tag : std::string()) +
                       ".bmp";
    for (char& c : path)
        if (c == '/') c = '\\';
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // At 24 bits there is no palette, so the rows start right after the two headers, at 14 + 40 =
    // 54.
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
    FILE* f = std::fopen(path.c_str(), "wb");
    // A failed assertion leaves this function only; the calling test goes on and is reported as
    // failed.
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(&file, sizeof file, 1, f);
    std::fwrite(&header, sizeof header, 1, f);
    std::fwrite(pixels.data(), pixels.size(), 1, f);
    std::fclose(f);
}

// Dialogs created on this thread while the hook is set, by their caption.
std::vector<std::string> gCreated;

// A CBT hook sees a window before its creation is finished, so a dialog that opens and closes
// within one call is still recorded. The caption is copied because the pointer belongs to the
// creation call. The result of the next hook is returned, since a nonzero value here would prevent
// the window.
LRESULT CALLBACK RecordCreation(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const CBT_CREATEWNDA* create = reinterpret_cast<const CBT_CREATEWNDA*>(lParam);
        char name[64] = {};
        GetClassNameA(reinterpret_cast<HWND>(wParam), name, sizeof name);
        if (std::strcmp(name, "#32770") == 0 && create->lpcs->lpszName != nullptr &&
            !IS_INTRESOURCE(create->lpcs->lpszName))
            gCreated.push_back(create->lpcs->lpszName);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Opens the manager and the source for each case. Faults and feeder pages are reset first because
// the scanner is shared by the whole process and an earlier case may have changed it.
class TwainDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "needs a display (QV70_TWAIN_DISPLAY=1)";
        if (gScanner == nullptr) GTEST_SKIP() << "no scanner in this process";
        VirtualClearFaults(gScanner);
        VirtualSetFeederPages(gScanner, 0, 0);
        std::string error;
        ASSERT_TRUE(session_.OpenManager(&error)) << error;
        ASSERT_TRUE(session_.OpenSource(&error)) << error;
    }
    // Runs after a skipped or failed SetUp as well. Both close calls do nothing for what was not
    // opened.
    void TearDown() override {
        session_.CloseSource();
        session_.CloseManager();
        EXPECT_EQ(FindSourceDialog(), nullptr); // the dialog went with the source
    }

    // Pumping gives the dialog time to appear and paint. A function that returns a value cannot
    // use ASSERT, so the caller must check the handle for null before using it.
    HWND Open() {
        EXPECT_EQ(session_.Enable(true), TWRC_SUCCESS);
        session_.Pump(300);
        HWND dialog = FindSourceDialog();
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    // Replaces the whole text of the control without sending keys. The focus stays on the control,
    // so a key posted afterwards goes there.
    void Type(HWND dialog, int control, const char* text) {
        SetFocus(GetDlgItem(dialog, control));
        SetDlgItemTextA(dialog, control, text);
    }

    // A visible top-level window owns the dialog; a message-only window would not do for focus and
    // keys.
    TwainSession session_{true};
};

TEST_F(TwainDialog, TabReachesEveryControl) {
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    SetFocus(GetDlgItem(dialog, IDC_MODE));
    // The closing IDC_MODE is the wrap: Tab on Cancel must lead back to the first control.
    const int kOrder[] = {
        IDC_MODE,   IDC_RESOLUTION, IDC_SOURCE,   IDC_UNIT,         IDC_LEFT, IDC_TOP,  IDC_WIDTH,
        IDC_HEIGHT, IDC_BRIGHTNESS, IDC_CONTRAST, IDC_PREVIEW_SCAN, IDOK,     IDCANCEL, IDC_MODE};
    for (size_t i = 0; i < sizeof kOrder / sizeof kOrder[0]; ++i) {
        SCOPED_TRACE(i);
        // Checked before the key is sent, so the first round tests the starting focus and round 1
        // tests the effect of the first Tab.
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), kOrder[i]);
        session_.PostKey(VK_TAB);
        // The key is only posted; the focus moves while the messages are pumped.
        session_.Pump(50);
    }
    // Every label's underlined letter is its own.
    std::string letters;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        char text[128] = {};
        GetWindowTextA(child, text, sizeof text);
        const char* amp = std::strchr(text, '&');
        if (amp == nullptr || amp[1] == '\0') continue;
        char letter = amp[1];
        CharUpperBuffA(&letter, 1); // in the dialog's code page, accented letters too
        EXPECT_EQ(letters.find(letter), std::string::npos) << text;
        letters += letter;
    }
    // Guards the loop above, which would also pass if no label had an underlined letter.
    EXPECT_GE(letters.size(), 12u);
    // The preview shows the bed with the area on it.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_PREVIEW_SCAN, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_PREVIEW_SCAN)));
    session_.Pump(300);
    Screenshot(dialog, "dialog");
}

TEST_F(TwainDialog, ScanDeliversTheDialogsImage) {
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    // CB_SETCURSEL sends no CBN_SELCHANGE to the dialog, unlike a choice made by the user.
    SendDlgItemMessageA(dialog, IDC_MODE, CB_SETCURSEL, 3, 0); // colour
    Type(dialog, IDC_RESOLUTION, "150");
    Type(dialog, IDC_LEFT, "0.5");
    Type(dialog, IDC_TOP, "0.25");
    Type(dialog, IDC_WIDTH, "2");
    Type(dialog, IDC_HEIGHT, "1.5");
    // Brightness 500 of -1000..1000 (the bar runs 0..2000): the module's 64.
    SendDlgItemMessageA(dialog, IDC_BRIGHTNESS, TBM_SETPOS, TRUE, 1500);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_PREVIEW_SCAN, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_PREVIEW_SCAN)));
    session_.Pump(300);
    Screenshot(dialog, "dialog-colour");
    // Enter presses the default button, Scan.
    session_.PostKey(VK_RETURN);
    // The image may be fetched only after the source has announced it.
    ASSERT_TRUE(session_.WaitFor(MSG_XFERREADY, kWaitMs));
    TwainImage image;
    ASSERT_EQ(session_.TransferNative(&image), TWRC_XFERDONE);
    // Zero means no further page is pending, as a single flatbed page must leave it.
    EXPECT_EQ(session_.EndTransfer(), 0);
    // Back to the dialog, Scan ready again.
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
    EXPECT_EQ(session_.Disable(), TWRC_SUCCESS);
    // ScanReference initialises the scan module itself, so the source is closed before it. The
    // close in TearDown then does nothing.
    session_.CloseSource();
    // Settings holds edges where the dialog has sizes: right is 0.5 + 2 = 2.5 and bottom is 0.25 +
    // 1.5 = 1.75. The 500 is TWAIN's brightness and the 64 the module's.
    Settings s{TWPT_RGB, false, 150, 150, 0.5, 0.25, 2.5, 1.75, 500, 0, 64, 0};
    std::vector<Reference> reference = ScanReference(s, 0);
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_EQ(image.width, reference[0].width);
    EXPECT_EQ(image.height, reference[0].height);
    EXPECT_TRUE(image.rows == reference[0].rows);
}

TEST_F(TwainDialog, IndicatorsShowTheWaitDialogDuringATransfer) {
    for (bool indicators : {true, false}) {
        SCOPED_TRACE(indicators);
        ASSERT_EQ(session_.SetCap(CAP_INDICATORS, TWTY_BOOL, indicators), TWRC_SUCCESS);
        ASSERT_EQ(session_.Enable(false), TWRC_SUCCESS);
        ASSERT_TRUE(session_.WaitFor(MSG_XFERREADY, kWaitMs));
        // Cleared in each round, so that the count below covers this transfer alone.
        gCreated.clear();
        // The hook is limited to this thread, and its procedure is in this process, so no module
        // handle is needed. The transfer is checked with EXPECT, which does not return, so the
        // hook is removed on failure too.
        HHOOK hook = SetWindowsHookExA(WH_CBT, RecordCreation, nullptr, GetCurrentThreadId());
        TwainImage image;
        EXPECT_EQ(session_.TransferNative(&image), TWRC_XFERDONE);
        UnhookWindowsHookEx(hook);
        EXPECT_EQ(session_.EndTransfer(), 0);
        EXPECT_EQ(session_.Disable(), TWRC_SUCCESS);
        EXPECT_EQ(gCreated.size(), indicators ? 1u : 0u);
        if (!gCreated.empty()) {
            EXPECT_EQ(gCreated[0], "Scanning");
        }
    }
}

TEST_F(TwainDialog, CancelAsksToClose) {
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    // PostKey posts to the focused window, so the focus must be inside the dialog for Escape to
    // reach it.
    SetFocus(GetDlgItem(dialog, IDC_RESOLUTION));
    session_.PostKey(VK_ESCAPE);
    ASSERT_TRUE(session_.WaitFor(MSG_CLOSEDSREQ, kWaitMs));
    EXPECT_EQ(session_.Disable(), TWRC_SUCCESS);
    // The dialog must be destroyed, not merely hidden.
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(TwainDialog, SettingsOnlyKeepsWhatOkWasPressedOn) {
    ASSERT_EQ(session_.EnableSettingsOnly(), TWRC_SUCCESS);
    session_.Pump(300);
    // Open() is not used here because it enables the source for scanning.
    HWND dialog = FindSourceDialog();
    ASSERT_NE(dialog, nullptr);
    SendDlgItemMessageA(dialog, IDC_MODE, CB_SETCURSEL, 0, 0); // lineart
    Type(dialog, IDC_RESOLUTION, "300");
    session_.PostKey(VK_RETURN);
    ASSERT_TRUE(session_.WaitFor(MSG_CLOSEDSOK, kWaitMs));
    EXPECT_EQ(session_.Disable(), TWRC_SUCCESS);
    TW_UINT32 value = 0;
    // Read after Disable, so the choices must outlive the dialog they were made in.
    ASSERT_TRUE(session_.GetCurrent(ICAP_PIXELTYPE, &value));
    EXPECT_EQ(value, TWPT_BW);
    ASSERT_TRUE(session_.GetCurrent(ICAP_XRESOLUTION, &value));
    EXPECT_EQ(value & 0xFFFF, 300u); // TW_FIX32: the whole part first
}

} // namespace
