/*
 * Finds a supported scanner among numbered device names and leaves it open for the commands that
 * follow. InitASPI opens each candidate in turn, sends it INQUIRY, and lets Identify_scanner judge
 * the reply. The steps pass everything through gCommandState: Send_command uses the handle
 * Open_scanner stored there, and identification reads the buffer INQUIRY filled, so this order is
 * fixed. deviceReady is set only after a match, and until then the block exports answer
 * kStatusNoScanner.
 */
#include "discovery.h"

#include <cstring>
#include <iterator>

#include "command_state.h"
#include "qv70drv.h"
#include "scsi_transport.h"

namespace {

struct Prefix {
    const char* text;
    size_t length;
};

// Products accepted under the vendors "KORVA " and "TAVRIN".
constexpr Prefix kVendorProducts[] = {
    {"MK4810 PLUS", 11}, {"MK4810", 6}, {"RV4", 3}, {"RV8", 3}, {"QX77P", 5}, {"RV95", 4},
};

// Products accepted under any vendor. The PIXA name counts only with its
// seven trailing spaces.
constexpr Prefix kAnyVendorProducts[] = {
    {"Flatbed Scanner", 15},
    {"PIXA47781       ", 16},
    {"FlatbedScanner", 14},
    {"Flatbed-Scanner", 15},
};

struct ModelPrefix {
    Prefix prefix;
    uint32_t modelCode;
};

// First match wins: "MK4810 PLUS" before the plain MK4810 that falls through
// to 1, and only "Flatbed-Scanner" is left to match "Flat" by then.
constexpr ModelPrefix kModelCodes[] = {
    {{"MK4810 PLUS", 11}, 2},
    {{"RV8", 3}, 5},
    {{"RV4", 3}, 3},
    {{"Flatbed Scanner", 15}, 3},
    {{"RV95", 4}, 4},
    {{"QX77P", 5}, 7},
    {{"PIXA47781", 9}, 7},
    {{"FlatbedScanner", 14}, 7},
    {{"Flatbed-Scanner", 4}, 4},
};

// INQUIRY fields carry no terminating null, so the comparison is bounded by lengths and never
// treats the field as a C string.
bool StartsWith(const char* field, size_t fieldLength, const Prefix& prefix) {
    return prefix.length <= fieldLength && std::memcmp(field, prefix.text, prefix.length) == 0;
}

bool AnyPrefix(const char* field, size_t fieldLength, const Prefix* table, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (StartsWith(field, fieldLength, table[i])) return true;
    return false;
}

constexpr char kDeviceName[] = "\\\\.\\Scanner0";
static_assert(sizeof(kDeviceName) == 13);

} // namespace

bool Check_os() {
    return PlatformVersionAccepted();
}

// While a device is open the name is ignored and the call succeeds, so a caller must close one
// candidate before trying the next.
bool Open_scanner(const char* name) {
    CommandState& cs = gCommandState;
    if (cs.deviceOpen) return true;
    const PlatformDevice handle = PlatformOpenDevice(name);
    if (handle == kInvalidDevice || handle == 0) {
        cs.deviceHandle = 0;
        cs.deviceOpen = false;
        return false;
    }
    cs.deviceHandle = handle;
    cs.deviceOpen = true;
    return true;
}

void Close_scanner() {
    CommandState& cs = gCommandState;
    if (!cs.deviceOpen) return;
    if (cs.deviceHandle != 0) {
        PlatformCloseDevice(cs.deviceHandle);
        cs.deviceHandle = 0;
    }
    cs.deviceOpen = false;
}

bool Identify_scanner() {
    CommandState& cs = gCommandState;
    std::memcpy(cs.vendorId, cs.inquiry + 8, sizeof(cs.vendorId));
    std::memcpy(cs.productId, cs.inquiry + 16, sizeof(cs.productId));
    std::memcpy(cs.revisionId, cs.inquiry + 32, sizeof(cs.revisionId));

    const char* vendor = cs.vendorId;
    const char* product = cs.productId;
    bool accepted = false;
    // Only the first six of the eight vendor bytes count; whatever follows "TAVRIN" is ignored.
    if (std::memcmp(vendor, "KORVA ", 6) == 0 || std::memcmp(vendor, "TAVRIN", 6) == 0)
        accepted =
            AnyPrefix(product, sizeof(cs.productId), kVendorProducts, std::size(kVendorProducts));
    if (!accepted)
        accepted = AnyPrefix(product, sizeof(cs.productId), kAnyVendorProducts,
                             std::size(kAnyVendorProducts));
    if (!accepted) return false;

    cs.modelCode = 1; // only MK4810 products get past every row
    // Table order decides: "MK4810 PLUS" gives 2, while "MK4810" followed by spaces matches no row
    // and keeps 1.
    for (const ModelPrefix& row : kModelCodes)
        if (StartsWith(product, sizeof(cs.productId), row.prefix)) {
            cs.modelCode = row.modelCode;
            break;
        }
    return true;
}

int32_t QV70_CALL InitASPI() {
    CommandState& cs = gCommandState;
    if (cs.deviceOpen) return 1;
    if (!Check_os()) return 0;

    std::memcpy(cs.deviceName, kDeviceName, sizeof(kDeviceName));
    for (int n = 0; n < kCandidateCount; ++n) {
        // Index 11 is the digit that ends the name, so n = 3 gives "\\.\Scanner3"; one character
        // leaves room for 0 to 9 only.
        cs.deviceName[11] = static_cast<char>('0' + n);
        if (!Open_scanner(cs.deviceName)) continue;
        if (Send_command(kOpInquiry, cs.inquiry, 0, 0) < 0) {
            // A device that cannot answer INQUIRY ends the search.
            Close_scanner();
            return 0;
        }
        if (Identify_scanner()) {
            cs.deviceReady = 1;
            return 1;
        }
        // Without this close, the next Open_scanner would return true at once and INQUIRY would go
        // to the rejected device again.
        Close_scanner();
    }
    return 0;
}
