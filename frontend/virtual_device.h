// -d virtual: the option record's --virtual-* values onto the client's
// virtual scanner set-up.
#pragma once

#include <string>

#include "options.h"
#include "virtual_setup.h"

// The virtual scanner the options describe.
VirtualScannerOptions VirtualScannerOptionsOf(const FrontendOptions& options);

// The scanner of the last set-up (null before), for tests that look at
// what it was sent.
VirtualScanner* FrontendVirtualScanner();
