// Internal records and operations of the virtual scanner. One VirtualScanner
// holds everything a device of the family keeps: identity, the document on
// the glass, the feeder stack, the sensor, the panel, the window, downloaded
// tables, the running scan, the fault switches and the command log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qv70_virtual.h"
#include "request_blocks.h"

constexpr int kSensorColumns = 5100;     // 8.5 inches at 600 dpi
constexpr int kOpticalDpi = 600;         // across the page
constexpr uint32_t kLineMemory = 131072; // the device's own alignment memory
constexpr int kRowCacheRows = 64;        // >= 2 x the widest colour row gap + 1
constexpr int kSeenRowBits = 6;          // rows of the chart kept by what they see
constexpr int kSeenRows = 1 << kSeenRowBits;
constexpr uint32_t kMaxPixelLines = 12;    // 600-dpi lines of a pixel at the lowest resolution
constexpr uint32_t kReplyLimit = 0xFFFFFF; // 24-bit transfer lengths

constexpr uint8_t kSenseNoSense = 0x00;
constexpr uint8_t kSenseNotReady = 0x02;
constexpr uint8_t kSenseHardwareError = 0x04;
constexpr uint8_t kSenseIllegalRequest = 0x05;
constexpr uint8_t kSenseUnitAttention = 0x06;

// Additional sense codes used by the model.
constexpr uint8_t kAscNotReady = 0x04;
constexpr uint8_t kAscParameterListLength = 0x1A;
constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscInvalidCdbField = 0x24;
constexpr uint8_t kAscInvalidListField = 0x26;
constexpr uint8_t kAscPowerOnReset = 0x29;
constexpr uint8_t kAscSequenceError = 0x2C;
constexpr uint8_t kAscMediumNotPresent = 0x3A;
constexpr uint8_t kAscInternalFailure = 0x44;

struct VirtualPreset {
    const char* name;
    const char* vendor;
    const char* product;
    const char* revision;
    int model;
    int32_t bedWidth;  // 1/1000 inch
    int32_t bedLength; // 1/1000 inch
};

// The window as the device understood SET WINDOW.
struct VirtualWindow {
    bool valid;
    uint8_t windowId;
    uint16_t resolutionX;
    uint16_t resolutionY;
    uint32_t upperLeftX; // pixels at resolutionX
    uint32_t upperLeftY; // pixels at resolutionY
    uint32_t areaWidth;  // pixels as sent (padding included)
    uint32_t areaLength; // lines of one component
    uint8_t brightness;
    uint8_t threshold;
    uint8_t contrast;
    uint8_t composition;
    uint8_t bitsPerPixel;
    uint16_t halftonePattern;
    bool invert;
    uint8_t grayChannel; // 1..3
    bool deviceAligns;   // vendor byte 15 bit 7
    bool vendorOption1;  // vendor byte 16 bit 7
    bool vendorOption2;  // vendor byte 17 bit 7
    uint8_t vendor[19];
};

// The document: the built-in chart or a decoded PNG mapped onto the 600-dpi
// grid of the bed.
struct VirtualDocument {
    bool isPng;
    int32_t width;  // PNG pixels kept (those on the bed)
    int32_t height; // PNG lines kept
    uint32_t dpiX;
    uint32_t dpiY;
    std::vector<uint8_t> rgb;       // width x height x 3
    std::vector<int32_t> colStart;  // per 600-dpi column: first PNG pixel (size columns+1)
    std::vector<int32_t> lineStart; // per 600-dpi line: first PNG line (size lines+1)
    bool singleColumns;             // every cell on the picture covers one PNG column
    bool sameColumns;               // ... and cell c is PNG column c
};

// One scan between SCAN and its last line (or the abort page).
struct VirtualRun {
    bool started;  // a SCAN was accepted since power-on
    bool active;   // lines remain to be read
    bool finished; // every line of the image was read
    bool aborted;  // stopped by the abort page
    VirtualWindow window;
    uint32_t totalLines; // raw lines of the image
    uint32_t linesMade;  // lines the scanner has produced so far
    uint32_t linesRead;  // lines the host has read
    uint32_t lineBytes;  // bytes of one raw line
    uint32_t stopAt;     // production stops here (fault), else UINT32_MAX
    int32_t gap;         // colour row gap in lines (0 when aligned)
    int lead, middle, last;
    bool planar; // line-sequential planes
    uint32_t lastTick;
    uint64_t credit; // line production credit in line-milliseconds
    // Per-scan work buffers: sensor rows at the window resolution, keyed by
    // absolute row, the 600-dpi lines of one row and their weighed sums.
    std::vector<uint8_t> rowCache;
    int64_t rowTag[kRowCacheRows];
    int8_t rowChannel[kRowCacheRows]; // the channel a cached row holds, -1 = all three
    std::vector<uint32_t> sums;
    std::vector<uint8_t> lineBlock;
    // Rows of the chart by the keys of the lines they see (direct-mapped).
    std::vector<uint8_t> seenRows;
    uint32_t seenKeys[kSeenRows][kMaxPixelLines];
    uint8_t seenChannels[kSeenRows]; // bit c: channel c is made, 0 = empty
    std::vector<uint16_t> whiteSpan; // white response of each 600-dpi column of the window
    std::vector<uint32_t> darkPixel; // per pixel and channel: summed dark offsets + rounding
    uint32_t scaleMultiplier;        // total / (pixel columns x lines x 255) is
    uint32_t scaleShift;             // (total x multiplier) >> shift
    uint8_t outputLut[3][256];       // gamma, and the negative of a reversed image
    bool outputPlain[3];             // the channel's table changes nothing
};

