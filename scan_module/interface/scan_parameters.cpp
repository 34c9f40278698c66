// KOR_SCAN_SetParam: the front end's parameters into ScanState, and the
// halftone pattern and gamma tables straight to the device.
#include <cstring>

#include "qv70_32.h"
#include "request_builders.h"
#include "scan_end.h"
#include "scan_parameters.h"
#include "scan_state.h"

namespace {

// Takes a parameter record from the front end, checks it as a whole, stores it in ScanState and
// then downloads the halftone pattern and gamma tables it carries. The downloads read their data
// from the copies in ScanState, so storing has to come before sending. A record refused by the
// check changes no stored parameter, but a download that fails later leaves the new parameters in
// place. A null record selects defaults and sends nothing.
constexpr int32_t kMaxHalftoneSize = 5; // a 3n x 3n tile must fit 256 bytes
constexpr uint32_t kGammaTableBytes = 4096;

// Rounds to the nearest pixel: 8333 thousandths at 300 dpi is 2499900, plus 500, divided by 1000,
// giving 2500. The 64-bit operands keep the product from overflowing before the range checks see
// it.
int64_t PixelsAt(int64_t thousandths, int64_t dpi) {
    return (thousandths * dpi + 500) / 1000;
}

// Shared by the check and the download, so the size limit is enforced in exactly the cases where
// the pattern is copied. A size of 0 means no download, not an error.
bool HalftoneDownloadWanted(const ScanParam& p) {
    return p.scanMode == KOR_MODE_HALFTONE && p.halftonePattern == 0 &&
           gScanState.device.oldFirmware == 0 && p.halftoneSize != 0 && p.halftoneData != nullptr;
}

// Sends one table with a mirror of its own. 0 when sent.
int32_t SendGammaTable(const uint8_t* table, uint8_t typeCode) {
    ScanState& s = gScanState;
    // FillGamma reads the table and its code from ScanState, so both must be in place before the
    // send. The caller's table must hold the full 4096 bytes.
    std::memcpy(s.params.gammaCopy, table, kGammaTableBytes);
    s.params.gammaCode = typeCode;
    if (!ObtainRequestMirror()) {
        s.lastError = KOR_ERR_MEMORY;
        return KOR_OUT_OF_MEMORY;
    }
    const int32_t status = SendSetRequest(kSetGamma);
    ReleaseRequestMirror();
    // The out-of-memory value is positive, so the test for a negative device status below would
    // let it pass as success.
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
    s.params.scanMode = KOR_MODE_GRAY;
    s.params.grayChannel = 1;
    s.params.xResolution = 100;
    s.params.yResolution = 100;
    s.params.windowLeft = 0;
    s.params.windowTop = 0;
    // The default window is the whole area the device reports, so the device limits must already
    // be in ScanState.
    s.params.windowWidth = s.device.maxWidth;
    s.params.windowHeight = s.device.maxLength;
    s.params.brightness = 0;
    s.params.contrast = 0;
    s.params.invert = 0;
    s.params.optionSelect = 0;
    s.params.vendorOption = 0;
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
    // The device may scan finer than requested, so its window can overflow where the output does
    // not. A colour height of 20000 at 700 dpi makes 14000 output rows, but the device runs at
    // 1200: 24000 lines, times 3 is 72000, refused. In gray the same height passes.
    if (PixelsAt(width, HardwareXResolution(p.xResolution)) > 65535 ||
        rowsPerLine * PixelsAt(height, HardwareYResolution(p.yResolution)) > 65535)
        return false;
    // Size 5 makes a tile of 9 x 25 = 225 bytes; size 6 would need 324.
    if (HalftoneDownloadWanted(p) && (p.halftoneSize < 1 || p.halftoneSize > kMaxHalftoneSize))
        return false;
    return true;
}

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_SetParam(const ScanParam* param) {
    ScanState& s = gScanState;
    s.lastError = KOR_ERR_NONE;
    // The running scan's buffers and resampler were laid out for the
    // parameters it started with.
    if (ScanInProgress()) {
        s.lastError = KOR_ERR_DEVICE;
        return KOR_REFUSED;
    }
    if (param == nullptr) {
        SetDefaultParameters();
        return 0;
    }
    const ScanParam& p = *param;
    if (!ScanParamAcceptable(p)) {
        s.lastError = KOR_ERR_DEVICE;
        return KOR_REFUSED;
    }

    s.params.vendorOption = p.vendorOption;
    s.params.limitTransfer = p.limitTransfer;
    s.params.invert = p.invert;
    s.params.optionSelect = p.optionSelect;
    // The mode must be stored before the halftone download, because SendSetRequest drops the
    // pattern switch unless the stored mode is halftone.
    s.params.scanMode = p.scanMode;
    s.params.xResolution = p.xResolution;
    s.params.yResolution = p.yResolution;
    s.params.brightness = p.brightness;
    s.params.contrast = p.contrast;
    s.params.halftonePattern = p.halftonePattern;
    s.params.grayChannel = p.grayChannel >= 1 && p.grayChannel <= 3 ? p.grayChannel : 2;
    s.params.windowLeft = p.left;
    s.params.windowTop = p.top;
    // Cannot overflow: the check has ensured 0 <= left <= right, and likewise for top and bottom.
    s.params.windowWidth = p.right - p.left;
    s.params.windowHeight = p.bottom - p.top;

    if (HalftoneDownloadWanted(p)) {
        s.params.halftoneSize = p.halftoneSize;
        std::memcpy(s.params.halftoneCopy, p.halftoneData,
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
        // Channel 2, for example, picks gammaTable2 and type code 12.
        const int k = p.gammaChannel - 1;
        if (tables[k] == nullptr) return 0;
        return SendGammaTable(tables[k], static_cast<uint8_t>(11 + k));
    }
    // Channel 0 sends whichever tables are present, in order. The first failure stops the loop,
    // and tables sent before it are not undone.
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
