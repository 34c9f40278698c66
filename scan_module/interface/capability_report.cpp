// The capability report: what the attached scanner can do, and the model
// limits the rest of the module works with.
#include <cstring>

#include "qv70_32.h"
#include "qv70drv.h"
#include "request_builders.h"
#include "scan_end.h"
#include "scan_geometry.h"
#include "scan_state.h"

namespace {

// One model's fixed answers. Only the first resCountA and resCountB entries of the lists count;
// the rest are zero and never copied, so a count must match its list and stay within 20.
struct ModelCaps {
    const char* name; // copied over the product name, no terminator; null = none
    int32_t maxWidth;
    int32_t maxLength;
    // Whole thousands of maxLength: 14000 goes with 14, 11700 with 11. It goes to the scan state
    // only, as DriverCaps has no field for it.
    int32_t maxLengthInches;
    uint32_t resCountA;
    uint32_t resListA[20];
    uint32_t resCountB;
    uint32_t resListB[20];
    uint32_t capsBits;
    uint32_t capsLevel;
    uint32_t capsClass;
    uint32_t capsFlags;
};

constexpr ModelCaps kMk4810Caps = {
    nullptr, 8500, 14000, 14,         4, {50, 100, 200, 300}, 5, {50, 100, 200, 300, 600},
    8,       1,    0,     0xC0000000u};
constexpr ModelCaps kRv4Caps = {
    "RV4", 8260, 11700, 11,         4, {50, 100, 200, 300}, 5, {50, 100, 200, 300, 600},
    8,     1,    0,     0x80000000u};
constexpr ModelCaps kRv95Caps = {
    "RV95", 8260,
    11700,  11,
    8,      {50, 50, 100, 200, 300, 400, 500, 600},
    14,     {50, 50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200},
    12,     3,
    1,      0x80000000u};
constexpr ModelCaps kRv8Caps = {
    "RV8", 8260, 11700, 11,         4, {50, 100, 200, 300}, 5, {50, 100, 200, 300, 600},
    8,     1,    0,     0x80000000u};
constexpr ModelCaps kQx77pCaps = {"QX77P", 8260,
                                  11700,   11,
                                  8,       {50, 50, 100, 200, 300, 400, 500, 600},
                                  6,       {50, 50, 100, 300, 600, 1200},
                                  12,      3,
                                  1,       0x80000000u};

// Returns a constant record that nobody frees, or null for a model without one.
const ModelCaps* CapsOfModel(uint16_t model) {
    using namespace model_codes;
    switch (model) {
    case kMk4810:
    case kMk4810Plus:
        return &kMk4810Caps;
    case kRv4:
    case kUnused6: // never identified; answered like the RV4
        return &kRv4Caps;
    case kRv95:
        return &kRv95Caps;
    case kRv8:
        return &kRv8Caps;
    case kQx77p:
        return &kQx77pCaps;
    default:
        return nullptr;
    }
}

// Puts the size limits in both the scan state and the caller's record, so the two agree; the
// resolution lists and caps fields go to the caller alone. caps must not be null.
void StoreModelCaps(const ModelCaps& m, DriverCaps* caps) {
    ScanState& s = gScanState;
    s.device.maxLengthInches = m.maxLengthInches;
    s.device.maxLength = m.maxLength;
    s.device.maxWidth = m.maxWidth;
    // The record is byte-packed: write each field by value.
    caps->maxLength = static_cast<uint32_t>(m.maxLength);
    caps->maxWidth = static_cast<uint32_t>(m.maxWidth);
    caps->resCountA = m.resCountA;
    // List entries past the count keep what the caller had there.
    for (uint32_t i = 0; i < m.resCountA; ++i)
        caps->resListA[i] = m.resListA[i];
    caps->resCountB = m.resCountB;
    for (uint32_t i = 0; i < m.resCountB; ++i)
        caps->resListB[i] = m.resListB[i];
    caps->capsBits = m.capsBits;
    caps->capsLevel = m.capsLevel;
    caps->capsClass = m.capsClass;
    caps->capsFlags = m.capsFlags;
}

} // namespace

