// -L: the eight candidate devices and what each identifies as.
#pragma once

#include <cstdio>

#include "options.h"

// Prints one line per candidate that is there, as the platform describes
// it, with the device node behind it (not for the virtual scanner), then
// one line for the candidates with no device, saying where the driver
// looked; when no candidate is a supported scanner, a hint line follows.
// Returns the exit status (0; the listing itself cannot fail).
int ListDevices(const FrontendOptions& options, FILE* out);
