// Unit conversions and checks against the scanner's model.
#include "scanner_model.h"

#include <algorithm>

int32_t ThousandthsTo300(int32_t thousandths) {
    return static_cast<int32_t>(static_cast<int64_t>(thousandths) * 3 / 10);
}

int32_t ThreeHundredthsToThousandths(int32_t value) {
    return static_cast<int32_t>((static_cast<int64_t>(value) * 10 + 1) / 3);
}

bool OffersResolution(const ScannerModel& model, int32_t x, int32_t y) {
    auto offered = [&](int32_t dpi) {
        return std::find(model.resolutions.begin(), model.resolutions.end(), dpi) !=
               model.resolutions.end();
    };
    return offered(x) && offered(y);
}
