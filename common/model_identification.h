// Which devices the driver takes, from the vendor and product of their
// INQUIRY data, and the model code of each: used by the command module's
// search and by the platform's candidate descriptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace model_identification {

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

inline bool StartsWith(const char* field, size_t fieldLength, const Prefix& prefix) {
    return prefix.length <= fieldLength && std::memcmp(field, prefix.text, prefix.length) == 0;
}

template <size_t N>
bool AnyPrefix(const char* field, size_t fieldLength, const Prefix (&table)[N]) {
    for (const Prefix& prefix : table)
        if (StartsWith(field, fieldLength, prefix)) return true;
    return false;
}

} // namespace model_identification

// The model code of a device with these INQUIRY fields (vendor: 8 bytes at
// offset 8, product: 16 bytes at offset 16, blank-padded), or 0 when the
// driver does not take it.
inline uint32_t IdentifyModel(const char vendor[8], const char product[16]) {
    using namespace model_identification;
    bool accepted = false;
    if (std::memcmp(vendor, "KORVA ", 6) == 0 || std::memcmp(vendor, "TAVRIN", 6) == 0)
        accepted = AnyPrefix(product, 16, kVendorProducts);
    if (!accepted) accepted = AnyPrefix(product, 16, kAnyVendorProducts);
    if (!accepted) return 0;
    for (const ModelPrefix& row : kModelCodes)
        if (StartsWith(product, 16, row.prefix)) return row.modelCode;
    return 1; // only MK4810 products get past every row
}
