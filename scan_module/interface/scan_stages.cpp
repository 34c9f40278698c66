// The pipeline stages wired to the scan state.
#include "scan_stages.h"

#include "request_builders.h"
#include "scan_state.h"

// Builds a reader whose pointers lead into gScanState, so one made afresh for each delivery
// resumes from the stored progress.
BlockReader ScanBlockReader() {
    ScanState& s = gScanState;
    BlockReader reader{};
    reader.params = &s.params;
    reader.geometry = &s.geometry;
    reader.device = &s.device;
    reader.shading.refs = &s.shading;
    reader.shading.doShading = s.settings.doShading;
    reader.shading.doDark = s.settings.doDark;
    // Copied, not pointed to: build the reader after the window request has stored this count.
    reader.shading.windowPixels = s.plan.ringPixels;
    reader.shading.plan = &s.shadingPlan;
    reader.source.read = SendReadRequest;
    reader.source.reply = &s.requests.readRequest;
    reader.plan = &s.plan;
    reader.progress = &s.progress;
    return reader;
}
