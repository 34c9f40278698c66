// The settings of an eSCL scan job, read from the client's ScanSettings
// document and checked against the scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scan_request.h"
#include "scanner_model.h"

struct EsclJobSettings {
    bool feeder;      // InputSource Feeder, else the platen
    int32_t scanMode; // KOR_MODE_
    int32_t xResolution;
    int32_t yResolution;
    // The region in thousandths of an inch from the bed's origin.
    int32_t left, top, width, height;
    std::string format; // MIME type
    int32_t brightness; // -127 to 127, 0 neutral, as the scan module takes it
    int32_t contrast;
    int32_t jpegQuality; // 1 to 100, from CompressionFactor
};

// What eSCL's Brightness and Contrast take (the scan module's range, 0
// neutral) and its CompressionFactor (0 to 100, the JPEG quality 100 less
// the factor; the default gives the writers' own quality).
constexpr int32_t kEsclLevelMin = -127;
constexpr int32_t kEsclLevelMax = 127;
constexpr int32_t kEsclCompressionMax = 99;
constexpr int32_t kEsclCompressionNormal = 15;

// Why a document was refused: the HTTP status (400 for a document that is
// no ScanSettings or has values eSCL does not know, 409 for settings this
// scanner cannot do) and a short reason.
struct SettingsRefusal {
    int status;
    std::string reason;
};

// Reads and checks a ScanSettings document. false with the refusal.
bool ParseScanSettings(const char* text, size_t size, const ScannerModel& model,
                       EsclJobSettings* settings, SettingsRefusal* refusal);

// The scan request of the settings.
ScanRequest ScanRequestOf(const EsclJobSettings& settings);
