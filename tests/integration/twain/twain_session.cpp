// The test application's TWAIN calls.
#include "twain_session.h"

#include <cstdio>
#include <cstring>

namespace {

// No message needs handling here: Pump and WaitFor offer each one to the source before it is
// dispatched to this window.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// Bytes of a row without padding, the form in which TwainImage keeps its rows. Ten pixels take 2
// bytes at one bit and 30 at 24 bits.
int32_t RowBytes(int32_t width, int32_t bits) {
    return (width * bits + 7) / 8;
}

} // namespace

// Fills in the identity that goes with every call. Nothing is loaded or opened until OpenManager.
TwainSession::TwainSession(bool visibleWindow) : visible_(visibleWindow) {
    app_.Version.MajorNum = 1;
    app_.Version.Language = TWLG_USA;
    app_.Version.Country = TWCY_USA;
    std::snprintf(app_.Version.Info, sizeof app_.Version.Info, "qv70 TWAIN test");
    app_.ProtocolMajor = 1;
    app_.ProtocolMinor = 9;
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::snprintf(app_.Manufacturer, sizeof app_.Manufacturer, "qv70");
    std::snprintf(app_.ProductFamily, sizeof app_.ProductFamily, "tests");
    std::snprintf(app_.ProductName, sizeof app_.ProductName, "twain source test");
}

// The source has to be closed before its manager. Both calls do nothing when a test has already
// made them.
TwainSession::~TwainSession() {
    CloseSource();
    CloseManager();
}

// Loads the manager, creates the parent window and opens the manager on it, in that order. On
// failure the library and the window are kept as far as they were made; CloseManager releases
// them.
bool TwainSession::OpenManager(std::string* error) {
    dsm_ = LoadLibraryA("twain_32.dll");
    if (dsm_ == nullptr) {
        *error = "twain_32.dll does not load";
        return false;
    }
    entry_ =
        reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(dsm_, "DSM_Entry")));
    if (entry_ == nullptr) {
        *error = "twain_32.dll has no DSM_Entry";
        return false;
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "qv70TwainTest";
    // The result is not checked: a second session in the same process finds the class already
    // registered, and creating the window works all the same.
    RegisterClassA(&wc);
    // A message-only window is enough for transfers without a dialog. Tests that use focus and
    // keys ask for the visible one.
    window_ = visible_
                  ? CreateWindowExA(0, wc.lpszClassName, "qv70 TWAIN test", WS_OVERLAPPEDWINDOW, 0,
                                    0, 200, 100, nullptr, nullptr, wc.hInstance, nullptr)
                  : CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    wc.hInstance, nullptr);
    if (window_ == nullptr) {
        *error = "no message-only window";
        return false;
    }
    // The manager takes the address of the window handle, not the handle itself.
    TW_UINT16 rc = Manager(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window_);
    if (rc != TWRC_SUCCESS) {
        *error = "MSG_OPENDSM: " + std::to_string(rc);
        return false;
    }
    // From here on CloseManager also sends MSG_CLOSEDSM.
    managerOpen_ = true;
    return true;
}

