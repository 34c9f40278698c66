// The virtual scanner as the device: created from its own options, attached
// as candidate 0 and installed as the platform's device provider. Needs the
// virtual scanner and the platform only, not the scan modules.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct VirtualScanner;

// The virtual scanner a program asks for.
struct VirtualScannerOptions {
    std::string model = "qx77p";
    std::string document; // a PNG on the glass; "" = the built-in test chart
    // PNGs of the feeder's pages in order, the last for the pages after
    // it; empty = document for every page.
    std::vector<std::string> feederDocuments;
    int pages = 1;       // in the feeder
    bool button = false; // the scan button is pressed
    // "" or one of not-ready, device-error, no-inquiry, out-of-memory,
    // early-end, short-read, stall.
    std::string fault;
};

// The names of the faults (those of VirtualScannerOptions::fault), ending
// with null.
const char* const* VirtualFaultNames();

// Prints every preset with its description.
void PrintVirtualPresets(FILE* out);

// Creates the scanner the options describe (model, document, feeder pages,
// button, fault), attaches it and installs it as the platform's device
// provider. The platform runs on its virtual clock from then on: the virtual
// scanner has no motor to wait for. false with a message for a bad model or
// document.
bool SetUpVirtualScanner(const VirtualScannerOptions& options, std::string* error);

// The scanner of the last set-up (null before), for tests that look at
// what it was sent.
VirtualScanner* CurrentVirtualScanner();

// Drops the virtual scanner's log of the commands it received (nothing
// when there is no virtual scanner): programs never read it, and over a
// long feeder batch it would grow with every page.
void ForgetVirtualCommands();

// Undoes the fault and clock settings. The scanner itself stays attached:
// the command module keeps its device open until the program ends.
void TearDownVirtualScanner();
