// Checking a scan request against the scanner and building the module's
// parameters from it.
#include "scan_request.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "lengths.h"

int32_t BitsPerPixelOf(int32_t scanMode) {
    return scanMode == KOR_MODE_COLOR ? 24 : scanMode == KOR_MODE_GRAY ? 8 : 1;
}

bool ResolveArea(const ScanRequest& o, const DriverCaps& caps, ScanArea* area, std::string* error) {
    int32_t bedWidth = static_cast<int32_t>(caps.maxWidth);
    int32_t bedLength = static_cast<int32_t>(caps.maxLength);
    int32_t width = o.width == kToBedEnd ? bedWidth - o.left : o.width;
    int32_t height = o.height == kToBedEnd ? bedLength - o.top : o.height;
    if (o.left >= bedWidth || o.top >= bedLength || width <= 0 || height <= 0 ||
        o.left + width > bedWidth || o.top + height > bedLength) {
        // Rounded down, so that the size shown, typed back, fits the bed.
        auto down = [](double value, double steps) {
            return std::floor(value * steps + 1e-6) / steps;
        };
        char text[200];
        std::snprintf(text, sizeof text,
                      "the scan area does not lie on the bed, which is %.1f x %.1f mm "
                      "(%.2f x %.2f in)",
                      down(ThousandthsToMm(bedWidth), 10), down(ThousandthsToMm(bedLength), 10),
                      down(bedWidth / 1000.0, 100), down(bedLength / 1000.0, 100));
        *error = text;
        return false;
    }
    *area = ScanArea{o.left, o.top, o.left + width, o.top + height};
    return true;
}

bool CheckResolution(const ScanRequest& o, const DriverCaps& caps, std::string* error) {
    // The record is packed: the list is copied out before it is read.
    uint32_t list[20];
    std::memcpy(list, caps.resListB, sizeof list);
    uint32_t count = caps.resCountB < 20 ? caps.resCountB : 20;
    uint32_t highest = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (list[i] > highest) highest = list[i];
    // A report without a list leaves the check to the scanner.
    if (highest == 0 || o.yResolution <= static_cast<int32_t>(highest)) return true;
    *error = "the scanner scans at most " + std::to_string(highest) + " dpi along the page, not " +
             std::to_string(o.yResolution);
    return false;
}

void BuildScanParam(const ScanRequest& o, const ScanArea& area, ScanParam* param, uint8_t* gamma) {
    *param = ScanParam{};
    param->contrast = o.contrast;
    param->brightness = o.brightness;
    param->invert = o.invert ? 1 : 0;
    param->scanMode = o.scanMode;
    param->grayChannel = 2; // green: the channel closest to how the eye sees brightness
    if (o.scanMode == KOR_MODE_HALFTONE) {
        param->halftonePattern = o.halftonePattern;
        if (o.halftoneSize > 0) {
            param->halftoneSize = o.halftoneSize;
            param->halftoneData = o.halftoneData;
        }
    }
    if (o.gamma > 0.0) {
        BuildGammaTable(o.gamma, gamma);
        param->gammaChannel = 0; // all three channels get the same curve
        param->gammaTable1 = gamma;
        param->gammaTable2 = gamma;
        param->gammaTable3 = gamma;
    }
    param->xResolution = o.xResolution;
    param->yResolution = o.yResolution;
    param->left = area.left;
    param->top = area.top;
    param->right = area.right;
    param->bottom = area.bottom;
}

void BuildScanParameters(const ScanRequest& request, const ScanArea& area, ScanParameters* out) {
    out->request = request;
    BuildScanParam(out->request, area, &out->param, out->gamma);
}
