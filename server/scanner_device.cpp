// Opening the scanner through the client, and its model from the
// capability report.
#include "scanner_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

std::string DeriveUuid(const std::string& text) {
    // Two FNV-1a hashes with different offsets give the 128 bits.
    uint64_t a = 0xcbf29ce484222325ull;
    uint64_t b = 0x84222325cbf29ce4ull;
    for (unsigned char c : text) {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b ^ c) * 0x100000001b3ull;
    }
    uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(a >> (56 - 8 * i));
        bytes[8 + i] = static_cast<uint8_t>(b >> (56 - 8 * i));
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x50); // name-based
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return out;
}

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
    model->uuid = o.uuid.empty() ? DeriveUuid("qv70d " + model->name) : o.uuid;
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
