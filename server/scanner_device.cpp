// Opening the scanner as qv70scan does, and its model from the capability report.
#include "scanner_device.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device_choice.h"
#include "driver_errors.h"
#include "qv70_32.h"
#include "qv70_platform.h"
#include "qv70_platform_host.h"
#include "virtual_device.h"

namespace {

std::string TrimmedProduct(const char* product) {
    std::string text(product, strnlen(product, 16));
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

bool OpenScanner(const ServerOptions& o, ScannerModel* model, std::string* error) {
    const FrontendOptions& device = o.device;
    if (!device.settingsDir.empty()) PlatformSetConfigDir(device.settingsDir.c_str());
    if (device.device == "virtual") {
        if (!SetUpVirtualScanner(device, error)) return false;
    } else if (!device.device.empty()) {
        if (access(device.device.c_str(), F_OK) != 0) {
            *error = "no device " + device.device;
            return false;
        }
        PlatformChooseDevice(DeviceChoiceValue(device.device).c_str());
    }
    int32_t result = KOR_SCAN_InitModule(0, 0);
    if (result != 0) {
        *error = DescribeDriverFailure(result, "opening the scanner");
        return false;
    }
    DriverCaps caps{};
    char product[17] = {};
    caps.productName = product;
    result = KOR_SCAN_GetDrvCap(&caps);
    if (result != 0) {
        *error = DescribeDriverFailure(result, "asking the scanner what it can do");
        KOR_SCAN_EndModule(0);
        return false;
    }
    *model = ScannerModel{};
    model->modelCode = caps.modelCode;
    model->product = TrimmedProduct(product);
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
        KOR_SCAN_EndModule(0);
        return false;
    }
    return true;
}

void CloseScanner(const ServerOptions& o) {
    KOR_SCAN_EndModule(0);
    TearDownVirtualScanner();
    if (!o.device.device.empty() && o.device.device != "virtual") PlatformChooseDevice(nullptr);
    if (!o.device.settingsDir.empty()) PlatformSetConfigDir(nullptr);
}
