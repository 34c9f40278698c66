// Opening the scanner through the client, and its model from the
// capability report.
#include "scanner_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "scanner_identity.h"

namespace {

std::string TrimmedProduct(const std::string& product) {
    std::string text = product.substr(0, 16);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    for (char& c : text)
        if (c < 0x20 || c > 0x7e) c = '?';
    return text;
}

} // namespace

bool OpenServedScanner(const ServerOptions& o, ScannerModel* model, std::string* error) {
    ScannerReport report;
    ClientError failure;
    if (!OpenScanner(o.device, &report, &failure)) {
        *error = failure.text;
        return false;
    }
    const DriverCaps& caps = report.caps;
    *model = ScannerModel{};
    model->modelCode = caps.modelCode;
    model->product = TrimmedProduct(report.product);
    model->name = o.name.empty() ? "qv70 " + model->product : o.name;
    // The maker and model as the scanner itself tells them; the capability
    // report's product (with the driver's model name over it) otherwise.
    ScannerIdentity identity = DescribeOpenScanner();
    model->manufacturer = identity.vendor;
    model->makeAndModel = identity.vendor.empty()    ? model->product
                          : identity.product.empty() ? identity.vendor
                                                     : identity.vendor + " " + identity.product;
    model->uuid = o.uuid.empty() ? ScannerUuid(MachineKey(), identity, o.device) : o.uuid;
    // The serial number: the UUID's last twelve digits.
    model->serialNumber = model->uuid.substr(model->uuid.size() - 12);
    model->bedWidth = static_cast<int32_t>(caps.maxWidth);
    model->bedLength = static_cast<int32_t>(caps.maxLength);
    // The record is packed: the lists are copied out before they are read.
    uint32_t listA[20], listB[20];
    std::memcpy(listA, caps.resListA, sizeof listA);
    std::memcpy(listB, caps.resListB, sizeof listB);
    uint32_t countA = caps.resCountA < 20 ? caps.resCountA : 20;
    uint32_t countB = caps.resCountB < 20 ? caps.resCountB : 20;
    for (uint32_t i = 0; i < countB; ++i)
        model->maxYResolution = std::max(model->maxYResolution, static_cast<int32_t>(listB[i]));
    for (uint32_t i = 0; i < countA; ++i) {
        int32_t dpi = static_cast<int32_t>(listA[i]);
        if (dpi > 0 && dpi <= model->maxYResolution) model->resolutions.push_back(dpi);
    }
    std::sort(model->resolutions.begin(), model->resolutions.end());
    model->resolutions.erase(std::unique(model->resolutions.begin(), model->resolutions.end()),
                             model->resolutions.end());
    model->hasFeeder = o.feeder;
    if (model->resolutions.empty() || model->bedWidth <= 0 || model->bedLength <= 0) {
        *error = "the scanner reports no resolutions or no bed (model " +
                 std::to_string(caps.modelCode) + ")";
        CloseScanner(o.device);
        return false;
    }
    return true;
}

void CloseServedScanner(const ServerOptions& o) {
    CloseScanner(o.device);
}
