// One page through the scan module's exports: the parameters and the image
// size (prepare), the start (begin), the rows a chunk at a time (next rows)
// and the end. Every program scans its pages through these calls and
// decides itself what a page's file or stream is.
//
//     ScanInfo info;
//     PreparePageScan(parameters.param, feeder, &info, &error);
//     PageScanner page{};
//     BeginPageScan(&page, info, mode, feeder, chunkBytes, &error);
//     while (!page.ended) { PageRows rows; NextPageRows(&page, &rows, &error); ... }
//     EndPageScan(&page);  // on every way out, also after a failed begin
#pragma once

#include <cstdint>

#include "driver_errors.h"
#include "output_format.h"
#include "qv70_32.h"

struct PageScanner {
    bool scanning = false; // KOR_SCAN_EndScan is due
    bool ended = false;    // every row is in, or the device ended the page
    ImageDescription image{};
    int32_t stride = 0;   // bytes from one row to the next in rows
    int32_t chunk = 0;    // rows asked for at a time
    int32_t rowsDone = 0; // rows delivered so far
    uint8_t* rows = nullptr;
};

// One chunk of rows, lying stride bytes apart in the scanner's buffer (valid
// until the next call). count may be 0: the device ended the page there.
struct PageRows {
    const uint8_t* data;
    int32_t count;
    int32_t first; // the page's row number of the first of them, from 0
};

// Sets the parameters and works out the image size, before the scan starts
// (and before any file for it is made). false with the error: a driver
// failure, or kFaultTooSmall when the image would be less than a pixel.
bool PreparePageScan(const ScanParam& param, bool feeder, ScanInfo* info, ClientError* error);

// The page's image as the writers take it, from the prepared size: the
// size every program announces (file headers, a PDF page, an eSCL job's
// height) before the first row, and the rows the page scanner delivers. A
// colour area that reaches the bed's far edge is shorter than the area by
// up to 2 x the colour line offset: the sensor's last colour row never
// reaches the bed's last lines, and the window cannot pass the bed's end.
ImageDescription PreparedImage(const ScanInfo& info, int32_t scanMode, bool feeder);

// Starts the scan of the prepared page and takes a buffer for chunks of
// about chunkBytes. The image is PreparedImage(info, scanMode, feeder); a
// feeder page may end early. Where the start offers more rows than that
// (a scanner that aligns the colours itself has the rows at the bed's far
// edge), the page ends at the prepared height; a start that offers fewer
// rows or another width fails (kFaultNoImageSize). From here EndPageScan is
// due, after a failure too. false with the error.
bool BeginPageScan(PageScanner* page, const ScanInfo& info, int32_t scanMode, bool feeder,
                   int32_t chunkBytes, ClientError* error);

// Reads the next chunk of rows; sets page->ended after the last one (the
// announced height, or fewer rows than asked: the device ended the page).
// false with the error (a driver failure while reading).
bool NextPageRows(PageScanner* page, PageRows* rows, ClientError* error);

// Ends the scan (the scanner is aborted when rows are still due) and frees
// the buffer. Nothing happens for a page that holds nothing.
void EndPageScan(PageScanner* page);
