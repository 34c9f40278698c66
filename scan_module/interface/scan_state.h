// ScanState: the scan module's one process-wide record of settings,
// parameters, geometry, buffers and counters, grouped by who writes them.
// Only the exports touch it; the pipeline stages are handed its parts. All
// members are zero at load.
#pragma once

#include <cstdint>

#include "scaler.h"
#include "scan_records.h"
#include "shading.h"

struct ScanState {
    ModuleSettings settings;
    ShadingReferences shading;
    ShadingPlan shadingPlan; // the running scan's, set up at its start
    DeviceLimits device;
    ScanParameters params;
    ScanGeometry geometry;
    TransferPlan plan;
    AlignmentRing ring;
    ScalerCall scalerCall; // the resampler and its running call
    ScanProgress progress;
    RequestState requests;

    // Error and lifetime (instanceCount lives in the platform's shared counter).
    int32_t lastError;
    void* moduleInstance;
};

extern ScanState gScanState;

// Test-only: returns the record to its load-time state (releases nothing;
// keeps the instance handle the module entry stored).
void ResetScanState();
