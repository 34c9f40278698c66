// What qv70d knows of the scanner it serves: taken once from the capability
// report when the server starts, read by every request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScannerModel {
    uint16_t modelCode;
    std::string product;              // the product name of the capability report
    std::string name;                 // the name clients show
    std::string uuid;                 // the device's UUID, stable across restarts
    int32_t bedWidth;                 // thousandths of an inch
    int32_t bedLength;                // thousandths of an inch
    std::vector<int32_t> resolutions; // offered for both axes, ascending, no repeats
    int32_t maxYResolution;           // the finest the scanner goes along the page
    bool hasFeeder;
};

// Thousandths of an inch into 1/300 inch, rounded down so that a bed size
// given back is never larger than the bed.
int32_t ThousandthsTo300(int32_t thousandths);
// 1/300 inch into thousandths of an inch, rounded to the nearest.
int32_t ThreeHundredthsToThousandths(int32_t value);
// Whether both resolutions are among those offered.
bool OffersResolution(const ScannerModel& model, int32_t x, int32_t y);
