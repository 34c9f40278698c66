// The scans of one run: one page, a feeder batch of one file per page, or a
// feeder batch into one PDF or TIFF file.
#pragma once

#include "frontend.h"
#include "options.h"
#include "qv70_32.h"

// Runs the scan(s) with the module open and the capability report in caps;
// returns the exit status. The caller closes the module.
int RunScans(const FrontendOptions& options, const DriverCaps& caps, const FrontendHooks& hooks);
