// One page through the scan module's exports, as every front end scans it:
// the parameters and image size (prepare), the start (begin), rows a chunk
// at a time (next) and the end. Kept behind these four calls so that the
// shared client library's page scanner can take its place.
#pragma once

#include <cstdint>
#include <vector>

#include "qv70_32.h"

struct PageScan {
    bool scanning = false; // KOR_SCAN_EndScan is due
    bool ended = false;    // every row is in, or the device ended the page
    int32_t width = 0;     // pixels
    int32_t height = 0;    // rows announced by the start
    int32_t stride = 0;    // bytes from one row to the next in rows
    int32_t rowBytes = 0;  // bytes of a row without padding
    int32_t bits = 0;      // 1, 8 or 24
    int32_t rowsDone = 0;  // rows handed out so far
    int32_t chunk = 0;     // rows asked of the module at a time
    std::vector<uint8_t> rows;
};

// A chunk of rows, stride bytes apart, valid until the next call.
struct PageRows {
    const uint8_t* data = nullptr;
    int32_t count = 0;
};

int32_t BitsPerPixelOf(int32_t scanMode);

// Sets the parameters and works out the image size. 0 or the module's
// failure; KOR_REFUSED when the image would be smaller than a pixel.
int32_t PreparePageScan(const ScanParam& param, bool feeder, ScanInfo* info);
// Starts the scan of the prepared page. From here EndPageScan is due, after
// a failure too. 0 or the module's failure.
int32_t BeginPageScan(PageScan* page, int32_t scanMode, int32_t chunkBytes);
// The next rows; page->ended is set after the last. 0 or the module's failure.
int32_t NextPageRows(PageScan* page, PageRows* rows);
// Ends the scan (the module aborts the scanner when rows are still due).
void EndPageScan(PageScan* page);
