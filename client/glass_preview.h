// The document on the glass found through the scanner itself: a quick gray
// preview of the whole bed through the page scanner, and the document
// finder on its rows. qv70scan's --area auto scans the area it gives.
#pragma once

#include "driver_errors.h"
#include "qv70_32.h"
#include "scan_request.h"

// The resolution of that preview.
constexpr int32_t kGlassPreviewDpi = 50;

// Scans the preview and sets area to the document on the glass; found is
// false when nothing stands out from the lid (area is then the whole bed).
// false with the error of a failed scan.
bool FindDocumentOnGlass(const DriverCaps& caps, ScanArea* area, bool* found, ClientError* error);
