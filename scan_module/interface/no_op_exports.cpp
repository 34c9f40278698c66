// Exports kept for front ends that call them; the scanner needs none of
// them. Each only clears lastError.
#include "qv70_32.h"
#include "scan_state.h"

namespace {
int32_t ReportSuccess() {
    gScanState.lastError = KOR_ERR_NONE;
    return 0;
}
} // namespace

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_Park() {
    return ReportSuccess();
}
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_StartBatchScan() {
    return ReportSuccess();
}
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_EndBatchScan() {
    return ReportSuccess();
}
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_WarmUpLamp() {
    return ReportSuccess();
}
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetLptMode(int32_t) {
    return ReportSuccess();
}
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetInterfaceInfo(int32_t) {
    return ReportSuccess();
}