// Finds the source by its product family and opens it; the manager must be open. The list is
// walked to its end even after a match, and its names go into the error text when nothing matched.
bool TwainSession::OpenSource(std::string* error) {
    TW_IDENTITY id{};
    bool found = false;
    std::string listed;
    for (TW_UINT16 rc = Manager(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
         rc = Manager(DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id)) {
        listed += std::string(" [") + id.Manufacturer + "/" + id.ProductFamily + "/" +
                  id.ProductName + "]";
        if (!found && std::strcmp(id.ProductFamily, "QV70 flatbed scanners") == 0) {
            // The whole identity is kept because it is the destination of all later calls to the
            // source.
            source_ = id;
            found = true;
        }
        id = TW_IDENTITY{};
    }
    if (!found) {
        *error = "the source is not listed; listed:" + listed;
        return false;
    }
    TW_UINT16 rc = Manager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_);
    if (rc != TWRC_SUCCESS) {
        // The source is not open: the manager has the condition.
        TW_STATUS status{};
        TW_UINT16 got = Manager(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        *error = "MSG_OPENDS: " + std::to_string(rc) + ", condition " +
                 (got == TWRC_SUCCESS ? std::to_string(status.ConditionCode) : "unknown");
        return false;
    }
    // A name that matches nothing would have opened another source.
    if (std::strcmp(source_.ProductFamily, "QV70 flatbed scanners") != 0) {
        *error = std::string("opened another source: ") + source_.ProductName;
        return false;
    }
    // Set only after the name check, and CloseSource depends on it.
    sourceOpen_ = true;
    return true;
}

// Steps down through the TWAIN states: end the current transfer, drop the pending ones, disable,
// close. The results are ignored because steps that do not apply to the present state just fail,
// so a test may stop at any point and still be cleaned up.
void TwainSession::CloseSource() {
    if (!sourceOpen_) return;
    TW_PENDINGXFERS pending{};
    Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    TW_USERINTERFACE ui{};
    Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    Manager(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
    sourceOpen_ = false;
}

// The order matters: the manager still uses the window while it closes, and entry_ points into the
// library, which is therefore freed last. Each member is cleared, so a second call does nothing.
void TwainSession::CloseManager() {
    if (managerOpen_) Manager(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window_);
    managerOpen_ = false;
    if (window_ != nullptr) DestroyWindow(window_);
    window_ = nullptr;
    if (dsm_ != nullptr) FreeLibrary(dsm_);
    dsm_ = nullptr;
}

// A null destination addresses the manager itself. entry_ must be set, so OpenManager comes first.
TW_UINT16 TwainSession::Manager(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return entry_(&app_, nullptr, dg, dat, msg, data);
}

TW_UINT16 TwainSession::Ds(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return entry_(&app_, &source_, dg, dat, msg, data);
}

// Ask right after the failed call, since TWAIN clears the condition once it is read. 0xFFFF is
// returned when the status itself cannot be had.
TW_UINT16 TwainSession::Condition() {
    TW_STATUS status{};
    if (Ds(DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS) return 0xFFFF;
    return status.ConditionCode;
}

// Sends one value in a TW_ONEVALUE container. The value is passed as raw 32 bits, whatever the
// type. For MSG_SET the application owns the container, so it is freed here whether or not the
// source accepted it.
TW_UINT16 TwainSession::SetCap(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 value) {
    TW_CAPABILITY capability{cap, TWON_ONEVALUE, GlobalAlloc(GHND, sizeof(TW_ONEVALUE))};
    auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(capability.hContainer));
    one->ItemType = type;
    one->Item = value;
    GlobalUnlock(capability.hContainer);
    TW_UINT16 rc = Ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    GlobalFree(capability.hContainer);
    return rc;
}

// A TW_FIX32 is a 16-bit whole part followed by a fraction in 65536ths, so its bits are copied
// rather than converted. 1.5 is whole 1 and fraction 32768, which reads as 0x80000001.
TW_UINT16 TwainSession::SetFix(TW_UINT16 cap, double value) {
    TW_FIX32 fix = ToFix32(value);
    TW_UINT32 bits;
    std::memcpy(&bits, &fix, sizeof bits);
    return SetCap(cap, TWTY_FIX32, bits);
}

// Here the source allocates the container and the application must free it, whatever its type. A
// container other than TWON_ONEVALUE gives false and leaves *value as it was.
bool TwainSession::GetCurrent(TW_UINT16 cap, TW_UINT32* value) {
    TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
    if (Ds(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &capability) != TWRC_SUCCESS) return false;
    bool ok = false;
    if (capability.ConType == TWON_ONEVALUE) {
        auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(capability.hContainer));
        *value = one->Item;
        // Sixteen-bit items fill only the low half of the field, so the upper half is masked off.
        // A TW_FIX32 keeps all 32 bits.
        if (one->ItemType == TWTY_BOOL || one->ItemType == TWTY_UINT16 ||
            one->ItemType == TWTY_INT16)
            *value &= 0xFFFF;
        ok = true;
        GlobalUnlock(capability.hContainer);
    }
    GlobalFree(capability.hContainer);
    return ok;
}

TW_UINT16 TwainSession::Enable(bool showUi) {
    TW_USERINTERFACE ui{static_cast<TW_BOOL>(showUi ? 1 : 0), 0, window_};
    return Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
}

// Shows the dialog without a scan. The user's OK arrives later as MSG_CLOSEDSOK, to be fetched
// with WaitFor.
TW_UINT16 TwainSession::EnableSettingsOnly() {
    TW_USERINTERFACE ui{1, 0, window_};
    return Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &ui);
}