struct VirtualCheckFault {
    uint8_t opcode;
    int remaining; // occurrences still to pass; fires at 1
    uint8_t senseKey;
};

struct VirtualFaults {
    int notReadyPolls; // -1 for ever
    bool unitAttention;
    VirtualCheckFault checks[8];
    int checkCount;
    int32_t dataPhase[256];
    bool passThrough;
    bool inquiry;
    int32_t stopAfterLines; // -1 off
    int32_t earlyEndLines;  // -1 off
};

struct VirtualScanner {
    const VirtualPreset* preset;
    char vendor[8];
    char product[16];
    char revision[4];
    int model;
    int32_t bedWidth;
    int32_t bedLength;
    int32_t bedColumns600; // bed width at 600 dpi
    int32_t bedLines600;   // bed length at 600 dpi
    uint16_t maxYResolution;
    int lineGap600;

    VirtualDocument document;
    // Documents of the feeder's pages in order (the last one for the pages
    // after it); empty = the document above for every page.
    std::vector<VirtualDocument> feederDocuments;
    size_t feederFed; // feeder pages fed since the documents were given

    int feederPages;
    int32_t feederPageLength; // 1/1000 inch, 0 = bed length

    bool uneven;
    uint8_t white[kSensorColumns * 3];
    uint8_t dark[kSensorColumns * 3];

    bool buttonPressed;
    bool feederSource;
    bool optionOn;
    uint8_t sourceMode;
    uint8_t optionMode;
    uint8_t lastAbortByte;

    VirtualWindow window;

    bool halftoneLoaded;
    uint8_t halftoneInfo;
    uint8_t halftone[256];
    uint8_t gammaTable[3][4096];
    uint8_t gammaLut[3][256];
    uint8_t sendExtra[18]; // SEND type 0x81

    VirtualRun run;

    uint32_t linesPerSecond;
    uint32_t bufferBytes;

    VirtualFaults faults;

    std::vector<VirtualCommand> log;

    uint8_t pendingSense[kSenseLength]; // for REQUEST SENSE
    std::vector<uint8_t> reply;         // staging of a data-in phase
    std::vector<uint8_t> received;      // staging of a data-out phase
};

// Outcome of one command handler.
struct VirtualOutcome {
    bool check;
    uint8_t senseKey;
    uint8_t asc;
    uint8_t ascq;
    uint32_t replyBytes; // data-in bytes the device sends from scanner->reply
};

inline VirtualOutcome OutcomeGood(uint32_t replyBytes = 0) {
    return VirtualOutcome{false, kSenseNoSense, 0, 0, replyBytes};
}
inline VirtualOutcome OutcomeCheck(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
    return VirtualOutcome{true, key, asc, ascq, 0};
}

inline uint32_t ReadBig16(const uint8_t* p) {
    return (uint32_t(p[0]) << 8) | p[1];
}
inline uint32_t ReadBig24(const uint8_t* p) {
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}
inline uint32_t ReadBig32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void WriteBig16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void WriteBig24(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}
inline void WriteBig32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// presets.cpp
const VirtualPreset* FindPreset(const char* name);
void ApplyPreset(VirtualScanner* scanner, const VirtualPreset* preset);

// command_dispatch.cpp: one command from the provider.
bool ExecuteCommand(VirtualScanner* scanner, const ScsiScanCmd* cmd, uint8_t* data,
                    uint32_t dataLength, uint8_t* srbStatus, uint8_t* sense);
void BuildSense(uint8_t* sense, uint8_t key, uint8_t asc, uint8_t ascq);
// The staging buffer of a data-in phase, bytes long, zero-filled.
uint8_t* ReplyBuffer(VirtualScanner* scanner, uint32_t bytes);
// Stages the bytes first bytes of data as the data-in phase (none for 0).
void PutReply(VirtualScanner* scanner, const uint8_t* data, uint32_t bytes);

// provider.cpp
void DetachEverywhere(const VirtualScanner* scanner);

