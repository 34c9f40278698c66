#include "status_queries.h"

#include "driver_errors.h"
#include "frontend.h"
#include "qv70_32.h"

int RunStatusQueries(const FrontendOptions& o, FILE* out) {
    if (o.feederStatus) {
        int32_t result = KOR_SCAN_IfADFWork();
        if (result < 0 || result == KOR_MIRROR_OUT_OF_MEMORY)
            return ReportDriverFailure(result, "asking the document feeder");
        std::fprintf(out, "feeder: %s\n", result == 1 ? "loaded" : "empty");
    }
    if (o.button) {
        int32_t result = KOR_SCAN_CheckAutoScanButton();
        if (result == KOR_MIRROR_OUT_OF_MEMORY)
            return ReportDriverFailure(result, "asking for the scan button");
        // A failed query reads as "not pressed"; only the last error tells.
        if (result == 0 && KOR_SCAN_GetLastError() == KOR_ERR_BUTTON)
            return ReportFailure("device error while asking for the scan button");
        std::fprintf(out, "button: %s\n", result == 1 ? "pressed" : "not pressed");
    }
    if (o.resetButton) {
        int32_t result = KOR_SCAN_ResetAutoScanButton();
        if (result != 1) return ReportDriverFailure(result, "resetting the scan button");
        std::fprintf(out, "button: reset\n");
    }
    return kExitOk;
}
