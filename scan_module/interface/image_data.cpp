// KOR_SCAN_GetData: the front end's read of the scan's rows. The rows come
// from DeliverLines over the block reader, the colour ring and the resampler.
#include "delivery.h"
#include "qv70_32.h"
#include "scan_stages.h"
#include "scan_state.h"

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetData(void* buffer, int32_t /*b*/, int32_t /*c*/,
                                                  int32_t lines) {
    ScanState& s = gScanState;
    s.lastError = KOR_ERR_NONE;
    if (buffer == nullptr || lines < 1 || lines > 65535) return KOR_REFUSED;
    if (s.scalerCall.scaler == nullptr) return 0; // no scan is running
    return DeliverLines(ScanBlockReader(), s.ring, s.scalerCall, static_cast<uint8_t*>(buffer),
                        lines);
}
