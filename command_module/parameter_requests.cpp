// Reset_scanner, Get_parameter and Set_parameter: each runs the sub-requests
// its mask selects in increasing bit order and stops at the first failure.
#include <cstring>

#include "block_export.h"
#include "command_state.h"
#include "qv70drv.h"
#include "scsi_transport.h"
#include "window_conversion.h"

namespace {

// Mode pages sent by MODE SELECT: zero but for the page length and bytes 6, 8.
ModePage MakeModePage(uint8_t byte6, uint8_t byte8) {
    // Value initialisation zeroes the whole page, so bytes not set below go out as 0.
    ModePage page{};
    page.pageLength = 0x10;
    page.page[0] = byte6;
    page.page[2] = byte8;
    return page;
}

// Either runs the scanner's self-test and waits for it to become ready again, or just reads the
// sense data. The block's reserved bytes are cleared only on success.
int32_t ResetRun(ResetRequest* r) {
    int32_t status;
    if (r->diagnostic != 0) {
        status = Send_command(kOpSendDiagnostic, {}, 0, 0);
        if (status < 0) return status;
        status = Wait_ready();
        if (status < 0) return status;
    } else {
        uint8_t sense[kSenseLength]; // discarded; the command clears a pending condition
        status = Send_command(kOpRequestSense, sense, 0, 0);
        if (status < 0) return status;
    }
    std::memset(r->reserved13, 0, sizeof(r->reserved13));
    return kStatusOk;
}

// Answers from what Identify_scanner stored, without sending a command, so it cannot fail and
// works while the scanner is busy.
void GetDeviceInfo(GetRequest* r) {
    const CommandState& cs = gCommandState;
    r->infoVersion = 100;
    std::memcpy(r->infoDate, "080198", sizeof(r->infoDate));
    r->infoModel = static_cast<uint16_t>(cs.modelCode);
    r->infoFlags[0] = 1;
    r->infoFlags[1] = 1;
    r->infoFlags[2] = 0;
    r->infoFlags[3] = 1;
    std::memcpy(r->infoVendor, cs.vendorId, sizeof(r->infoVendor));
    std::memcpy(r->infoProduct, cs.productId, sizeof(r->infoProduct));
    std::memcpy(r->infoRevision, cs.revisionId, sizeof(r->infoRevision));
    r->reserved54 = 0;
}

void GetFixedTable(GetRequest* r) {
    static constexpr TableEntry kEntries[4] = {{1, 1, 1}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    r->tableHead = 3;
    std::memcpy(r->tableEntries, kEntries, sizeof(kEntries));
    std::memset(r->reserved75, 0, sizeof(r->reserved75));
}

// Unlike GetDataRead, this does not wait for readiness first. The block's page bytes are written
// only after the command succeeds.
int32_t GetModeState(GetRequest* r) {
    ModePage page;
    const int32_t status = Send_command(kOpModeSense, Record_bytes(page), 0, 0);
    if (status < 0) return status;
    r->pageByte6 = page.page[0];
    r->pageByte7 = page.page[1];
    std::memset(r->reserved119, 0, sizeof(r->reserved119));
    return kStatusOk;
}

int32_t GetDataRead(GetRequest* r) {
    int32_t status = Wait_ready();
    if (status < 0) return status;
    // Data type 0 has no length of its own here. The caller's buffer holds
    // what its data type reads.
    std::span<uint8_t> buffer;
    // The span takes its size from the command table, type 2 giving 264 bytes, so a caller's
    // buffer that is too small goes unnoticed. A null buffer leaves the span empty, and
    // Send_command then refuses any type with a length.
    if (r->readBuffer != nullptr)
        buffer = {r->readBuffer, Transfer_length(kOpRead, r->readType, 0).value_or(0)};
    status = Send_command(kOpRead, buffer, r->readType, 0);
    if (status < 0) return status;
    std::memset(r->reserved138, 0, sizeof(r->reserved138));
    return kStatusOk;
}

int32_t GetScanButton(GetRequest* r) {
    // Cleared before the query, so a failed one never leaves an old button press in the block.
    r->buttonPressed = 0;
    ModePage page;
    const int32_t status = Send_command(kOpModeSense, Record_bytes(page), 0, 0);
    if (status < 0) return status;
    // page[2] is byte 8 of the transfer, the same byte in which SetButtonReset sends 0x88.
    r->buttonPressed = page.page[2] == 0x88 ? 1 : 0;
    std::memset(r->reserved143, 0, sizeof(r->reserved143));
    return kStatusOk;
}

// Results of sub-requests that ran before a failure stay in the block; the returned status tells
// only of the failure.
int32_t GetRun(GetRequest* r) {
    const uint8_t mask = r->head.mask;
    int32_t status = kStatusOk;
    if (mask & kGetDeviceInfo) GetDeviceInfo(r);
    if (mask & kGetFixedTable) GetFixedTable(r);
    // Bits 0x04, 0x08 and 0x10 name buffers but ask for nothing.
    if ((mask & kGetModeState) && (status = GetModeState(r)) < 0) return status;
    if ((mask & kGetDataRead) && (status = GetDataRead(r)) < 0) return status;
    if ((mask & kGetScanButton) && (status = GetScanButton(r)) < 0) return status;
    return kStatusOk;
}

int32_t SetWindow(SetRequest* r) {
    int32_t status = Wait_ready();
    if (status < 0) return status;
    WindowBuffer* window = reinterpret_cast<WindowBuffer*>(r->window);
    // A window Convert_window refuses is never sent.
    if (window == nullptr || !Convert_window(window)) return kStatusBadCommand;
    // The bytes sent come from the same buffer Convert_window was given, starting at the window
    // list; what lies before kWindowListOffset stays behind.
    status = Send_command(kOpSetWindow, {r->window + kWindowListOffset, kWindowListLength}, 0, 0);
    if (status < 0) return status;
    r->reserved20 = 0;
    std::memset(r->reserved25, 0, sizeof(r->reserved25));
    return kStatusOk;
}

int32_t SetHalftone(SetRequest* r) {
    int32_t status = Wait_ready();
    if (status < 0) return status;
    std::span<uint8_t> buffer;
    if (r->halftone != nullptr) buffer = {r->halftone, sizeof(HalftoneBuffer)};
    // Selector 2 only fixes the length, 264 bytes. The data type in the CDB is the buffer's first
    // byte, which the caller must have filled in. A null buffer gives an empty span, which is
    // refused as kStatusBadCommand.
    status = Send_command(kOpSend, buffer, 2, 0);
    if (status < 0) return status;
    std::memset(r->reserved43, 0, sizeof(r->reserved43));
    return kStatusOk;
}

int32_t SetGamma(SetRequest* r) {
    int32_t status = Wait_ready();
    if (status < 0) return status;
    std::span<uint8_t> buffer;
    if (r->gamma != nullptr) buffer = {r->gamma, sizeof(GammaBuffer)};
    // Selector 3 stands for 4104 bytes; as with the halftone, the buffer's first byte becomes the
    // CDB's data type.
    status = Send_command(kOpSend, buffer, 3, 0);
    if (status < 0) return status;
    std::memset(r->reserved51, 0, sizeof(r->reserved51));
    return kStatusOk;
}

int32_t SetSourceMode(SetRequest* r) {
    int32_t status = Wait_ready();
    if (status < 0) return status;
    // The byte is inverted: sourceMode 0 sends 1, and any other value sends 0.
    ModePage page = MakeModePage(r->sourceMode == 0 ? 1 : 0, 0);
    status = Send_command(kOpModeSelect, Record_bytes(page), 0, 0);
    if (status < 0) return status;
    std::memset(r->reserved62, 0, sizeof(r->reserved62));
    // Latched only once the scanner has taken the page. Read_image_data heeds the end mark only
    // while this is nonzero, so a value the scanner refused must not get here.
    gCommandState.sourceModeLatch = r->sourceMode;
    return kStatusOk;
}

int32_t SetOptionMode(SetRequest* r) {
    int32_t status = Wait_ready();
    if (status < 0) return status;
    // This is the same byte SetSourceMode writes. With both bits set, sourceMode 1 sends 0 and
    // then optionMode 0 sends 1, while the latch keeps the source mode.
    ModePage page = MakeModePage(r->optionMode != 0 ? 5 : 1, 0);
    status = Send_command(kOpModeSelect, Record_bytes(page), 0, 0);
    if (status < 0) return status;
    std::memset(r->reserved88, 0, sizeof(r->reserved88));
    return kStatusOk;
}

int32_t SetButtonReset() {
    // No readiness wait: the button page goes out whatever the scanner does.
    ModePage page = MakeModePage(1, 0x88);
    return Send_command(kOpModeSelect, Record_bytes(page), 0, 0);
}

// Settings sent before a failure are not taken back, so a failed call can leave the scanner partly
// set up.
int32_t SetRun(SetRequest* r) {
    const uint8_t mask = r->head.mask;
    int32_t status = kStatusOk;
    if ((mask & kSetWindow) && (status = SetWindow(r)) < 0) return status;
    if ((mask & kSetHalftone) && (status = SetHalftone(r)) < 0) return status;
    if ((mask & kSetGamma) && (status = SetGamma(r)) < 0) return status;
    if ((mask & kSetSourceMode) && (status = SetSourceMode(r)) < 0) return status;
    if ((mask & kSetOptionMode) && (status = SetOptionMode(r)) < 0) return status;
    if ((mask & kSetButtonReset) && (status = SetButtonReset()) < 0) return status;
    return kStatusOk;
}

} // namespace

// Without kRequestRun in its mask the block succeeds and sends nothing.
QV70_EXPORT int32_t QV70_CALL Reset_scanner(ResetRequest* request) {
    return Run_block(request, BlockRun::WhenAsked, ResetRun);
}

// Here the mask bits themselves choose the work, so there is no separate run bit to ask for; a
// mask that selects nothing returns kStatusOk.
QV70_EXPORT int32_t QV70_CALL Get_parameter(GetRequest* request) {
    return Run_block(request, BlockRun::Always, GetRun);
}

QV70_EXPORT int32_t QV70_CALL Set_parameter(SetRequest* request) {
    return Run_block(request, BlockRun::Always, SetRun);
}