// Two requests must succeed before any limit is stored. A failure of the second leaves modelCode
// and the product name already written, but no limits. Once the request mirror is obtained, each
// way out releases it.
QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetDrvCap(DriverCaps* caps) {
    ScanState& s = gScanState;
    s.lastError = KOR_ERR_NONE;
    // The model and its row spacing steer the running scan's reads.
    if (caps == nullptr || ScanInProgress()) {
        s.lastError = KOR_ERR_DEVICE;
        return KOR_REFUSED;
    }
    // Nothing is held yet, so this return has nothing to release.
    if (InitASPI() == 0) {
        s.lastError = KOR_ERR_DEVICE;
        return KOR_NO_SCANNER;
    }
    if (!ObtainRequestMirror()) {
        s.lastError = KOR_ERR_MEMORY;
        return KOR_MIRROR_OUT_OF_MEMORY;
    }
    for (size_t i = 0; i < sizeof(caps->reserved) / sizeof(caps->reserved[0]); ++i)
        caps->reserved[i] = 0;

    int32_t status = SendGetRequest(kGetDeviceInfo);
    if (status < 0) {
        s.lastError = KOR_ERR_DEVICE;
        ReleaseRequestMirror();
        return status;
    }
    // Set afresh on each report, so the wide spacing of an earlier RV95 does not outlast it.
    s.device.lineGap600 = 4;
    s.device.lineGap1200 = 8;
    s.device.model = s.requests.getRequest.infoModel;
    caps->modelCode = s.device.model;
    // The name is built in a copy of the product identification, then
    // handed to the caller's buffer.
    char name[16];
    std::memcpy(name, s.requests.getRequest.infoProduct, sizeof(name));
    // A null productName only leaves the name out; the report goes on.
    char* callerName = caps->productName;
    if (callerName != nullptr) std::memcpy(callerName, name, sizeof(name));

    status = SendGetRequest(kGetBit04Buffer);
    // KOR_OUT_OF_MEMORY is 57346, a positive number, so the sign test alone would miss it.
    if (status < 0 || status == KOR_OUT_OF_MEMORY) {
        if (status == KOR_OUT_OF_MEMORY) s.lastError = KOR_ERR_MEMORY;
        ReleaseRequestMirror();
        return status;
    }

    s.device.oldFirmware = 0;
    const ModelCaps* m = CapsOfModel(s.device.model);
    // The local copy still holds the device's own text. It has no terminator, hence a comparison
    // of exactly 16 bytes: an ending of 1.90 sorts before 1.91 and sets oldFirmware.
    if (model_codes::IsMk4810Family(s.device.model)) {
        // Firmware before 1.91 cannot take a downloaded halftone pattern.
        if (std::memcmp(name, "MK4810 PLUS 1.91", sizeof(name)) < 0) s.device.oldFirmware = 1;
    } else if (s.device.model == model_codes::kRv95) {
        // Revisions before 3 have the wider row spacing.
        if (static_cast<int8_t>(s.requests.getRequest.infoRevision[0]) < 0x33) {
            // 0x33 is the character '3': revision '2' gets 8 and 16, '3' keeps 4 and 8. Read as
            // signed, a byte from 0x80 up is negative and gets the wide spacing too.
            s.device.lineGap600 = 8;
            s.device.lineGap1200 = 16;
        }
    }
    // A model without a record still reports success, with its code and the device's own name; the
    // limits stay as they were.
    if (m != nullptr) {
        // Only the letters are replaced: "RV95" overwrites four bytes and the other twelve remain
        // from the device's identification.
        if (m->name != nullptr && callerName != nullptr)
            std::memcpy(callerName, m->name, std::strlen(m->name));
        StoreModelCaps(*m, caps);
    }
    ReleaseRequestMirror();
    return 0;
}
