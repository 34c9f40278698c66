// The pipeline stages wired to the scan state: the parts of gScanState each
// stage is handed, and the device's line source.
#pragma once

#include "block_reader.h"

// The block reader over gScanState, reading lines with the scan's read
// requests.
BlockReader ScanBlockReader();
