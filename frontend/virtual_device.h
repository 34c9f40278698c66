// -d virtual: the virtual scanner as the device, attached as candidate 0.
#pragma once

#include <cstdio>
#include <string>

#include "options.h"

// Prints every preset with its description.
void PrintVirtualPresets(FILE* out);

// Creates the scanner the options describe (model, document, feeder pages,
// button, fault), attaches it and installs it as the platform's device
// provider. The platform runs on its virtual clock from then on: the virtual
// scanner has no motor to wait for. false with a message for a bad model or
// document.
bool SetUpVirtualScanner(const FrontendOptions& options, std::string* error);

// The scanner of the last set-up (null before), for tests that look at
// what it was sent.
struct VirtualScanner;
VirtualScanner* FrontendVirtualScanner();

// Drops the virtual scanner's log of the commands it received (nothing
// when there is no virtual scanner): qv70scan never reads it, and over a
// long feeder batch it would grow with every page.
void ForgetVirtualCommands();

// Undoes the fault and clock settings. The scanner itself stays attached:
// the command module keeps its device open until the program ends.
void TearDownVirtualScanner();