// The keys are queued for the window that has the focus now and take effect only when Pump or
// WaitFor runs. The last argument imitates a real key: a repeat count of 1, and for the release
// also the two top bits, meaning that the key was down and is going up.
void TwainSession::PostKey(WPARAM key) {
    HWND focus = GetFocus();
    PostMessageA(focus, WM_KEYDOWN, key, 1);
    PostMessageA(focus, WM_KEYUP, key, 0xC0000001);
}

// Runs the message loop for about ms milliseconds, and at least once even for 0. A TWAIN message
// that the source reports meanwhile is dropped, so use WaitFor where one such as MSG_XFERREADY is
// expected.
void TwainSession::Pump(uint32_t ms) {
    DWORD start = GetTickCount();
    do {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TW_EVENT event{&message, MSG_NULL};
            // The source has dealt with this message, its dialog's keys included. Dispatching it
            // again would handle it twice.
            if (Ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_DSEVENT) continue;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        // Sleeps until there is input or 10 ms have passed, so the loop does not spin and still
        // notices the end of its time. The unsigned difference below stays right when the tick
        // count wraps: from 0xFFFFFFF0 to 0x10 is 32.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - start < ms);
}

TW_UINT16 TwainSession::Disable() {
    TW_USERINTERFACE ui{0, 0, window_};
    return Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
}

// Runs the message loop until the source reports the wanted message. Other TWAIN messages are
// passed over, so a wait for MSG_XFERREADY runs to its timeout if the source asks to close
// instead. False means that the time ran out.
bool TwainSession::WaitFor(TW_UINT16 wanted, uint32_t timeoutMs) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        MSG message;
        if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            continue;
        }
        // Every message, thread messages too, goes to the manager first.
        TW_EVENT event{&message, MSG_NULL};
        TW_UINT16 rc = Ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
        if (rc == TWRC_DSEVENT) {
            if (event.TWMessage == wanted) return true;
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return false;
}

// On TWRC_XFERDONE the source hands over a global block with the bitmap, which must be freed here;
// with other codes there is none. A bitmap that ReadDib rejects gives TWRC_FAILURE, the same as a
// failure of the source.
TW_UINT16 TwainSession::TransferNative(TwainImage* image) {
    TW_UINT32 handle = 0;
    TW_UINT16 rc = Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
    if (rc != TWRC_XFERDONE) return rc;
    HGLOBAL dib = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(handle));
    const uint8_t* p = static_cast<const uint8_t*>(GlobalLock(dib));
    bool ok = p != nullptr && ReadDib(p, GlobalSize(dib), image);
    GlobalUnlock(dib);
    GlobalFree(dib);
    return ok ? rc : TWRC_FAILURE;
}

