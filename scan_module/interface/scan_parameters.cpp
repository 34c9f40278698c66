// KOR_SCAN_SetParam: the front end's parameters into ScanState, and the
// halftone pattern and gamma tables straight to the device.
#include <cstring>

#include "qv70_32.h"
#include "request_builders.h"
#include "scan_parameters.h"
#include "scan_state.h"

namespace {

constexpr int32_t kMaxHalftoneSize = 5; // a 3n x 3n tile must fit 256 bytes
constexpr uint32_t kGammaTableBytes = 4096;

int64_t PixelsAt(int64_t thousandths, int64_t dpi) {
    return (thousandths * dpi + 500) / 1000;
}

bool HalftoneDownloadWanted(const ScanParam& p) {
    return p.scanMode == KOR_MODE_HALFTONE && p.halftonePattern == 0 &&
           gScanState.oldFirmware == 0 && p.halftoneSize != 0 && p.halftoneData != nullptr;
}

// Sends one table with a mirror of its own. 0 when sent.
int32_t SendGammaTable(const uint8_t* table, uint8_t typeCode) {
    ScanState& s = gScanState;
    std::memcpy(s.gammaCopy, table, kGammaTableBytes);
    s.gammaCode = typeCode;
    if (!ObtainRequestMirror()) {
        s.lastError = KOR_ERR_MEMORY;
        return KOR_OUT_OF_MEMORY;
    }
    const int32_t status = SendSetRequest(kSetGamma);
    ReleaseRequestMirror();
    if (status == KOR_OUT_OF_MEMORY) {
        s.lastError = KOR_ERR_MEMORY;
        return status;
    }
    if (status < 0) {
        s.lastError = KOR_ERR_DEVICE;
        return status;
    }
    return 0;
}

void SetDefaultParameters() {
    ScanState& s = gScanState;
    s.scanMode = KOR_MODE_GRAY;
    s.grayChannel = 1;
    s.xResolution = 100;
    s.yResolution = 100;
    s.windowLeft = 0;
    s.windowTop = 0;
    s.windowWidth = s.maxWidth;
    s.windowHeight = s.maxLength;
    s.brightness = 0;
    s.contrast = 0;
    s.invert = 0;
    s.optionSelect = 0;
    s.vendorOption = 0;
}

} // namespace

bool ScanParamAcceptable(const ScanParam& p) {
    if (p.scanMode < KOR_MODE_LINEART || p.scanMode > KOR_MODE_COLOR) return false;
    if (p.xResolution < 1 || p.xResolution > 65535) return false;
    if (p.yResolution < 1 || p.yResolution > 65535) return false;
    if (p.left < 0 || p.top < 0 || p.right < p.left || p.bottom < p.top) return false;
    const int64_t width = static_cast<int64_t>(p.right) - p.left;
    const int64_t height = static_cast<int64_t>(p.bottom) - p.top;
    // The output image and the device's window both count in 16 bits; the
    // device sends colour as three rows per line.
    const int64_t rowsPerLine = p.scanMode == KOR_MODE_COLOR ? 3 : 1;
    if (PixelsAt(width, p.xResolution) > 65535 || PixelsAt(height, p.yResolution) > 65535)
        return false;
    if (PixelsAt(width, HardwareXResolution(p.xResolution)) > 65535 ||
        rowsPerLine * PixelsAt(height, HardwareYResolution(p.yResolution)) > 65535)
        return false;
    if (HalftoneDownloadWanted(p) && (p.halftoneSize < 1 || p.halftoneSize > kMaxHalftoneSize))
        return false;
    return true;
}

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_SetParam(const ScanParam* param) {
    ScanState& s = gScanState;
    s.lastError = KOR_ERR_NONE;
    if (param == nullptr) {
        SetDefaultParameters();
        return 0;
    }
    const ScanParam& p = *param;
    if (!ScanParamAcceptable(p)) {
        s.lastError = KOR_ERR_DEVICE;
        return KOR_REFUSED;
    }

    s.vendorOption = p.vendorOption;
    s.limitTransfer = p.limitTransfer;
    s.invert = p.invert;
    s.optionSelect = p.optionSelect;
    s.scanMode = p.scanMode;
    s.xResolution = p.xResolution;
    s.yResolution = p.yResolution;
    s.brightness = p.brightness;
    s.contrast = p.contrast;
    s.halftonePattern = p.halftonePattern;
    s.grayChannel = p.grayChannel >= 1 && p.grayChannel <= 3 ? p.grayChannel : 2;
    s.windowLeft = p.left;
    s.windowTop = p.top;
    s.windowWidth = p.right - p.left;
    s.windowHeight = p.bottom - p.top;

    if (HalftoneDownloadWanted(p)) {
        s.halftoneSize = p.halftoneSize;
        std::memcpy(s.halftoneCopy, p.halftoneData,
                    static_cast<size_t>(p.halftoneSize) * static_cast<size_t>(p.halftoneSize));
        if (!ObtainRequestMirror()) {
            s.lastError = KOR_ERR_MEMORY;
            return KOR_OUT_OF_MEMORY;
        }
        const int32_t status = SendSetRequest(kSetHalftone);
        ReleaseRequestMirror();
        if (status == KOR_OUT_OF_MEMORY) {
            s.lastError = KOR_ERR_MEMORY;
            return status;
        }
        if (status < 0) return status;
    }

    const uint8_t* const tables[3] = {p.gammaTable1, p.gammaTable2, p.gammaTable3};
    if (p.gammaChannel >= 1 && p.gammaChannel <= 3) {
        const int k = p.gammaChannel - 1;
        if (tables[k] == nullptr) return 0;
        return SendGammaTable(tables[k], static_cast<uint8_t>(11 + k));
    }
    if (p.gammaChannel == 0) {
        for (int k = 0; k < 3; ++k) {
            if (tables[k] == nullptr) continue;
            const int32_t status = SendGammaTable(tables[k], static_cast<uint8_t>(11 + k));
            if (status != 0) return status;
        }
    }
    // Other channel numbers name no table: nothing is sent.
    return 0;
}
