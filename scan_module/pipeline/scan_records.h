// The parts of the scan state, one record for each writer: the settings read
// at module open, the device's limits, the scan parameters, the geometry, the
// transfer plan, the shading references, the alignment ring, the scan's
// progress and the request blocks. The exports own the one record that holds
// them all (ScanState); a pipeline stage is handed the parts it reads and
// writes. All members are zero at load.
#pragma once

#include <cstdint>

#include "qv70_platform.h"
#include "request_blocks.h"

constexpr uint32_t kRequestMirrorBytes = 147;
constexpr int kGainLevels = 256;

// The module's settings from qv70_32.ini, read at module open (shadingTop at
// every scan start).
struct ModuleSettings {
    int32_t doShading;
    int32_t doDark;
    int32_t shadingCurve;
    int32_t blueValueCut;
    int32_t shadingTop;
};

// Calibration data, held from module open to module close.
struct ShadingReferences {
    MemHandle whiteRefHandle;
    uint8_t* whiteRef; // 15300 bytes, only with doShading
    MemHandle darkRefHandle;
    uint8_t* darkRef; // 15300 bytes, only with doDark
    MemHandle darkRefScaledHandle;
    uint8_t* darkRefScaled;           // 15300 bytes, only with doDark
    uint8_t* gainTables[kGainLevels]; // per white level a 256-byte GainTable or null
    MemHandle gainHandles[kGainLevels];
    uint8_t columnMask[12];
};

// Device limits, from the capability report.
struct DeviceLimits {
    uint16_t model;
    int32_t lineGap600;
    int32_t lineGap1200;
    int32_t maxWidth;
    int32_t maxLength;
    int32_t maxLengthInches;
    int32_t oldFirmware;
};

// Scan parameters, as the front end set them.
struct ScanParameters {
    int32_t scanMode;
    int32_t grayChannel;
    int32_t xResolution;
    int32_t yResolution;
    int32_t windowLeft;
    int32_t windowTop;
    int32_t windowWidth;
    int32_t windowHeight;
    int32_t brightness;
    int32_t contrast;
    int32_t invert;
    int32_t optionSelect;
    int32_t halftonePattern;
    int32_t halftoneSize;
    uint8_t halftoneCopy[256];
    uint8_t gammaCode;
    uint8_t gammaCopy[4096];
    int32_t vendorOption;
    int32_t limitTransfer;
};

// Geometry, derived from the parameters and the limits at the scan start.
struct ScanGeometry {
    uint8_t sourceByte;
    int32_t scanSource;
    int32_t hwXResolution;
    int32_t hwYResolution;
    int32_t lineGap;
    int32_t deviceAligns;
    int32_t outputBits;
    uint32_t refOffset; // reference byte of the window's first sample (its left edge)
};

// Transfer plan and the block buffer, fixed at the scan start (the block
// reader shortens the last block at the image end).
struct TransferPlan {
    uint16_t windowRows;
    uint16_t ringPixels;
    uint16_t planeRowBytes;
    // Bytes of a raw line without its padding (the window reply's unpadded
    // row length), though the name the command set gives it says pixels.
    uint16_t copyPixels;
    uint16_t bytesPerLine;
    uint16_t linesPerBlock;
    uint16_t lastBlockIndex;
    uint16_t lastBlockLines;
    uint32_t bytesPerBlock;
    MemHandle blockBufferHandle;
    uint8_t* blockBuffer;
    uint16_t imageLines;
    uint16_t outputPixels;
    int32_t promisedLines;
};

// The colour ring of 24-bit rows and where each channel writes next.
struct AlignmentRing {
    MemHandle ringBufferHandle;
    uint8_t* ringBuffer;
    uint16_t ringStride;
    uint16_t ringHalfLines;
    uint8_t* channelWrite[3];
    int32_t channelRow[3];
    int32_t channelLines[3];
    uint8_t channelOrder[3]; // ring channels in lead, middle, last order
};

// Scan progress: the loaded block, the lines handed on and delivered.
struct ScanProgress {
    int32_t endOfData;
    uint8_t* blockLine; // null = no block loaded
    uint16_t blockIndex;
    uint16_t blockLines;
    uint16_t blockLinesUsed;
    uint16_t linesTaken;
    uint16_t batchCount;
    uint16_t linesDelivered;
    const uint8_t* sourceLine;
    uint32_t sourceLinesLeft;
    uint32_t outputLinesLeft;
    int32_t scannerStarted;  // the start request succeeded and no abort was sent since
    uint16_t blockLinesRead; // lines of the block being read that arrived before a failed piece
    uint32_t carryLines;     // rows a failed GetData call wrote, kept behind the block
};

// Requests and status. One block of each kind, reused by every call.
struct RequestState {
    GetRequest getRequest;
    SetRequest setRequest;
    StartRequest startRequest;
    AbortRequest abortRequest;
    ReadRequest readRequest;
    // The mirror of the running export, and the one a scan start keeps for
    // the whole scan (the scan's reads use it).
    MemHandle requestMirrorHandle;
    uint8_t* requestMirror;
    MemHandle scanMirrorHandle;
    uint8_t* scanMirror;
    uint32_t requestMirrorDepth; // nested obtains share the running export's mirror
    MemHandle readBufferHandle;  // calibration buffer of the last get request with 0x40
    uint8_t optionMode;
    uint16_t feederState;
    uint16_t buttonState;
};
