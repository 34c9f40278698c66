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
    std::string manufacturer;         // INQUIRY vendor, "" when unknown
    std::string makeAndModel;         // INQUIRY vendor and product
    std::string uuid;                 // this scanner's on this machine, stable across restarts
    std::string serialNumber;         // from the UUID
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
// The resolutions every front end of qv70d offers (the page, eSCL): the
// scanner's own, and 75 and 150 dpi, which the scan module resamples to, as
// far as the scanner goes along the page. Ascending.
std::vector<int32_t> OfferedResolutions(const ScannerModel& model);
// Whether both resolutions are among those offered.
bool OffersResolution(const ScannerModel& model, int32_t x, int32_t y);