// Collects the image strip by strip. A negative maxStrips reads to the end; otherwise the loop may
// stop early with TWRC_SUCCESS, which leaves the transfer unfinished for the caller to end. With
// handle set, each strip goes through a movable global block instead of a pointer.
TW_UINT16 TwainSession::TransferMemory(TwainImage* image, int32_t maxStrips, bool handle) {
    TW_SETUPMEMXFER setup{};
    if (Ds(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS) return TWRC_FAILURE;
    TW_IMAGEINFO info{};
    if (Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) return TWRC_FAILURE;
    *image = TwainImage{};
    image->width = info.ImageWidth;
    image->bits = info.BitsPerPixel;
    const int32_t rowBytes = RowBytes(image->width, image->bits);
    // A strip that is not a whole number of rows, to prove rows are not split.
    std::vector<uint8_t> buffer(setup.Preferred + rowBytes / 2);
    TW_UINT16 rc = TWRC_SUCCESS;
    for (int32_t strip = 0; maxStrips < 0 || strip < maxStrips; ++strip) {
        TW_IMAGEMEMXFER xfer{};
        xfer.Memory.Flags = TWMF_APPOWNS | (handle ? TWMF_HANDLE : TWMF_POINTER);
        xfer.Memory.Length = static_cast<TW_UINT32>(buffer.size());
        HGLOBAL global = handle ? GlobalAlloc(GMEM_MOVEABLE, buffer.size()) : nullptr;
        xfer.Memory.TheMem = handle ? static_cast<TW_MEMREF>(global) : buffer.data();
        rc = Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        // The block is copied back before the result is looked at, so it is freed on failure too.
        if (handle) {
            std::memcpy(buffer.data(), GlobalLock(global), buffer.size());
            GlobalUnlock(global);
            GlobalFree(global);
        }
        if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) return rc;
        // Rows must come without padding, each strip must start where the last one ended, and the
        // byte count must match whole rows. Without this, a gap or an overlap would only show as
        // wrong pixels.
        if (xfer.BytesPerRow != static_cast<TW_UINT32>(rowBytes) ||
            xfer.YOffset != static_cast<TW_UINT32>(image->height) ||
            xfer.BytesWritten != xfer.Rows * xfer.BytesPerRow)
            return TWRC_FAILURE;
        // For one-bit images the whole byte is inverted, the unused bits at the end of a row
        // included, so these count in a comparison with the reference.
        for (TW_UINT32 i = 0; i < xfer.BytesWritten; ++i) {
            uint8_t b = buffer[i];
            image->rows.push_back(image->bits == 1 ? static_cast<uint8_t>(~b)
                                                   : b); // TWAIN: 0 black
        }
        image->height += static_cast<int32_t>(xfer.Rows);
        if (rc == TWRC_XFERDONE) break;
    }
    return rc;
}

// Has the source write a file, reads it back and checks it as a bitmap or a TIFF. The file is
// deleted after reading.
TW_UINT16 TwainSession::TransferFile(const std::string& path, TwainImage* image, TW_UINT16 format) {
    TW_SETUPFILEXFER setup{};
    std::snprintf(setup.FileName, sizeof setup.FileName, "%s", path.c_str());
    setup.Format = format;
    if (Ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup) != TWRC_SUCCESS) return TWRC_FAILURE;
    // A file left from an earlier run must not be taken for this transfer's result.
    DeleteFileA(path.c_str());
    TW_UINT16 rc = Ds(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
    if (rc != TWRC_XFERDONE) return rc;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return TWRC_FAILURE;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    DeleteFileA(path.c_str());
    if (format == TWFF_TIFF) {
        uint32_t xDpi = 0, yDpi = 0;
        if (!ReadTiff(bytes, image, &xDpi, &yDpi)) return TWRC_FAILURE;
        // As a DIB says it, for the same check.
        image->xPelsPerMeter = static_cast<int32_t>((xDpi * 10000 + 127) / 254);
        // An inch is 0.0254 m, so dots per metre are dpi * 10000 / 254, and the added 127 rounds
        // to the nearest: 150 dpi gives 1500127 / 254 = 5906.
        image->yPelsPerMeter = static_cast<int32_t>((yDpi * 10000 + 127) / 254);
        return rc;
    }
    BITMAPFILEHEADER file;
    if (bytes.size() < sizeof file) return TWRC_FAILURE;
    std::memcpy(&file, bytes.data(), sizeof file);
    // The file must carry the BMP signature and state its exact length.
    if (file.bfType != 0x4D42 || file.bfSize != bytes.size()) return TWRC_FAILURE;
    bool ok = ReadDib(bytes.data() + sizeof file, bytes.size() - sizeof file, image);
    // The offset must point at the rows that follow header and palette.
    BITMAPINFOHEADER header;
    std::memcpy(&header, bytes.data() + sizeof file, sizeof header);
    // For 24 bits this is 14 + 40 = 54; with 256 palette entries it is 1078. The palette is
    // counted from biClrUsed alone, so a file with a palette must state the number there.
    if (file.bfOffBits != sizeof file + header.biSize + header.biClrUsed * sizeof(RGBQUAD))
        ok = false;
    return ok ? rc : TWRC_FAILURE;
}

