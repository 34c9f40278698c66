/*
 * Prints the scanner's capability record as labelled text lines, with the bed size in inches and
 * millimetres and both resolution lists in dpi.
 */
#include "device_info.h"

#include <cstring>

#include "lengths.h"

namespace {

// The record is packed: its lists are copied out before they are read.
void PrintList(const char* label, uint32_t count, const void* packed, FILE* out) {
    // All 20 entries are copied whatever count says, so packed must point to 80 readable bytes.
    // The count comes from the record and is cut to 20 to keep the loop inside the copy.
    uint32_t list[20];
    std::memcpy(list, packed, sizeof list);
    std::fprintf(out, "%s:", label);
    if (count > 20) count = 20;
    for (uint32_t i = 0; i < count; ++i)
        std::fprintf(out, " %u", list[i]);
    std::fprintf(out, " dpi\n");
}

} // namespace

void PrintDeviceInfo(const DriverCaps& caps, const char* product, FILE* out) {
    int32_t width = static_cast<int32_t>(caps.maxWidth);
    int32_t length = static_cast<int32_t>(caps.maxLength);
    std::fprintf(out, "model: %u\n", caps.modelCode);
    std::fprintf(out, "product: %s\n", product);
    // The sizes are in thousandths of an inch: 8500 prints as 8.500.
    std::fprintf(out, "bed: %.3f x %.3f in (%.1f x %.1f mm)\n", width / 1000.0, length / 1000.0,
                 ThousandthsToMm(width), ThousandthsToMm(length));
    PrintList("resolutions (list A)", caps.resCountA, caps.resListA, out);
    PrintList("resolutions (list B)", caps.resCountB, caps.resListB, out);
}
