// Unit conversions and checks against the scanner's model.
#include "scanner_model.h"

#include <algorithm>

// Converts between the scanner's and eSCL-style page units and works out which resolutions to
// offer; 8500 thousandths become 8500 * 3 / 10 = 2550.
int32_t ThousandthsTo300(int32_t thousandths) {
    return static_cast<int32_t>(static_cast<int64_t>(thousandths) * 3 / 10);
}

int32_t ThreeHundredthsToThousandths(int32_t value) {
    // Adding 1 before dividing rounds to the nearest: 2 gives 21 / 3 = 7 (from 6.67), 1 gives 11 /
    // 3 = 3.
    return static_cast<int32_t>((static_cast<int64_t>(value) * 10 + 1) / 3);
}

std::vector<int32_t> OfferedResolutions(const ScannerModel& model) {
    std::vector<int32_t> list = model.resolutions;
    int32_t highest = list.empty() ? 0 : *std::max_element(list.begin(), list.end());
    for (int32_t common : {75, 150})
        if (common <= highest && common <= model.maxYResolution) list.push_back(common);
    std::sort(list.begin(), list.end());
    // unique removes only neighbours, hence the sort first.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

bool OffersResolution(const ScannerModel& model, int32_t x, int32_t y) {
    std::vector<int32_t> list = OfferedResolutions(model);
    auto offered = [&](int32_t dpi) {
        return std::find(list.begin(), list.end(), dpi) != list.end();
    };
    return offered(x) && offered(y);
}