// Returns the number of transfers still pending. The count is read as signed because TWAIN uses
// 0xFFFF, here -1, for an unknown number of further pages; a failed call therefore gives -2.
int32_t TwainSession::EndTransfer() {
    TW_PENDINGXFERS pending{};
    if (Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) return -2;
    return static_cast<TW_INT16>(pending.Count);
}

// Drops all pending transfers, where EndTransfer finishes one. The results are read the same way.
int32_t TwainSession::ResetTransfers() {
    TW_PENDINGXFERS pending{};
    if (Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending) != TWRC_SUCCESS) return -2;
    return static_cast<TW_INT16>(pending.Count);
}

// Turns a bitmap into the form of the reference pages: top row first, no padding, red before blue.
// The sizes are checked before the pixels are touched. On a false result the image may already be
// partly filled and must not be used.
bool ReadDib(const uint8_t* dib, size_t size, TwainImage* image) {
    BITMAPINFOHEADER header;
    if (size < sizeof header) return false;
    std::memcpy(&header, dib, sizeof header);
    const int32_t bits = header.biBitCount;
    // A positive height means that the rows are stored from the bottom up, which the copy below
    // relies on.
    if (header.biSize != sizeof header || header.biCompression != BI_RGB || header.biHeight <= 0 ||
        header.biWidth <= 0 || (bits != 1 && bits != 8 && bits != 24))
        return false;
    // A biClrUsed of 0 stands for the full palette: 2 entries at one bit, 256 at eight.
    const size_t palette = bits == 24 ? 0 : header.biClrUsed != 0 ? header.biClrUsed : (1u << bits);
    // Ten one-bit pixels occupy 4 bytes in the file, while rowBytes is 2.
    const int32_t padded = ((header.biWidth * bits + 31) / 32) * 4;
    const size_t need =
        sizeof header + palette * sizeof(RGBQUAD) + static_cast<size_t>(padded) * header.biHeight;
    // A larger size is accepted, since GlobalSize may report more than was asked for.
    if (size < need) return false;
    const RGBQUAD* quads = reinterpret_cast<const RGBQUAD*>(dib + sizeof header);
    // One-bit rows as the scan has them: index 1 must be black.
    if (bits == 1 && (quads[0].rgbRed != 255 || quads[1].rgbRed != 0)) return false;
    *image = TwainImage{};
    image->width = header.biWidth;
    image->height = header.biHeight;
    image->bits = bits;
    image->xPelsPerMeter = header.biXPelsPerMeter;
    image->yPelsPerMeter = header.biYPelsPerMeter;
    const int32_t rowBytes = RowBytes(image->width, bits);
    const uint8_t* pixels = dib + sizeof header + palette * sizeof(RGBQUAD);
    image->rows.resize(static_cast<size_t>(rowBytes) * image->height);
    for (int32_t y = 0; y < image->height; ++y) {
        // Row 0 of the image is the last one stored: with a height of 3, y = 0 reads stored row 2.
        const uint8_t* src = pixels + static_cast<size_t>(image->height - 1 - y) * padded;
        uint8_t* dst = image->rows.data() + static_cast<size_t>(y) * rowBytes;
        if (bits == 24) {
            for (int32_t x = 0; x < image->width; ++x) {
                // A DIB stores blue, green, red; the reference rows have red first.
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        } else {
            std::memcpy(dst, src, rowBytes);
        }
        for (int32_t b = rowBytes; b < padded; ++b)
            if (src[b] != 0) return false; // padding is zero
    }
    return true;
}

// Reads the little-endian, uncompressed, single-strip form of TIFF that the source is expected to
// write. The two helpers give 0 for positions past the end, so a truncated file fails the checks
// at the end instead of being read out of bounds. xDpi and yDpi are written only when their tags
// are present, so the caller sets them first.
bool ReadTiff(const std::vector<uint8_t>& file, TwainImage* image, uint32_t* xDpi, uint32_t* yDpi) {
    auto u16 = [&](size_t at) -> uint32_t {
        return at + 2 <= file.size() ? file[at] | file[at + 1] << 8 : 0;
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return at + 4 <= file.size() ? u16(at) | u16(at + 2) << 16 : 0;
    };
    if (file.size() < 8 || file[0] != 'I' || file[1] != 'I' || u16(2) != 42) return false;
    const size_t directory = u32(4);
    const uint32_t entries = u16(directory);
    // Photometric starts at 9, which matches none of the wanted values, so a file without that tag
    // is rejected. A missing samples tag means one sample.
    uint32_t width = 0, height = 0, bits = 0, samples = 1, compression = 0, photometric = 9;
    uint32_t offset = 0, count = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        // A directory is a two-byte count followed by 12-byte entries: for a directory at 8, entry
        // 2 starts at 8 + 2 + 24 = 34.
        const size_t e = directory + 2 + 12 * i;
        const uint32_t tag = u16(e), type = u16(e + 2), n = u32(e + 4);
        // A single 16-bit value sits in the first two bytes of the field. Otherwise the field is
        // read as 32 bits, which is either the value or the offset of data stored elsewhere.
        const uint32_t value = type == 3 && n == 1 ? u16(e + 8) : u32(e + 8);
        switch (tag) {
        case 256:
            width = value;
            break;
        case 257:
            height = value;
            break;
        case 258:
            // For colour the field is the offset of one depth per sample. The first is taken for
            // all, so 8 bits and 3 samples make 24.
            bits = n == 1 ? value : u16(value);
            break;
        case 259:
            compression = value;
            break;
        case 262:
            photometric = value;
            break;
        case 273:
            offset = value;
            break;
        case 277:
            samples = value;
            break;
        case 279:
            count = value;
            break;
        // A resolution is a fraction stored elsewhere, numerator first: 300 and 1 give 300. A
        // denominator of 0 is treated as 1.
        case 282:
            *xDpi = u32(value) / (u32(value + 4) ? u32(value + 4) : 1);
            break;
        case 283:
            *yDpi = u32(value) / (u32(value + 4) ? u32(value + 4) : 1);
            break;
        default:
            break;
        }
    }
    const int32_t pixelBits = static_cast<int32_t>(bits * samples);
    // 2 is RGB, 1 is gray with 0 as black, and 0 is one-bit with 0 as white. The last matches the
    // scan's own rows, so nothing is inverted here.
    const uint32_t wanted = pixelBits == 24 ? 2 : pixelBits == 8 ? 1 : 0;
    const uint32_t rowBytes = (width * pixelBits + 7) / 8;
    if (compression != 1 || photometric != wanted ||
        (pixelBits != 1 && pixelBits != 8 && pixelBits != 24) || count != rowBytes * height ||
        offset + static_cast<size_t>(count) > file.size())
        return false;
    *image = TwainImage{};
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->bits = pixelBits;
    // TIFF rows already run from the top without padding and with red first, so they are taken
    // over unchanged.
    image->rows.assign(file.begin() + offset, file.begin() + offset + count);
    return true;
}
