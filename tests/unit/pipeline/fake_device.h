// A scripted stand-in for the command module: the pipeline's requests are
// recorded and answered as the test chooses.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct FakeRead {
    uint16_t lines;
    uint32_t bytes;
    uint32_t firstLine; // raw line of the scan the piece starts with
};

struct FakeDevice {
    // Image: bytes of one raw line, and the content of raw line i.
    uint32_t lineBytes = 0;
    std::function<void(uint32_t line, uint8_t* out)> makeLine;
    // Read faults: the n-th read request (1 = next) fails with failStatus
    // without moving data; the document ends after endAfterLines raw lines.
    int failNthRead = 0;
    int32_t failStatus = -1;
    int32_t endAfterLines = -1;
    std::vector<FakeRead> reads;
    uint32_t linesSent = 0;

    // Calibration lines (15300 bytes each) and their read status.
    std::vector<uint8_t> whiteLine, darkLine;
    int32_t calibrationStatus = 0;
    int calibrationReads = 0;

    // Window reply and request statuses.
    uint16_t rows = 0, pixels = 0, paddedBytes = 0, bytes = 0;
    int32_t setStatus = 0, startStatus = 0;
    int setRequests = 0, startRequests = 0, abortRequests = 0;
};

extern FakeDevice gFake;
void ResetFake();
