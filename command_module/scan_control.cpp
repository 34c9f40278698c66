// Start_scan and Abort_scan.
#include "block_export.h"
#include "qv70drv.h"
#include "scsi_transport.h"
#include "settings_file.h"

namespace {

int32_t StartRun(StartRequest*) {
    int32_t status = Wait_ready();
    if (status < 0) return status;
    uint8_t windowList = 0x01; // the scan module sets its window with identifier 1
    status = Send_command(kOpScan, Record_bytes(windowList), 0, 0);
    if (status < 0) return status;

    // Card feeders need time to pull the card in before the first status query.
    const int32_t limit = PlatformGetSettingInt("Control", "CardTimeLimit", 0, kSettingsFileName);
    for (int32_t i = 0; i < limit; ++i)
        for (int step = 0; step < 5; ++step)
            PlatformWait(50);
    return kStatusOk;
}

int32_t AbortRun(AbortRequest* r) {
    // The scanner needs a quiet second on either side of the abort page.
    PlatformWait(1000);
    ModePage page{};
    page.pageLength = 0x10;
    page.page[0] = r->abortCode != 0 ? static_cast<uint8_t>(r->abortCode | 0x02) : 0;
    const int32_t status = Send_command(kOpModeSelect, Record_bytes(page), 0, 0);
    PlatformWait(1000);
    return status;
}

} // namespace

QV70_EXPORT int32_t QV70_CALL Start_scan(StartRequest* request) {
    return Run_block(request, BlockRun::WhenAsked, StartRun);
}

QV70_EXPORT int32_t QV70_CALL Abort_scan(AbortRequest* request) {
    return Run_block(request, BlockRun::WhenAsked, AbortRun);
}
