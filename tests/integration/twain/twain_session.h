// The test application's side of TWAIN: wine's source manager opened
// through a message-only window, the source found by listing and opened by
// its identity, capabilities set, the source enabled without its dialog,
// the message loop that hands every message to the manager, and the three
// transfer mechanisms, each giving the page as the scan module's rows
// (top-down, colour as red, green, blue, one-bit rows with 1 black, no
// padding).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "twain_types.h"

struct TwainImage {
    int32_t width = 0, height = 0, bits = 0;
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0; // DIB and BMP transfers
    std::vector<uint8_t> rows;                    // (width * bits + 7) / 8 bytes each
};

class TwainSession {
  public:
    // A top-level window of its own for the source's dialog to belong to
    // when visible, else a message-only one (headless).
    explicit TwainSession(bool visibleWindow = false);
    ~TwainSession();
    TwainSession(const TwainSession&) = delete;
    TwainSession& operator=(const TwainSession&) = delete;

    // Opens the manager; false with a message.
    bool OpenManager(std::string* error);
    // Lists the sources and opens the one whose family is ours.
    bool OpenSource(std::string* error);
    void CloseSource();
    void CloseManager();

    TW_UINT16 Manager(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 Ds(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    // The source's condition code (DAT_STATUS).
    TW_UINT16 Condition();

    // One-value capability set; the return code.
    TW_UINT16 SetCap(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 value);
    // The current value of a capability (MSG_GETCURRENT), false on failure.
    bool GetCurrent(TW_UINT16 cap, TW_UINT32* value);
    TW_UINT16 SetFix(TW_UINT16 cap, double value);

    // MSG_ENABLEDS without the dialog; the return code.
    TW_UINT16 Enable(bool showUi = false);
    TW_UINT16 EnableSettingsOnly();
    // Posts a key to the window that has the focus, as typed.
    void PostKey(WPARAM key);
    // Pumps messages (every one to the source first) for about ms.
    void Pump(uint32_t ms);
    HWND window() const { return window_; }
    TW_UINT16 Disable();
    // Pumps messages until the source says msg (MSG_XFERREADY or
    // MSG_CLOSEDSREQ) or about timeoutMs pass.
    bool WaitFor(TW_UINT16 msg, uint32_t timeoutMs);

    // One transfer by the current mechanism; its return code (XFERDONE on
    // success). The image is filled as far as it got.
    TW_UINT16 TransferNative(TwainImage* image);
    TW_UINT16 TransferMemory(TwainImage* image, int32_t maxStrips = -1, bool handle = false);
    TW_UINT16 TransferFile(const std::string& path, TwainImage* image, TW_UINT16 format = TWFF_BMP);
    // MSG_ENDXFER / MSG_RESET of DAT_PENDINGXFERS; the count left, -2 on failure.
    int32_t EndTransfer();
    int32_t ResetTransfers();

    const TW_IDENTITY& source() const { return source_; }
    bool sourceOpen() const { return sourceOpen_; }

  private:
    bool visible_ = false;
    HMODULE dsm_ = nullptr;
    DSMENTRYPROC entry_ = nullptr;
    HWND window_ = nullptr;
    TW_IDENTITY app_{};
    TW_IDENTITY source_{};
    bool managerOpen_ = false;
    bool sourceOpen_ = false;
};

// A DIB (BITMAPINFOHEADER, palette, rows) as the module's rows; false when
// the header is not what a bottom-up uncompressed DIB of 1, 8 or 24 bits holds.
bool ReadDib(const uint8_t* dib, size_t size, TwainImage* image);
// An uncompressed one-strip TIFF as the module's rows, its resolution into
// xDpi and yDpi; false when it is not one (or one-bit rows are not
// WhiteIsZero, gray not BlackIsZero, colour not RGB).
bool ReadTiff(const std::vector<uint8_t>& file, TwainImage* image, uint32_t* xDpi, uint32_t* yDpi);
