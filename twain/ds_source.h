// The one session of the data source: its TWAIN state, the identities of
// both ends, the scanner's report, the negotiated settings and the page
// being transferred.
#pragma once

#include <cstdint>

#include "dib_image.h"
#include "driver_errors.h"
#include "page_scanner.h"
#include "scan_settings.h"
#include "scanner.h"
#include "twain_types.h"

// TWAIN's states as the source sees them (1 and 2 belong to the manager).
enum DsState : int {
    kStateLoaded = 3,  // loaded, not open
    kStateOpen = 4,    // open, capabilities negotiable
    kStateEnabled = 5, // enabled, waiting to signal a ready image
    kStateReady = 6,   // a transfer is ready
    kStateXfer = 7,    // a transfer is under way or done, not yet ended
};

struct DataSource {
    int state = kStateLoaded;
    TW_UINT16 condition = TWCC_SUCCESS;
    TW_IDENTITY self{};
    TW_IDENTITY app{};
    ScannerReport report; // the capability report of the open scanner
    ScannerModel model;
    ScanSettings settings;
    HWND window = nullptr;        // message-only window for the source's own notices
    TW_UINT16 pendingMessage = 0; // a notice for the next MSG_PROCESSEVENT
    bool showUi = false;
    // The source's own dialog (MSG_ENABLEDS with ShowUI, MSG_ENABLEDSUIONLY).
    HWND dialog = nullptr;
    bool settingsOnly = false; // MSG_ENABLEDSUIONLY: OK keeps the settings
    TW_UINT16 dialogUnits = TWUN_INCHES;
    PageImage preview;   // the bed at a low resolution, once asked for
    HWND wait = nullptr; // the progress dialog of a transfer
    // The page of the current transfer.
    bool prepared = false; // the module holds the page's parameters
    ScanInfo info{};
    PageScanner page;
    PageRows rows{};     // rows read but not yet handed out
    int32_t rowsOut = 0; // rows handed out of this page
    bool transferFailed = false;
    int32_t transfersDone = 0; // pages ended in this enable
};

DataSource& Source();

// Tells the application of msg (MSG_XFERREADY, MSG_CLOSEDSREQ,
// MSG_CLOSEDSOK) through the source manager, else as the answer of the next
// MSG_PROCESSEVENT.
void NotifyApplication(DataSource* ds, TW_UINT16 msg);
// An image is ready: state 6 from 5, and the application is told.
void SignalReady(DataSource* ds);
HINSTANCE SourceInstance();

// Records a failure's condition code and returns TWRC_FAILURE.
TW_UINT16 Fail(TW_UINT16 condition);
// The condition code for a failure of the client library's calls.
TW_UINT16 ConditionOf(const ClientError& error);
