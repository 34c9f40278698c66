// Opening and closing the module: settings, the calibration buffers that
// live while the module is open, and the instance count shared by every
// process.
#include "calibration.h"
#include "held_buffer.h"
#include "qv70_32.h"
#include "qv70drv.h"
#include "scan_end.h"
#include "scan_state.h"
#include "settings_file.h"
#include "shading.h"

namespace {

int32_t ReadControlSetting(const char* key, int32_t def) {
    return PlatformGetSettingInt("Control", key, def, kSettingsFileName);
}

// Holds the buffer when wanted (keeping one a previous open left), frees it
// when not. False when memory ran out.
bool HoldReference(bool wanted, MemHandle* handle, uint8_t** address) {
    if (!wanted) {
        ReleaseHeldBuffer(handle, address);
        return true;
    }
    if (*address == nullptr) *address = ObtainHeldBuffer(kCalibrationLineBytes, false, handle);
    return *address != nullptr;
}

} // namespace

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_InitModule(int32_t, int32_t) {
    ScanState& s = gScanState;
    s.lastError = KOR_ERR_NONE;
    if (InitASPI() == 0) return KOR_NO_SCANNER;
    // An open during a scan only counts: the settings, references and gain
    // tables stay those the scan started with.
    if (ScanInProgress()) {
        PlatformCounterIncrement();
        return 0;
    }

    ReleaseGainTables(s.shading);
    s.settings.doShading = ReadControlSetting("DO_SHADING", 1);
    s.settings.doDark = ReadControlSetting("DO_DARK", 0);
    s.settings.shadingCurve = ReadControlSetting("SHADING_CURVE", 252);
    s.settings.blueValueCut = ReadControlSetting("BLUEVALUECUT", 0);

    // A second open without a close reuses what the first one holds.
    if (!HoldReference(s.settings.doShading != 0, &s.shading.whiteRefHandle, &s.shading.whiteRef) ||
        !HoldReference(s.settings.doDark != 0, &s.shading.darkRefHandle, &s.shading.darkRef) ||
        !HoldReference(s.settings.doDark != 0, &s.shading.darkRefScaledHandle,
                       &s.shading.darkRefScaled)) {
        s.lastError = KOR_ERR_MEMORY;
        return KOR_OUT_OF_MEMORY;
    }
    if (s.settings.doDark != 0)
        ReadDarkReference(0); // a failure has told the user; the open goes on

    PlatformCounterIncrement();
    return 0;
}

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_EndModule(int32_t) {
    ScanState& s = gScanState;
    s.lastError = KOR_ERR_NONE;
    // A close during a scan ends the scan first, so nothing is left reading
    // the buffers released here.
    if (ScanInProgress()) KOR_SCAN_EndScan();
    s.lastError = KOR_ERR_NONE;
    ReleaseHeldBuffer(&s.shading.whiteRefHandle, &s.shading.whiteRef);
    ReleaseHeldBuffer(&s.shading.darkRefHandle, &s.shading.darkRef);
    ReleaseHeldBuffer(&s.shading.darkRefScaledHandle, &s.shading.darkRefScaled);
    ReleaseGainTables(s.shading);
    PlatformCounterDecrement(); // never below 0
    return 0;
}

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetDllCount() {
    return PlatformCounterRead();
}

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetLastError() {
    return gScanState.lastError;
}
