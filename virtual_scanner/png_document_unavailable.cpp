// PNG documents in a build without libpng: loading one fails with a clear
// message and the built-in chart stays on the glass.
#include "virtual_internal.h"

bool LoadPngDocument(VirtualDocument*, const char*, const char** error) {
    if (error != nullptr) *error = "PNG documents are not available in this build";
    return false;
}

void MapPngDocument(VirtualDocument*, int32_t, int32_t) {}

void RenderPngLine(const VirtualDocument*, int32_t, int32_t, int32_t, uint8_t*) {}
