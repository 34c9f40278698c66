// Opening and closing the scanner: the device choice (the driver's own
// search, a device path, or the virtual scanner), the scan module opened,
// and the capability report it gives.
#pragma once

#include <cstdint>
#include <string>

#include "driver_errors.h"
#include "qv70_32.h"
#include "virtual_setup.h"

// Which scanner a program opens, and how.
struct ScannerChoice {
    std::string device;      // "" = the driver's own search, "virtual", or a device path
    std::string settingsDir; // where qv70_32.ini is read; "" = the platform's default
    VirtualScannerOptions virtualScanner; // with device "virtual"
};

// What the open scanner reported.
struct ScannerReport {
    DriverCaps caps;     // productName is null: the name is in product
    std::string product; // the product name as reported, up to 16 characters
};

// The device choice alone, for what needs it made but the module not open
// (the list of candidate devices): the settings folder, then the virtual
// scanner or the device path as the only device tried. false with the
// error (kFaultChoice); nothing is left set up then.
bool SetUpDeviceChoice(const ScannerChoice& choice, ClientError* error);
// Undoes SetUpDeviceChoice.
void UndoDeviceChoice(const ScannerChoice& choice);

// Opens the scan module and asks for the capability report. A scanner this
// user may not open (no scanner found, the choice not the virtual one) is
// named with what is missing. false with the error; the module is not left
// open then.
bool OpenScanModule(const ScannerChoice& choice, ScannerReport* report, ClientError* error);
void CloseScanModule();

// The capability report alone, the module open or not (the scan module opens
// the scanner for it): false with the error.
bool ReadScannerReport(ScannerReport* report, ClientError* error);

// Both steps: SetUpDeviceChoice and OpenScanModule. false with the error;
// nothing is left set up or open then.
bool OpenScanner(const ScannerChoice& choice, ScannerReport* report, ClientError* error);
// CloseScanModule and UndoDeviceChoice.
void CloseScanner(const ScannerChoice& choice);

// The blocks of memory the driver holds now: between scans only what lives
// from the module's open to its close, so a program that runs for long can
// tell a page that left memory behind.
uint32_t DriverMemoryBlocks();
