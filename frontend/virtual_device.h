// -d virtual: the option record's --virtual-* values onto the client's
// virtual scanner set-up.
#pragma once

#include <string>

#include "options.h"
#include "virtual_setup.h"

// The virtual scanner the options describe.
VirtualScannerOptions VirtualScannerOptionsOf(const FrontendOptions& options);

// SetUpVirtualScanner with the options' virtual scanner (qv70d sets up its
// device through this until it opens the scanner through the client).
bool SetUpVirtualScanner(const FrontendOptions& options, std::string* error);

// The scanner of the last set-up (null before), for tests that look at
// what it was sent.
VirtualScanner* FrontendVirtualScanner();
