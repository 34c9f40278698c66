// What the device search looked at, and what to try when it found no
// scanner: for "no scanner found" and for -L.
#pragma once

#include <string>

#include "options.h"

// Where the driver looked for a scanner with these options: "only /dev/sg2
// (-d)", or the candidates' sources of the driver's own search.
std::string SearchedPlaces(const FrontendOptions& options);

// What to try next: -L (not when listing is already what was done), the
// scanner group and its udev rule, -d PATH, -d virtual (what fits the
// options).
std::string NoScannerHint(const FrontendOptions& options, bool listing);
