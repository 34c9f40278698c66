// Translating the options into a scan request.
#include "scan_param.h"

#include <cstring>

// The area is copied unresolved: a width or height of kToBedEnd passes through, and RunScans hands
// the request to ResolveArea before building the scan parameters.
ScanRequest ScanRequestOf(const FrontendOptions& o) {
    ScanRequest request;
    request.source = o.adf ? kSourceFeeder : kSourceFlatbed;
    request.scanMode = o.scanMode;
    request.xResolution = o.xResolution;
    request.yResolution = o.yResolution;
    request.left = o.left;
    request.top = o.top;
    request.width = o.width;
    request.height = o.height;
    request.brightness = o.brightness;
    request.contrast = o.contrast;
    request.invert = o.invert;
    request.gamma = o.gamma;
    request.halftonePattern = o.halftonePattern;
    request.halftoneSize = o.halftoneSize;
    // Arrays cannot be assigned; the destination's size sets how many bytes are copied.
    std::memcpy(request.halftoneData, o.halftoneData, sizeof request.halftoneData);
    request.format = o.format;
    return request;
}