// inquiry_data.cpp
VirtualOutcome HandleInquiry(VirtualScanner* scanner, uint32_t allocation);
VirtualOutcome HandleRequestSense(VirtualScanner* scanner, uint32_t allocation);

// mode_page.cpp
VirtualOutcome HandleModeSense(VirtualScanner* scanner, uint32_t allocation);
VirtualOutcome HandleModeSelect(VirtualScanner* scanner, const uint8_t* page, uint32_t length);

// window_parse.cpp
VirtualOutcome HandleSetWindow(VirtualScanner* scanner, const uint8_t* list, uint32_t length);
uint32_t WindowLineBytes(const VirtualWindow& window);
uint32_t WindowRows(const VirtualWindow& window);
bool ResolutionSupported(const VirtualScanner* scanner, uint32_t resX, uint32_t resY);

// halftone_gamma.cpp
VirtualOutcome HandleSend(VirtualScanner* scanner, uint8_t dataType, const uint8_t* data,
                          uint32_t length);
VirtualOutcome HandleReadTables(VirtualScanner* scanner, uint8_t dataType, uint32_t length);
void ResetTables(VirtualScanner* scanner);
// The threshold cells of the halftone pattern a window number selects.
void SelectHalftone(const VirtualScanner* scanner, uint16_t pattern, const uint8_t** cells,
                    int* cellWidth, int* cellHeight);

// scan_control.cpp
VirtualOutcome HandleScan(VirtualScanner* scanner, const uint8_t* list, uint32_t length);
VirtualOutcome HandleBufferStatus(VirtualScanner* scanner, uint32_t allocation);
VirtualOutcome HandleReadImage(VirtualScanner* scanner, uint32_t length);
void StopScan(VirtualScanner* scanner, bool aborted);
void UpdateProduction(VirtualScanner* scanner);

// image_synthesis.cpp
void PrepareRunBuffers(VirtualScanner* scanner);
// The per-channel output tables of the running scan (again after a gamma download).
void BuildOutputTables(VirtualScanner* scanner);
void SynthesizeLine(VirtualScanner* scanner, uint32_t lineIndex, uint8_t* out);

// sensor_rows.cpp
// The sensor response over the running window (again after the sensor changed).
void PrepareSensorSpan(VirtualScanner* scanner);
// Raw sensor samples (R, G, B per pixel) of absolute window row y. With
// channel 0..2 only that channel's samples are made, and the row holds until
// the next call; rows of all three channels hold for the next 2 x the widest
// colour row gap rows.
const uint8_t* SensorRow(VirtualScanner* scanner, int64_t y, int channel = -1);
// Rows made so far are forgotten (the document or the sensor changed).
void ForgetSeenRows(VirtualRun* run);

// document.cpp
// A key of what 600-dpi line line600 shows: lines of equal keys look the same
// over the whole bed (0 for white paper). For the built-in chart only.
uint32_t DocumentLineKey(const VirtualScanner* scanner, int32_t line600);
void RenderDocumentLine(const VirtualScanner* scanner, int32_t line600, int32_t column0,
                        int32_t count, uint8_t* rgb);
void ResetDocument(VirtualScanner* scanner);
void ForgetSensorRows(VirtualScanner* scanner);
// A feeder page is fed: its own document, if the feeder was given some, goes on the glass.
void FeedDocument(VirtualScanner* scanner);

// test_chart.cpp
void RenderChartLine(int32_t line600, int32_t column0, int32_t count, uint8_t* rgb);
// Lines of the chart of equal keys are drawn alike (0 for no marks).
uint32_t ChartLineKey(int32_t line600);

// png_document.cpp
// Decodes the part of the PNG that lies on a bed of columns600 x lines600
// cells at 600 dpi.
bool LoadPngDocument(VirtualDocument* document, const char* path, int32_t columns600,
                     int32_t lines600, const char** error);
void MapPngDocument(VirtualDocument* document, int32_t columns600, int32_t lines600);
void RenderPngLine(const VirtualDocument* document, int32_t line600, int32_t column0, int32_t count,
                   uint8_t* rgb);

// sensor_model.cpp
void BuildSensor(VirtualScanner* scanner);
VirtualOutcome HandleReadCalibration(VirtualScanner* scanner, uint8_t dataType, uint32_t length);

// faults.cpp
void ResetFaults(VirtualFaults* faults);
// An injected outcome for this command, or false to run it normally.
bool InjectedFault(VirtualScanner* scanner, const uint8_t* cdb, VirtualOutcome* outcome);

// command_log.cpp
void LogCommand(VirtualScanner* scanner, const ScsiScanCmd* cmd, uint32_t bytesMoved,
                uint8_t srbStatus, uint8_t senseKey, const uint8_t* dataOut, uint32_t outBytes);
