// Building a server job's scan parameters through qv70scan's own builder.
#include "job_scan_param.h"

#include "scan_param.h"

// Copies a job's settings into qv70scan's options and lets its builder fill the parameters and the
// gamma table, all inside the caller's record.
void BuildJobScanParam(const JobScan& s, JobScanParam* out) {
    FrontendOptions& o = out->options;
    o = FrontendOptions{};
    o.scanMode = s.scanMode;
    o.xResolution = s.xResolution;
    o.yResolution = s.yResolution;
    o.left = s.left;
    o.top = s.top;
    o.width = s.width;
    o.height = s.height;
    o.adf = s.feeder;
    o.brightness = s.brightness;
    o.contrast = s.contrast;
    // Edges, not sizes: left 500 and width 8000 give a right edge of 8500.
    ScanArea area{s.left, s.top, s.left + s.width, s.top + s.height};
    out->param = ScanParam{};
    BuildScanParam(o, area, &out->param, out->gamma);
}
