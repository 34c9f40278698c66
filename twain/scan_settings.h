// What the application negotiated: the settings of the next scan in TWAIN's
// terms, the bed and resolutions of the capability report, the scan request
// the settings make, and the conversions between the application's units
// and the bed's thousandths of an inch.
#pragma once

#include <cstdint>

#include "qv70_32.h"
#include "scan_request.h"
#include "twain_types.h"

// The scanner as the capability report describes it.
struct ScannerModel {
    int32_t bedWidth = 8500;   // thousandths of an inch
    int32_t bedLength = 11700; // thousandths of an inch
    int32_t maxResolution = 600;
    char product[17] = {};
    char vendor[9] = {};
};

struct ScanSettings {
    TW_UINT16 pixelType = TWPT_GRAY;
    TW_UINT16 bitDepthReduction = TWBR_THRESHOLD; // one-bit images: threshold or halftone
    int32_t xResolution = 100;
    int32_t yResolution = 100;
    TW_UINT16 units = TWUN_INCHES;
    int32_t left = 0, top = 0, right = 0, bottom = 0; // thousandths of an inch; 0 size: the bed
    int32_t brightness = 0;                           // -1000 .. 1000
    int32_t contrast = 0;                             // -1000 .. 1000
    TW_UINT16 xferMech = TWSX_NATIVE;
    TW_INT16 xferCount = -1;
    bool feederEnabled = false;
    bool autoFeed = true;
    bool indicators = true;
    TW_UINT16 fileFormat = TWFF_BMP;
    char fileName[256] = "TWAIN.BMP";
};

constexpr int32_t kMinResolution = 50;
constexpr int32_t kTwainLevelRange = 1000; // brightness and contrast run -1000 .. 1000
constexpr int32_t kModuleLevelRange = 127; // the module's -127 .. 127

// The defaults over the whole bed of model.
ScanSettings DefaultSettings(const ScannerModel& model);
// The module's level for a TWAIN brightness or contrast.
int32_t ModuleLevel(int32_t twainLevel);
// The scan request of the settings: their source, mode, resolutions, area
// and levels in the client library's terms.
ScanRequest ScanRequestOf(const ScanSettings& settings);
// The module's scan mode for the settings.
int32_t ScanModeOf(const ScanSettings& settings);

// Lengths: thousandths of an inch from and to the unit of settings; pixel
// lengths use the resolution of their axis (horizontal: x true).
double ToUnits(const ScanSettings& settings, int32_t thousandths, bool x);
int32_t FromUnits(const ScanSettings& settings, double value, bool x);

// The frame of the settings in their units, and a frame set in them:
// clipped to the bed (*clipped true when it had to be); false when nothing
// of it lies on the bed.
TW_FRAME FrameOf(const ScanSettings& settings);
bool SetFrame(ScanSettings* settings, const ScannerModel& model, const TW_FRAME& frame,
              bool* clipped);
