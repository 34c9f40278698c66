// -L: the eight candidate devices and what each identifies as.
#pragma once

#include <cstdio>

// Prints one line per candidate, as the platform describes it, with the
// device node behind it when showPaths (the system backend). Returns the
// exit status (0; the listing itself cannot fail).
int ListDevices(bool showPaths, FILE* out);
